/*
 * Cuts the relay socket with shutdown under one lock, so abort and attach may come in either
 * order.
 */
#include "relay/connection.h"

#include <sys/socket.h>

namespace qav {

void RelayConnection::attach(int fd) {
  std::lock_guard lock(mu_);
  fd_ = fd;
  if (aborted_) ::shutdown(fd_, SHUT_RDWR);
}

void RelayConnection::abort() {
  std::lock_guard lock(mu_);
  aborted_ = true;
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace qav
