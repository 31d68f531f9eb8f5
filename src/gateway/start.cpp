/*
 * Starts the fnOS gateway. It checks that the control UI is built and that the socket path is
 * usable, and removes a socket file whose process no longer accepts. It then binds and listens on
 * a Unix socket with mode 0660. The acceptor moves into a detached coroutine on the first I/O
 * context, which serves HTTP with the gateway handler until accepting fails. A failure after
 * binding removes the socket file again before the error is returned.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "core/log.h"
#include "core/path.h"
#include "core/syserr.h"
#include "gateway/gateway.h"
#include "http/server.h"

namespace qav::gateway {
namespace {

using boost::asio::local::stream_protocol;
using namespace std::chrono_literals;

// Whether a process accepts connections on the Unix socket at `path`. A
// listener whose backlog is full (the attempt times out) counts as live:
// only a refused connection proves the socket stale.
bool socketIsLive(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // connect(2) on a blocking Unix socket honours the send timeout.
  timeval limit{0, 350'000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copying one byte less than sun_path leaves room for the terminating NUL, which the zeroed addr
  // supplies.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int err = errno;
  ::close(fd);
  return rc == 0 || err == EAGAIN || err == EINPROGRESS;
}

Error socketError(std::string_view op, const std::string& path, const boost::system::error_code& ec) {
  // System errors keep their errno for pathError. Others carry only their message and are reported
  // as internal.
  if (ec.category() == boost::system::system_category()) return pathError(op, path, ec.value());
  return pathError(op, path, ec.message(), ErrorCode::internal);
}

// Time limits for gateway sessions: 5 s for the head, 20 s for reading, 30 s for writing, with a
// head limit of 8192 bytes.
http::Settings gatewaySettings(IoThreads& threads) {
  http::Settings s;
  s.threads = &threads;
  s.readHeaderTimeout = 5s;
  s.readTimeout = 20s;
  s.writeTimeout = 30s;
  s.headerLimit = 8192;
  return s;
}

// The serving task owns the listener; it ends only when accepting fails.
boost::asio::awaitable<void> serveGateway(std::unique_ptr<stream_protocol::acceptor> acceptor,
                                          http::Settings settings, http::Handler handler) {
  Error err = co_await http::serve(*acceptor, settings, std::move(handler));
  logLine("fnOS gateway error: " + err.message);
}

}  // namespace

Status startGateway(Server& server, IoThreads& threads, const std::string& socketPath) {
  auto& ioc = threads.first();
  // Both UI checks come before the socket path is touched, so a missing UI leaves an existing
  // socket file alone.
  if (server.uiDir.empty()) return fail("QAV_UI_DIR is required for the fnOS gateway");
  std::string index = joinPath(server.uiDir, "index.html");
  struct stat st {};
  if (::stat(index.c_str(), &st) != 0) {
    return wrap("control UI not built", pathError("stat", index, errno));
  }
  if (socketPath.empty() || socketPath.front() != '/') {
    return fail("gateway socket path must be absolute");
  }

  // lstat does not follow links, so a symlink at the path counts as a non-socket and is refused
  // rather than removed.
  if (::lstat(socketPath.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail("refusing to replace non-socket gateway path");
    if (socketIsLive(socketPath)) return fail("fnOS gateway already running");
    if (::unlink(socketPath.c_str()) != 0 && errno != ENOENT) {
      return pathError("remove", socketPath, errno);
    }
  } else if (errno != ENOENT) {
    return pathError("lstat", socketPath, errno);
  }

  // sun_path must also hold the terminating NUL, so a path of its full size is rejected.
  if (socketPath.size() >= sizeof(sockaddr_un::sun_path)) {
    return pathError("listen unix", socketPath, "invalid argument");
  }
  auto acceptor = std::make_unique<stream_protocol::acceptor>(ioc);
  boost::system::error_code ec;
  acceptor->open(stream_protocol(), ec);
  if (!ec) acceptor->bind(stream_protocol::endpoint(socketPath), ec);
  if (ec) return socketError("listen unix", socketPath, ec);
  acceptor->listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) {
    // bind created the socket file, so a failed listen or chmod closes the acceptor and removes
    // that file. No half-started socket is left behind.
    acceptor.reset();
    ::unlink(socketPath.c_str());
    return socketError("listen unix", socketPath, ec);
  }

  // Mode 0660 allows connections only from the file's owner and group.
  if (::chmod(socketPath.c_str(), 0660) != 0) {
    int err = errno;
    acceptor.reset();
    ::unlink(socketPath.c_str());
    return pathError("chmod", socketPath, err);
  }

  boost::asio::co_spawn(
      ioc, serveGateway(std::move(acceptor), gatewaySettings(threads), gatewayHandler(server)),
      boost::asio::detached);
  logLine("fnOS control UI on Unix socket " + socketPath);
  return Ok{};
}

}  // namespace qav::gateway
