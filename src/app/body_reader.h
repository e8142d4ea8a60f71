// The request body: announced size, reading within a limit, dropping an unused body, and the
// JSON a route receives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/route.h"
#include "util/json.h"

namespace httplib {
struct Request;
class ContentReader;
}  // namespace httplib

namespace brisel::app {

// The request body as the dispatcher reaches it. For methods that carry a body the library
// hands over a reader before reading anything, so that refused requests are answered without
// their body being taken in, and the body is read here within the route's limit. One per
// request, used on the request's thread.
class BodySource {
 public:
  enum class Read { ok, too_large, broken };

  // `reader` is null for methods without a body (GET, HEAD).
  BodySource(const httplib::Request& req, const httplib::ContentReader* reader) : req_(req), reader_(reader) {}

  // A body was announced: a Content-Length above 0 or chunked transfer. Without either the
  // body is empty; the library would otherwise wait for the client to close the connection.
  bool present() const;

  // More than `bytes` announced, or a chunked body of unknown length.
  bool declared_or_chunked_above(std::size_t bytes) const;

  // A Content-Length beyond `limit`: answered 413 without reading.
  bool declared_too_large(std::size_t limit) const;

  // Reads the whole body into `out`, keeping at most `limit` bytes: too_large beyond it,
  // broken when the body ends early. A longer chunked body is read on without being kept (up
  // to MAX_FILE_BODY_BYTES), so that the answer is not mistaken for the start of the next
  // request.
  Read read(std::string& out, std::size_t limit);

  // Reads and drops an announced body that the request does not use, so that the next
  // request on the same connection starts where it should. Nothing of it is kept; does
  // nothing once the body was read.
  void discard();

 private:
  bool chunked() const;
  std::uint64_t declared_length() const;

  const httplib::Request& req_;
  const httplib::ContentReader* reader_;
  bool consumed_ = false;
};

// Takes the body as `mode` says, within `limit` bytes, into `out`: strict and lenient bodies
// are read and parsed (see Body), query and none bodies are dropped and `out` stays as it is.
// too_large for a body beyond `limit` (announced or read) or a document beyond the JSON
// memory budget; broken for a body that ends early or a strict body that is not JSON.
BodySource::Read read_json_body(BodySource& body, Body mode, std::size_t limit, Json& out);

}  // namespace brisel::app
