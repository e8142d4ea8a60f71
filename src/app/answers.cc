// Writing answers into the library's response object.
#include "app/answers.h"

#include <memory>
#include <utility>

#include <httplib.h>

#include "app/app.h"
#include "app/body_reader.h"

namespace brisel::app {

void answer_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.body = dump_compact(body);  // moved: answers can be megabytes (the catalog listing)
  res.headers.erase("Content-Type");
  res.set_header("Content-Type", "application/json");
}

void answer_error(httplib::Response& res, int status, const std::string& message) {
  answer_json(res, status, envelope(message));
}

void answer_too_large(BodySource& body, httplib::Response& res) {
  body.discard();
  answer_error(res, 413, BODY_TOO_LARGE_MESSAGE);
  res.set_header("Connection", "close");
}

// The library keeps a connection open unless writing the answer fails, so the answer goes out
// through a provider that reports failure once it has written everything.
void close_after_answer(httplib::Response& res) {
  auto text = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  res.headers.erase("Content-Type");
  res.set_header("Connection", "close");
  res.set_content_provider(text->size(), "application/json",
                           [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             sink.write(text->data() + offset, length);
                             return false;
                           });
}

void answer_not_found(httplib::Response& res) {
  res.status = 404;
  res.set_content("404 Nicht gefunden", "text/plain; charset=utf-8");
}

}  // namespace brisel::app
