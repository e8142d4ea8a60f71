// A store slot: the store is built at the first request that needs it, once per process
// even when several requests ask at the same moment.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace brisel {

template <class Store>
class LazyStore {
 public:
  using Make = std::function<std::shared_ptr<Store>()>;
  using AfterCreate = std::function<void(Store&)>;

  // `after_create` runs once, right after the first successful construction (the device
  // catalog seeds itself there).
  explicit LazyStore(Make make, AfterCreate after_create = {})
      : make_(std::move(make)), after_create_(std::move(after_create)) {}

  // The store, built on first use. A failed construction stores nothing and throws; the
  // next call tries again. A failure of `after_create` is thrown too, but the store stays
  // and `after_create` is not run again. Safe from any thread; callers wait while another
  // thread builds.
  std::shared_ptr<Store> get() {
    std::lock_guard lock(mutex_);
    if (store_) return store_;
    auto store = make_();
    store_ = store;
    if (after_create_) after_create_(*store);
    return store;
  }

  // Forgets the store (tests).
  void reset() {
    std::lock_guard lock(mutex_);
    store_.reset();
  }

 private:
  std::mutex mutex_;
  Make make_;
  AfterCreate after_create_;
  std::shared_ptr<Store> store_;
};

}  // namespace brisel
