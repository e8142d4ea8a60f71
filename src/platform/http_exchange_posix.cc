// HTTP(S) exchange through libcurl.
#include "platform/http_exchange.h"

#include <cmath>
#include <mutex>
#include <stdexcept>

#include <curl/curl.h>

namespace brisel::platform {
namespace {

// State of one transfer for on_data. The body belongs to the caller's response; `full` tells a
// deliberate stop from a real write error.
struct Sink {
  std::string* body;
  std::size_t max_bytes;
  bool full = false;
};

// libcurl calls this for each piece of the body. Returning a count other than `n` makes it abort
// with CURLE_WRITE_ERROR.
size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t n = size * count;
  if (sink->max_bytes) {
    // The body stays below max_bytes until the stop, so this can't wrap. With a limit of 10 and 8
    // bytes stored, a piece of 5 adds 2 and stops.
    std::size_t room = sink->max_bytes - sink->body->size();
    if (n >= room) {
      sink->body->append(data, room);
      sink->full = true;
      return 0;  // stops the transfer; what was read is kept
    }
  }
  sink->body->append(data, n);
  return n;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpResponse http_exchange(const HttpRequest& request) {
  global_init();
  CURL* curl = curl_easy_init();
  if (!curl) throw HttpError("curl_easy_init failed");
  HttpResponse response;
  Sink sink{&response.body, request.max_bytes};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for its time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(request.connect_timeout_s * 1000));
  // Less than 1 byte per second for this long counts as a time-out. The option takes whole
  // seconds, so 2.5 becomes 3.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(std::ceil(request.read_timeout_s)));
  if (request.total_timeout_s > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(std::ceil(request.total_timeout_s * 1000)));
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps only the pointer, so the body must outlive the transfer. The explicit size
    // lets it contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(request.body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  // The handle refers to this list without a copy, so it is freed only after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // A write error with `sink.full` set is the cut at max_bytes and counts as success.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && sink.full)) {
    HttpError error(curl_easy_strerror(code));
    error.timed_out = code == CURLE_OPERATION_TIMEDOUT;
    throw error;
  }
  return response;
}

}  // namespace brisel::platform
