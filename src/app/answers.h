// Writing answers: the JSON answer and the error envelope, the plain-text 404, the 413 and an
// answer after which the connection ends.
#pragma once

#include <string>

#include "util/json.h"

namespace httplib {
struct Response;
}

namespace brisel::app {

class BodySource;

// `body` as compact JSON with `status`, replacing any content type set before.
void answer_json(httplib::Response& res, int status, const Json& body);

// The error envelope {"ok": false, "error": `message`} with `status`.
void answer_error(httplib::Response& res, int status, const std::string& message);

// 413 "Anfrage zu gross." for a body beyond the limit. A body announced by its length is
// skipped unread; the answer asks the client to close the connection in any case.
void answer_too_large(BodySource& body, httplib::Response& res);

// Sends the answer already in `res` and then ends the connection, whose request body was not
// read.
void close_after_answer(httplib::Response& res);

// 404 "404 Nicht gefunden" as plain text, for paths outside the API.
void answer_not_found(httplib::Response& res);

}  // namespace brisel::app
