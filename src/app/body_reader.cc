// Reading request bodies within their limit, and parsing them within the JSON memory budget.
#include "app/body_reader.h"

#include <cstdlib>
#include <utility>

#include <httplib.h>

#include "util/text.h"

namespace brisel::app {
namespace {

// The parsed body as `mode` says; no value when a strict body is not JSON. Strict and lenient
// bodies that are false, 0, null, "", [] or {} count as {}. A document beyond the memory
// budget is too costly in either mode.
ParsedJson parse_body(const std::string& text, Body mode) {
  ParsedJson parsed = parse_json_within(text, json_memory_budget(text.size()));
  if (parsed.too_costly) return parsed;
  if (!parsed.value) {
    if (mode == Body::lenient) parsed.value = Json::object();
    return parsed;
  }
  if (!truthy(*parsed.value)) parsed.value = Json::object();
  return parsed;
}

}  // namespace

bool BodySource::present() const {
  if (!reader_) return false;
  if (chunked()) return true;
  return req_.has_header("Content-Length") && declared_length() > 0;
}

bool BodySource::declared_or_chunked_above(std::size_t bytes) const {
  return present() && (chunked() || declared_length() > bytes);
}

bool BodySource::declared_too_large(std::size_t limit) const {
  return present() && !chunked() && declared_length() > limit;
}

BodySource::Read BodySource::read(std::string& out, std::size_t limit) {
  out.clear();
  if (!present()) return Read::ok;
  if (!chunked()) out.reserve(static_cast<std::size_t>(declared_length()));
  bool too_large = false;
  std::size_t total = 0;
  bool complete = (*reader_)([&](const char* data, std::size_t size) {
    total += size;
    if (too_large || size > limit - out.size()) {
      if (!too_large) std::string().swap(out);
      too_large = true;
      return total <= MAX_FILE_BODY_BYTES;
    }
    out.append(data, size);
    return true;
  });
  consumed_ = true;
  if (too_large) return Read::too_large;
  return complete ? Read::ok : Read::broken;
}

// A Content-Length beyond the library's limit is skipped by the library itself.
void BodySource::discard() {
  if (consumed_ || !present()) return;
  consumed_ = true;
  std::size_t total = 0;
  (*reader_)([&](const char*, std::size_t size) {
    total += size;
    return total <= MAX_FILE_BODY_BYTES;
  });
}

bool BodySource::chunked() const {
  return ascii_lower(req_.get_header_value("Transfer-Encoding")).find("chunked") != std::string::npos;
}

std::uint64_t BodySource::declared_length() const {
  // Digits only: anything else is no length (0), as the library reads it.
  auto text = req_.get_header_value("Content-Length");
  return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}

BodySource::Read read_json_body(BodySource& body, Body mode, std::size_t limit, Json& out) {
  if (body.declared_too_large(limit)) return BodySource::Read::too_large;
  if (mode != Body::strict && mode != Body::lenient) {
    body.discard();
    return BodySource::Read::ok;
  }
  ParsedJson parsed;
  {
    std::string text;
    if (auto read = body.read(text, limit); read != BodySource::Read::ok) return read;
    parsed = parse_body(text, mode);
  }  // the text is freed before the operation runs
  if (parsed.too_costly) return BodySource::Read::too_large;
  if (!parsed.value) return BodySource::Read::broken;
  out = std::move(*parsed.value);
  return BodySource::Read::ok;
}

}  // namespace brisel::app
