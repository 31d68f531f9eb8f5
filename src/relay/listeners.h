// Callbacks run when a signal fires, for signals raised from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace qav {

class Listeners {
 public:
  // Unregisters on destruction; once that returns, the callback never runs again.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Listeners* owner, std::uint64_t id) : owner_(owner), id_(id) {}
    Subscription(Subscription&& o) noexcept : owner_(o.owner_), id_(o.id_) { o.owner_ = nullptr; }
    Subscription& operator=(Subscription&& o) noexcept {
      reset();
      owner_ = o.owner_;
      id_ = o.id_;
      o.owner_ = nullptr;
      return *this;
    }
    ~Subscription() { reset(); }
    void reset() {
      if (owner_) owner_->remove(id_);
      owner_ = nullptr;
    }

   private:
    Listeners* owner_ = nullptr;
    std::uint64_t id_ = 0;
  };

  // Callbacks must be short (they run under the lock, on the raising thread).
  Subscription add(std::function<void()> callback) {
    std::lock_guard lock(mu_);
    const std::uint64_t id = ++next_;
    callbacks_.emplace(id, std::move(callback));
    return Subscription(this, id);
  }

  void notify() {
    std::lock_guard lock(mu_);
    for (auto& [id, callback] : callbacks_) callback();
  }

 private:
  void remove(std::uint64_t id) {
    std::lock_guard lock(mu_);
    callbacks_.erase(id);
  }

  std::mutex mu_;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, std::function<void()>> callbacks_;
};

}  // namespace qav
