#include "tools/system_info.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>

#include <boost/json/monotonic_resource.hpp>

#include "core/clock.h"
#include "core/syserr.h"
#include "tools/server.h"
#include "tools/unique_fd.h"

namespace qav {
namespace {

// The whole of a small kernel file from its start; nothing when it cannot be read.
std::optional<std::string> readSmall(int fd) {
  constexpr std::size_t kMax = 4096;
  std::string out(kMax, '\0');
  std::size_t have = 0;
  while (have < kMax) {
    const std::size_t want = kMax - have;
    ssize_t n = ::pread(fd, out.data() + have, want, static_cast<off_t>(have));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    have += static_cast<std::size_t>(n);
    // A kernel file hands over what it holds in one read: a short read is its end.
    if (static_cast<std::size_t>(n) < want) break;
  }
  out.resize(have);
  return out;
}

std::optional<std::string> readSmall(const std::string& path) {
  if (path == kUptimePath) {
    // Kept open for the process: a read from offset 0 gives fresh contents
    // and saves an open and a close on every call.
    static const int procUptime = ::open(kUptimePath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (procUptime >= 0) return readSmall(procUptime);
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  return readSmall(fd.get());
}

// The first field as a number; anything unparsable, and NaN or infinity
// (which no JSON text can carry), counts as 0.
std::optional<double> uptime(const std::string& path) {
  std::optional<std::string> text = readSmall(path);
  if (!text) return std::nullopt;
  const char* ws = " \t\n\v\f\r";
  std::size_t b = text->find_first_not_of(ws);
  if (b == std::string::npos) return std::nullopt;
  std::size_t e = text->find_first_of(ws, b);
  if (e == std::string::npos) e = text->size();
  double v = 0;
  const char* first = text->data() + b;
  const char* last = text->data() + e;
  auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr != last || !std::isfinite(v)) v = 0;
  return v;
}

}  // namespace

Result<json::Value> systemInfoFrom(const std::string& uptimePath) {
  struct utsname u {};
  if (::uname(&u) != 0) return fail("uname: " + errnoText(errno));
  // One arena for the object, its keys and strings: a handful of small
  // blocks per call otherwise.
  json::Object out(boost::json::make_shared_resource<boost::json::monotonic_resource>());
  out.reserve(4);
  out.emplace("hostname", std::string_view(u.nodename));
  out.emplace("os", "linux");
  out.emplace("time", rfc3339Seconds(std::chrono::system_clock::now()));
  if (std::optional<double> up = uptime(uptimePath)) out.emplace("uptimeSeconds", *up);
  return json::Value(std::move(out));
}

Result<json::Value> systemInfo() { return systemInfoFrom(kUptimePath); }

}  // namespace qav
