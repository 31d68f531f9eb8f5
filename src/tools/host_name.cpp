/*
 * Keeps the host name answerable without a system call per request. watchHostName spawns the watch
 * coroutine on the io_context; the coroutine stores uname's nodename in known and then sets
 * watched. hostName serves known while watched is true and calls uname otherwise. When uname or
 * the wait fails, the coroutine clears watched, so callers go back to asking the kernel.
 */
#include "tools/host_name.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "core/syserr.h"

namespace qav {
namespace {

namespace asio = boost::asio;

std::mutex mu;
std::string known;  // guarded by mu
std::atomic<bool> watched{false};

Result<std::string> askKernel() {
  struct utsname u {};
  if (::uname(&u) != 0) return sysError("uname", errno);
  return std::string(u.nodename);
}

asio::awaitable<void> watch(asio::posix::stream_descriptor notice) {
  for (;;) {
    // Read after the file was opened (or after its last notice): a rename
    // in between raises the notice again, so none is missed.
    Result<std::string> name = askKernel();
    if (!name) break;
    {
      std::lock_guard<std::mutex> lock(mu);
      known = std::move(*name);
    }
    // Set only after known is stored, with release ordering paired with hostName's acquire load,
    // so a reader that sees true also sees the name.
    watched.store(true, std::memory_order_release);
    auto [ec] = co_await notice.async_wait(asio::posix::stream_descriptor::wait_error,
                                           asio::as_tuple(asio::use_awaitable));
    if (ec) break;
  }
  watched.store(false, std::memory_order_release);
}

}  // namespace

Result<std::string> hostName() {
  if (watched.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(mu);
    return known;
  }
  return askKernel();
}

void watchHostName(asio::io_context& ctx) {
  const int fd = ::open("/proc/sys/kernel/hostname", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  boost::system::error_code ec;
  asio::posix::stream_descriptor notice(ctx);
  notice.assign(fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  asio::co_spawn(ctx, watch(std::move(notice)), asio::detached);
}

}  // namespace qav
