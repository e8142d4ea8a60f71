// A scripted HTTP service on 127.0.0.1 for tests of outgoing requests: it records every POST
// and answers with the scripted answers in order.
//
//   FakeHttpService service;
//   service.script({{200, R"({"content": []})"}, {429, R"({"error": {...}})"}});
//   ... point the code under test at service.url() ...
//   EXPECT_EQ(service.requests().at(0).path, "/v1/messages");
//
// Faults: any status and body; `hang` holds the answer back until release() or the end of
// the service, so a client's time limit runs out without a sleep in the test.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

#include "testing/http_server.h"

namespace brisel::testing {

class FakeHttpService {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    bool hang = false;
  };
  struct Recorded {
    std::string path;  // with the query, as sent
    httplib::Headers headers;
    std::string body;
  };

  FakeHttpService();
  ~FakeHttpService();

  // Replaces the script. Requests beyond it are answered 500 with an empty body.
  void script(std::vector<Answer> answers);
  std::vector<Recorded> requests();
  void release();
  std::string url() const { return server_.url(); }

 private:
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::vector<Answer> script_;
  std::size_t next_ = 0;
  std::vector<Recorded> requests_;
  LocalHttpServer server_;
};

}  // namespace brisel::testing
