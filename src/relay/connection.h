// The network side of a registered relay connection, as other tasks see it:
// they may only cut it, from any thread, under the relay lock.
#pragma once

#include <mutex>

namespace qav {

class RelayConnection {
 public:
  // The connected socket; an abort that came first takes effect at once.
  void attach(int fd);
  // Shuts the socket down both ways (no close frame): pending and later reads
  // and writes of the relay task fail. Safe from any thread.
  void abort();
  // Forgets the socket and runs close() (which closes it) under the same lock,
  // so a concurrent abort never reaches a reused descriptor.
  template <class Close>
  void detach(Close&& close) {
    std::lock_guard lock(mu_);
    fd_ = -1;
    close();
  }

 private:
  std::mutex mu_;
  int fd_ = -1;
  bool aborted_ = false;
};

}  // namespace qav
