/*
 * Provides a hand-built WebSocket relay on raw POSIX sockets, so tests can send frames that a
 * library would refuse to build and see exactly what the agent sends back. HostileRelay listens on
 * a kernel-chosen loopback port. Its accept reads the HTTP upgrade head, runs an optional hook,
 * answers 101 with the computed Sec-WebSocket-Accept and hands the socket to a WsPeer. WsPeer owns
 * the fd: frame builds any frame, send writes bytes, and readFrame, nextMessage and closedWithin
 * parse the agent's frames from in_, which fill tops up. Every wait is a poll against an absolute
 * deadline, so a limit covers the whole call rather than each read.
 */
#include "support/hostile_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <strings.h>

#include "tools/base64.h"

namespace qav::test {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, clamped at 0 so that poll makes an immediate check instead
// of taking a negative value as an infinite wait.
int msLeft(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Restarts poll after EINTR with the time still left; a timeout or any other error returns false.
bool waitFor(int fd, short events, Clock::time_point end) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, msLeft(end));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// Checks only lines that follow a CRLF, so the request line never matches. The name must be
// followed directly by a colon, and leading spaces are skipped in the value.
std::string headerValue(const std::string& head, std::string_view name) {
  std::size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    if (head.size() - at > name.size() && ::strncasecmp(head.data() + at, name.data(), name.size()) == 0 &&
        head[at + name.size()] == ':') {
      std::size_t v = head.find_first_not_of(' ', at + name.size() + 1);
      return head.substr(v, head.find("\r\n", v) - v);
    }
  }
  return "";
}

std::string acceptValue(const std::string& key) {
  // Sec-WebSocket-Accept is the base64 of the SHA-1 of the client key joined with the protocol's
  // fixed GUID.
  const std::string s = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  ::SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), digest);
  return base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace

int WsFrame::closeCode() const {
  if (payload.size() < 2) return 0;
  // A close payload starts with the status as a big-endian 16-bit number; for example, bytes 03 E8
  // give 1000.
  return static_cast<unsigned char>(payload[0]) << 8 | static_cast<unsigned char>(payload[1]);
}

std::string WsFrame::closeReason() const { return payload.size() > 2 ? payload.substr(2) : ""; }

WsPeer::WsPeer(int fd) : fd_(fd) {}
WsPeer::~WsPeer() { ::close(fd_); }

std::string WsPeer::frame(int opcode, std::string_view payload, bool fin, int rsv, bool mask,
                          std::optional<std::uint64_t> length) {
  std::string out;
  // First byte: FIN in bit 7, the three RSV bits below it, and the opcode in the low four bits.
  // rsv and opcode are masked so that out-of-range values cannot spill into the other fields.
  out += static_cast<char>((fin ? 0x80 : 0) | (rsv & 7) << 4 | (opcode & 0x0F));
  // length changes the declared size without changing the payload, so a frame can claim more or
  // fewer bytes than it carries.
  const std::uint64_t n = length.value_or(payload.size());
  const char maskBit = mask ? char(0x80) : 0;
  // The length goes in the second byte when below 126, as 126 plus two big-endian bytes up to
  // 65535, and otherwise as 127 plus eight bytes; for example, 300 becomes 7E 01 2C.
  if (n < 126) {
    out += static_cast<char>(maskBit | static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(maskBit | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n);
  } else {
    out += static_cast<char>(maskBit | 127);
    for (int i = 7; i >= 0; --i) out += static_cast<char>(n >> (8 * i));
  }
  // Fixed masking key: payload byte i is XORed with key[i % 4].
  const char key[4] = {0x12, 0x34, 0x56, 0x78};
  if (mask) out.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) out += mask ? char(payload[i] ^ key[i % 4]) : payload[i];
  return out;
}

bool WsPeer::send(std::string_view bytes, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!bytes.empty()) {
    if (!waitFor(fd_, POLLOUT, end)) return false;
    // Non-blocking send with MSG_NOSIGNAL, so a closed peer gives an error instead of SIGPIPE.
    // Partial writes loop until every byte is out or the deadline passes.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool WsPeer::fill(std::size_t want, Clock::time_point end) {
  while (in_.size() < want) {
    // Once eof_ is set it stays set, and no further reads are tried.
    if (eof_ || !waitFor(fd_, POLLIN, end)) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // recv returning 0 is an orderly close; both it and a hard error set eof_.
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    in_.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<WsFrame> WsPeer::readFrame(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  if (!fill(2, end)) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(in_[0]), b1 = static_cast<unsigned char>(in_[1]);
  std::size_t head = 2;
  // A 7-bit length of 126 or 127 means a 2- or 8-byte extended length follows, and a 4-byte
  // masking key follows that when the mask bit is set.
  std::uint64_t n = b1 & 0x7F;
  if (n == 126) head += 2;
  if (n == 127) head += 8;
  const bool masked = b1 & 0x80;
  if (masked) head += 4;
  if (!fill(head, end)) return std::nullopt;
  if (n >= 126) {
    n = 0;
    // The extended length is read big-endian from the bytes after the first two and before the
    // masking key.
    for (std::size_t i = 2; i < head - (masked ? 4 : 0); ++i) n = n << 8 | static_cast<unsigned char>(in_[i]);
  }
  // Frames are capped at 64 MiB before their payload is buffered, so a bogus length cannot make
  // fill wait for that much data.
  if (n > (64u << 20)) throw std::runtime_error("frame from the agent too large");
  if (!fill(head + n, end)) return std::nullopt;
  WsFrame f;
  f.fin = b0 & 0x80;
  f.rsv = b0 >> 4 & 7;
  f.opcode = b0 & 0x0F;
  f.masked = masked;
  f.payload = in_.substr(head, n);
  if (masked)
    for (std::size_t i = 0; i < n; ++i) f.payload[i] ^= in_[head - 4 + i % 4];
  in_.erase(0, head + n);
  // A close frame is kept in close_ and each pong is counted, whichever call happened to read the
  // frame.
  if (f.opcode == 8) close_ = f;
  if (f.opcode == 10) ++pongs_;
  return f;
}

std::optional<std::string> WsPeer::nextMessage(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  std::string message;
  for (;;) {
    auto f = readFrame(std::chrono::milliseconds(msLeft(end)));
    if (!f) return std::nullopt;
    // Control frames (opcode 8 and up) can come between fragments and are skipped, except close,
    // which ends the wait with nothing.
    if (f->opcode >= 8) {
      if (f->opcode == 8) return std::nullopt;
      continue;
    }
    message += f->payload;
    // Fragments are joined until a frame with FIN set; for example, "ab" without FIN followed by a
    // continuation "c" with FIN gives "abc".
    if (f->fin) return message;
  }
}

bool WsPeer::closedWithin(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    // Parses any frames already buffered without waiting, so a close frame is recorded before the
    // EOF check.
    while (in_.size() >= 2 && readFrame(0ms)) {
    }
    if (eof_) return true;
    // Asks for at least one more byte. Only a timeout returns false; EOF loops back, parses what
    // is left in the buffer and then returns true.
    if (!fill(in_.size() + 1, end) && !eof_) return false;
  }
}

void WsPeer::shrinkReceiveBuffer() {
  // A 4096-byte SO_RCVBUF makes the kernel buffer fill quickly when the test stops reading, so the
  // agent's writes back up sooner.
  int size = 4096;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

HostileRelay::HostileRelay() {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Binds to loopback only with port 0, so the kernel picks the port, and getsockname reads it
  // back for port_.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_, 16) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error(std::string("hostile relay: ") + std::strerror(errno));
  port_ = ntohs(a.sin_port);
}

HostileRelay::~HostileRelay() { ::close(listen_); }

std::unique_ptr<WsPeer> HostileRelay::accept(std::chrono::milliseconds limit,
                                             const std::function<void()>& beforeAnswer) {
  const auto end = Clock::now() + limit;
  // One deadline covers both waiting for a connection and reading the whole upgrade head.
  if (!waitFor(listen_, POLLIN, end)) return nullptr;
  int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return nullptr;
  // From here the peer owns fd, so every early return closes it.
  auto peer = std::make_unique<WsPeer>(fd);
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!waitFor(fd, POLLIN, end)) return nullptr;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return nullptr;
    head.append(buf, static_cast<std::size_t>(n));
  }
  // beforeAnswer runs after the request head has arrived but before the 101 is sent, while the
  // agent is still waiting for the reply.
  if (beforeAnswer) beforeAnswer();
  const std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Accept: " +
                            acceptValue(headerValue(head, "Sec-WebSocket-Key")) + "\r\n\r\n";
  if (!peer->send(reply)) return nullptr;
  return peer;
}

}  // namespace qav::test
