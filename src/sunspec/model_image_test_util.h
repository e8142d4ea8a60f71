// Helpers of the SunSpec tests: the published definitions as the build prepared them,
// register images of models laid out from those definitions, and a fake device that answers
// reads from such an image.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "sunspec/definitions.h"
#include "sunspec/scan.h"
#include "sunspec/tables.h"
#include "util/json.h"

namespace brisel::sunspec {

// The definitions file generated beside the test program.
inline ModelLibrary& published_library() {
  static ModelLibrary library(platform::executable_dir() / MODELS_FILE);
  return library;
}

// Its models; null when the build had no published definitions (tests that need them skip).
inline std::shared_ptr<const Json> published_models() {
  try {
    return published_library().models();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The registers of one model (header included), all 0 except ID and L. Points are found
// without the walk's own layout code: the top-level points in order, then "group{i}.point"
// in repetition i of a child group that follows them.
class ModelImage {
 public:
  ModelImage(const Json& group, int id, int length) : registers(static_cast<std::size_t>(length) + 2), group_(group) {
    registers[0] = static_cast<std::uint16_t>(id);
    registers[1] = static_cast<std::uint16_t>(length);
  }

  // `raw` big-endian into the registers of point `name`.
  ModelImage& set(const std::string& name, std::uint64_t raw) {
    auto [offset, size] = locate(name);
    for (int i = size - 1; i >= 0; --i, raw >>= 16) registers.at(offset + i) = static_cast<std::uint16_t>(raw);
    return *this;
  }
  // ISO 8859-1 bytes of `text`, two per register, padded with zero bytes.
  ModelImage& set_text(const std::string& name, const std::string& text) {
    auto [offset, size] = locate(name);
    for (int i = 0; i < size; ++i) {
      auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0; };
      registers.at(offset + i) = static_cast<std::uint16_t>(byte(2 * i) << 8 | byte(2 * i + 1));
    }
    return *this;
  }

  std::vector<std::uint16_t> registers;

 private:
  static int size_of(const Json& point) { return point.value("size", 1); }

  // (offset from the header, size) of point `name`.
  std::pair<std::size_t, int> locate(const std::string& name) const {
    std::size_t offset = 0;
    std::size_t dot = name.find('.');
    for (const Json& point : group_["points"]) {
      if (dot == std::string::npos && point["name"] == name) return {offset, size_of(point)};
      offset += size_of(point);
    }
    for (const Json& child : group_.value("groups", Json::array())) {
      std::string child_name = child["name"];
      if (dot == std::string::npos || name.compare(0, child_name.size(), child_name) != 0) continue;
      int repetition = std::stoi(name.substr(child_name.size(), dot - child_name.size()));
      std::size_t repetition_size = 0, inner = 0;
      std::optional<std::pair<std::size_t, int>> found;
      for (const Json& point : child["points"]) {
        if (point["name"] == name.substr(dot + 1)) found = {inner, size_of(point)};
        inner += size_of(point);
        repetition_size += size_of(point);
      }
      if (found) return {offset + (repetition - 1) * repetition_size + found->first, found->second};
    }
    throw std::invalid_argument("no point " + name);
  }

  const Json& group_;
};

// A device's holding registers. Reads of addresses that are all present are answered;
// anything else gets an error answer (a device's exception 2). `rule` may answer first.
struct ImageDevice {
  std::map<int, std::uint16_t> image;
  std::vector<std::pair<int, int>> requests;  // (address, count) of every read
  std::function<std::optional<std::optional<RegisterAnswer>>(int address, int count)> rule;

  void put(int address, const std::vector<std::uint16_t>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) image[address + static_cast<int>(i)] = values[i];
  }
  // MARKER at `base`, then `models` one after the other, then the end marker. Returns the
  // header address of each model.
  std::vector<int> put_chain(int base, const std::vector<std::vector<std::uint16_t>>& models) {
    put(base, {MARKER[0], MARKER[1]});
    std::vector<int> headers;
    int address = base + 2;
    for (const auto& model : models) {
      headers.push_back(address);
      put(address, model);
      address += static_cast<int>(model.size());
    }
    put(address, {static_cast<std::uint16_t>(END_MODEL), 0});
    return headers;
  }

  ReadRegisters reader() {
    return [this](int address, int count) -> std::optional<RegisterAnswer> {
      requests.emplace_back(address, count);
      if (rule)
        if (auto answer = rule(address, count)) return *answer;
      RegisterAnswer answer;
      for (int a = address; a < address + count; ++a) {
        auto it = image.find(a);
        if (it == image.end()) return RegisterAnswer{true, {}};
        answer.registers.push_back(it->second);
      }
      return answer;
    };
  }
};

}  // namespace brisel::sunspec
