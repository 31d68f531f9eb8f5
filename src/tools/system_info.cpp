#include "tools/system_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>

#include <boost/json/monotonic_resource.hpp>

#include "core/dates.h"
#include "core/syserr.h"
#include "tools/host_name.h"
#include "tools/server.h"
#include "tools/unique_fd.h"

namespace qav {
namespace {

constexpr std::size_t kSmallMax = 4096;

// Reads a small kernel file whole into `buf`; its length, or nothing when
// the read fails. The buffer is the caller's: this runs on every request.
std::optional<std::size_t> readSmall(int fd, char (&buf)[kSmallMax]) {
  std::size_t have = 0;
  while (have < kSmallMax) {
    const std::size_t want = kSmallMax - have;
    ssize_t n = ::pread(fd, buf + have, want, static_cast<off_t>(have));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    have += static_cast<std::size_t>(n);
    // A kernel file hands over what it holds in one read: a short read is its end.
    if (static_cast<std::size_t>(n) < want) break;
  }
  return have;
}

std::optional<std::size_t> readSmall(const std::string& path, char (&buf)[kSmallMax]) {
  if (path == kUptimePath) {
    // Kept open for the process: a read from offset 0 gives fresh contents
    // and saves an open and a close on every call.
    static const int procUptime = ::open(kUptimePath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (procUptime >= 0) return readSmall(procUptime, buf);
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  return readSmall(fd.get(), buf);
}

// The first field as a number; anything unparsable, and NaN or infinity
// (which no JSON text can carry), counts as 0.
std::optional<double> uptime(const std::string& path) {
  char buf[kSmallMax];
  std::optional<std::size_t> n = readSmall(path, buf);
  if (!n) return std::nullopt;
  const std::string_view text(buf, *n);
  const char* ws = " \t\n\v\f\r";
  std::size_t b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return std::nullopt;
  std::size_t e = text.find_first_of(ws, b);
  if (e == std::string_view::npos) e = text.size();
  double v = 0;
  const char* first = text.data() + b;
  const char* last = text.data() + e;
  auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr != last || !std::isfinite(v)) v = 0;
  return v;
}

}  // namespace

Result<json::Value> systemInfoFrom(const std::string& uptimePath) {
  Result<std::string> host = hostName();
  if (!host) return host.error();
  // One arena for the object, its keys and strings: a handful of small
  // blocks per call otherwise.
  json::Object out(boost::json::make_shared_resource<boost::json::monotonic_resource>());
  out.reserve(4);
  out.emplace("hostname", *host);
  out.emplace("os", "linux");
  out.emplace("time", rfc3339Seconds(std::chrono::system_clock::now()));
  if (std::optional<double> up = uptime(uptimePath)) out.emplace("uptimeSeconds", *up);
  return json::Value(std::move(out));
}

Result<json::Value> systemInfo() { return systemInfoFrom(kUptimePath); }

}  // namespace qav
