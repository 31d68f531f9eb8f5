/*
 * Starts the agent binary as a child process with exactly the given environment, captures its
 * standard error on a reader thread, and provides minimal HTTP/1.1 clients over loopback TCP and
 * Unix sockets. Requests are serialized with Boost.Beast and written by sendAll. parseReply parses
 * replies incrementally, pulling more bytes through readSome under one deadline. RawConn keeps
 * unread bytes in pending_, so its read methods can be mixed on one connection. Agent shares its
 * Impl with the reader thread through a shared_ptr. The mutex guards log and eof, while waitExit
 * and the destructor reap the child and join the thread.
 */
#include "support/agent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qav::test {
namespace {

namespace http = boost::beast::http;

// Appends the current errno text. For example, a failed bind yields "bind: " followed by the
// system message.
[[noreturn]] void die(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

int connectTcp(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    die("connect 127.0.0.1:" + std::to_string(port));
  }
  return fd;
}

int connectUnix(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Paths longer than sun_path - 1 are cut short, and the zeroed struct keeps the terminator.
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    die("connect " + path);
  }
  return fd;
}

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would kill the test process. The loop also finishes partial sends.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      die("send");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads more bytes into `buf`; 0 on close, -1 on time-out.
ssize_t readSome(int fd, std::string& buf, std::chrono::steady_clock::time_point end) {
  for (;;) {
    // The remaining time is recomputed on each pass, so EINTR retries do not stretch the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return -1;
    char tmp[65536];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;  // reset counts as closed
    }
    buf.append(tmp, static_cast<std::size_t>(n));
    return n;
  }
}

// Caller headers are copied in order, duplicates included. Host is added only when the caller gave
// none.
std::string buildRequest(const Call& call, std::string_view host) {
  http::request<http::string_body> req;
  req.method_string(call.method);
  req.target(call.target);
  req.version(11);
  bool hasHost = false;
  for (auto& [k, v] : call.headers) {
    if (boost::beast::iequals(k, "Host")) hasHost = true;
    req.insert(k, v);
  }
  if (!hasHost) req.set(http::field::host, host);
  req.body() = call.body;
  // An empty POST or PUT still gets Content-Length: 0. A bodiless GET gets no length header.
  if (!call.body.empty() || call.method == "POST" || call.method == "PUT") req.prepare_payload();
  std::ostringstream os;
  os << req;
  return os.str();
}

// Parses one reply from `pending` (reading more as needed).
Reply parseReply(int fd, std::string& pending, std::chrono::milliseconds limit, bool headRequest) {
  auto end = std::chrono::steady_clock::now() + limit;
  http::response_parser<http::string_body> parser;
  // This removes the parser's default body cap, so large bodies parse.
  parser.body_limit(boost::none);
  // Replies to HEAD carry no body even when Content-Length is set.
  parser.skip(headRequest);
  for (;;) {
    boost::system::error_code ec;
    if (!pending.empty()) {
      // Buffered bytes are fed first and the consumed part is dropped. need_more only means the
      // reply is not finished yet.
      std::size_t used = parser.put(boost::asio::buffer(pending), ec);
      pending.erase(0, used);
      if (ec == http::error::need_more) ec = {};
      if (ec) throw std::runtime_error("bad reply: " + ec.message());
      if (parser.is_done()) break;
      // If the parser took some bytes but is not done, the rest is fed before reading. If it took
      // none, more input is needed.
      if (used > 0) continue;
    }
    ssize_t n = readSome(fd, pending, end);
    if (n == -1) throw std::runtime_error("timed out waiting for a reply");
    if (n == 0) {
      // EOF completes replies whose body ends at close. Any other early close is an error.
      parser.put_eof(ec);
      if (ec || !parser.is_done()) throw std::runtime_error("connection closed before the reply ended");
      break;
    }
  }
  Reply r;
  auto& res = parser.get();
  r.status = static_cast<int>(res.result_int());
  for (auto& f : res.base()) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  r.body = std::move(res.body());
  return r;
}

// Each call uses one request per connection, and the fd is closed once the reply is read.
Reply callOn(int fd, const Call& call, std::string_view host) {
  sendAll(fd, buildRequest(call, host));
  std::string pending;
  Reply r = parseReply(fd, pending, 30s, call.method == "HEAD");
  ::close(fd);
  return r;
}

}  // namespace

TempDir::TempDir() {
  char tmpl[] = "/tmp/qav-test-XXXXXX";
  // mkdtemp replaces the XXXXXX suffix and creates the directory with mode 0700.
  if (!::mkdtemp(tmpl)) die("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Removal errors are ignored.
  std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::string& path, std::string_view content, int mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) die("open " + path);
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) die("write " + path);
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  ::fchmod(fd, static_cast<mode_t>(mode));
  ::close(fd);
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened yields an empty string rather than an exception.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat is used, so a dangling symlink still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

int fileMode(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return -1;
  // 07777 keeps the permission bits plus setuid, setgid and sticky.
  return static_cast<int>(st.st_mode & 07777);
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding port 0 lets the kernel choose. The port is released before returning, so another
  // process could take it before the agent binds.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("bind");
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::string Reply::header(std::string_view name) const {
  for (auto& [k, v] : headers) {
    // Returns the first match, compared case-insensitively.
    if (boost::beast::iequals(k, name)) return v;
  }
  return {};
}

bool Reply::has(std::string_view name) const {
  for (auto& [k, v] : headers) {
    if (boost::beast::iequals(k, name)) return true;
  }
  return false;
}

Reply httpCall(int port, const Call& call) {
  return callOn(connectTcp(port), call, "127.0.0.1:" + std::to_string(port));
}

Reply unixCall(const std::string& socketPath, const Call& call) {
  return callOn(connectUnix(socketPath), call, "localhost");
}

RawConn::RawConn(int port) : fd_(connectTcp(port)) {}
RawConn::RawConn(const std::string& unixPath) : fd_(connectUnix(unixPath)) {}
RawConn::~RawConn() {
  if (fd_ >= 0) ::close(fd_);
}

void RawConn::send(std::string_view bytes) { sendAll(fd_, bytes); }

std::string RawConn::readUntilClose(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  // Starts from bytes left over by earlier reads, then appends until close or the deadline.
  std::string out = std::move(pending_);
  // Clearing the moved-from string makes sure it is empty.
  pending_.clear();
  while (readSome(fd_, out, end) > 0) {
  }
  return out;
}

Reply RawConn::readReply(std::chrono::milliseconds limit) {
  return parseReply(fd_, pending_, limit, false);
}

bool RawConn::closedWithin(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Bytes that arrive in the meantime are kept in pending_, not discarded.
    ssize_t n = readSome(fd_, pending_, end);
    if (n == 0) return true;
    if (n < 0) return false;
  }
}

Env baseEnv(const TempDir& dir) {
  std::string root = dir / "root";
  ::mkdir(root.c_str(), 0755);
  return Env{{"QAV_AGENT_TOKEN", std::string(kToken)},
             {"QAV_ALLOWED_ROOTS", root},
             {"TMPDIR", dir.path()},
             {"QAV_AGENT_PORT", std::to_string(freePort())}};
}

struct Agent::Impl {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::string log;
  bool eof = false;
  std::thread reader;
  // Holds the exit status, which stays -1 until the child is reaped.
  int status = -1;
  // Once set, the destructor neither kills nor waits again.
  bool reaped = false;
};

Agent::Agent(Env env, bool waitReady) : impl_(std::make_shared<Impl>()) {
  // atoi yields 0 for a non-numeric value such as "abc".
  if (auto it = env.find("QAV_AGENT_PORT"); it != env.end()) port_ = std::atoi(it->second.c_str());
  int pipefd[2];
  // Both pipe ends are close-on-exec. The dup2 onto stderr clears that flag for fd 2 only, so the
  // agent inherits just the write end as its stderr.
  if (::pipe2(pipefd, O_CLOEXEC) != 0) die("pipe");
  std::vector<std::string> strings;
  for (auto& [k, v] : env) strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // envp points into strings, which outlive the execve call.
  for (auto& s : strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(QAV_AGENT_BIN), nullptr};
  pid_ = ::fork();
  if (pid_ < 0) die("fork");
  if (pid_ == 0) {
    ::dup2(pipefd[1], STDERR_FILENO);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(devnull, STDOUT_FILENO);
    ::execve(QAV_AGENT_BIN, argv, envp.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  int rfd = pipefd[0];
  // The thread holds its own shared_ptr to Impl.
  impl_->reader = std::thread([impl = impl_, rfd] {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(rfd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lk(impl->mu);
      // EOF or a read error ends capture and sets eof, which wakes waitForLog.
      if (n <= 0) {
        impl->eof = true;
        impl->cv.notify_all();
        break;
      }
      impl->log.append(buf, static_cast<std::size_t>(n));
      impl->cv.notify_all();
    }
    ::close(rfd);
  });
  if (waitReady) {
    // Readiness is checked in two stages: first the listening line, then a successful TCP connect
    // to port_.
    if (!waitForLog("QAV fnOS agent listening on")) {
      throw std::runtime_error("agent did not start; log: " + log());
    }
    bool up = eventually([&] {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port_));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      return ok;
    });
    if (!up) throw std::runtime_error("agent port never opened; log: " + log());
  }
}

Agent::~Agent() {
  if (!impl_->reaped && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
  // Joining happens after the kill, when the pipe reaches EOF.
  if (impl_->reader.joinable()) impl_->reader.join();
}

int Agent::waitExit(std::chrono::milliseconds limit) {
  if (impl_->reaped) return impl_->status;
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int st;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      impl_->reaped = true;
      // A signal death is mapped to 128 plus the signal, so SIGKILL (9) gives 137.
      impl_->status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      // Joining here means log() then holds everything written before exit.
      if (impl_->reader.joinable()) impl_->reader.join();
      return impl_->status;
    }
    // Returns without reaping, so a later call can wait again.
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(2ms);
  }
}

std::string Agent::log() const {
  std::lock_guard lk(impl_->mu);
  return impl_->log;
}

bool Agent::waitForLog(std::string_view text, std::chrono::milliseconds limit) const {
  std::unique_lock lk(impl_->mu);
  // Wakes when the text appears or at EOF. The final check makes EOF without the text return
  // false, as does a timeout.
  return impl_->cv.wait_for(lk, limit, [&] {
    return impl_->log.find(text) != std::string::npos || impl_->eof;
  }) && impl_->log.find(text) != std::string::npos;
}

// Starts from the default Call, a GET with target "/". Without the token, no Authorization header
// is sent.
Reply Agent::get(const std::string& target, bool withToken) const {
  Call c;
  c.target = target;
  if (withToken) c.headers.emplace_back("Authorization", "Bearer " + std::string(kToken));
  return call(c);
}

Reply Agent::execute(std::string_view tool, std::string_view args) const {
  Call c;
  c.method = "POST";
  c.target = "/v1/execute";
  c.headers.emplace_back("Authorization", "Bearer " + std::string(kToken));
  c.headers.emplace_back("Content-Type", "application/json");
  // Built by concatenation, with tool unescaped and args inserted as raw JSON. For example,
  // ("system.info", "{\"ignored\":1}") gives {"tool":"system.info","args":{"ignored":1}}.
  std::string body = "{\"tool\":\"" + std::string(tool) + "\"";
  if (!args.empty()) body += ",\"args\":" + std::string(args);
  body += "}";
  c.body = std::move(body);
  return call(c);
}

}  // namespace qav::test
