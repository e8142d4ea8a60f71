// Scripted HTTP service for tests.
#include "testing/fake_http_service.h"

namespace brisel::testing {

// Answer and record are taken under one lock, so entry n of requests() got script answer n even
// when POSTs overlap.
FakeHttpService::FakeHttpService() {
  server_.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
    Answer answer;
    {
      std::unique_lock lock(mutex_);
      requests_.push_back({req.target, req.headers, req.body});
      answer = next_ < script_.size() ? script_[next_++] : Answer{500, ""};
      // The wait gives up the mutex, so requests() and release() still work meanwhile.
      if (answer.hang) released_cv_.wait(lock, [this] { return released_; });
    }
    res.status = answer.status;
    res.set_content(answer.body, "application/json");
  });
}

// Frees held handlers before server_ goes; declared last, it is destroyed first, while the mutex
// still exists.
FakeHttpService::~FakeHttpService() { release(); }

void FakeHttpService::script(std::vector<Answer> answers) {
  std::lock_guard lock(mutex_);
  script_ = std::move(answers);
  next_ = 0;
  requests_.clear();
}

std::vector<FakeHttpService::Recorded> FakeHttpService::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeHttpService::release() {
  {
    std::lock_guard lock(mutex_);
    // Stays true; later `hang` answers are sent at once.
    released_ = true;
  }
  released_cv_.notify_all();
}

}  // namespace brisel::testing
