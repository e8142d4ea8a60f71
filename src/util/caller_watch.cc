// The caller watch of the current thread.
#include "util/caller_watch.h"

#include <utility>

namespace brisel {
namespace {

thread_local const std::function<bool()>* current_watch = nullptr;

}  // namespace

CallerWatch::CallerWatch(std::function<bool()> gone) : gone_(std::move(gone)) { current_watch = &gone_; }

CallerWatch::~CallerWatch() { current_watch = nullptr; }

bool caller_gone() { return current_watch && *current_watch && (*current_watch)(); }

void throw_if_caller_gone() {
  if (caller_gone()) throw CallerGone();
}

}  // namespace brisel
