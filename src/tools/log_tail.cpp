/*
 * Returns the last n lines of a regular file. It reads at most kLogWindow bytes from the file's
 * end with pread and drops a partial first line when the window starts mid-file. It then trims
 * trailing line ends and splits the rest on line feeds.
 */
#include "tools/log_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "core/syserr.h"
#include "tools/server.h"
#include "tools/unique_fd.h"

namespace qav {

Result<std::vector<std::string>> readLastLines(const std::string& path, int n) {
  if (path.empty()) return fail("no log path", ErrorCode::unavailable);
  // Non-blocking: a named pipe in place of the log must not hold the caller.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return pathError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return pathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return fail("not a regular log file", ErrorCode::invalid);

  const bool windowed = static_cast<std::uint64_t>(st.st_size) > kLogWindow;
  // Example: a 307200-byte file starts reading at 307200 - 262144 = 45056.
  off_t pos = windowed ? st.st_size - static_cast<off_t>(kLogWindow) : 0;
  std::string text(kLogWindow, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t r = ::pread(fd.get(), text.data() + got, text.size() - got, pos + static_cast<off_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return pathError("read", path, errno);
    }
    // Zero means end of file, so a file shorter than the window, or one that shrank after fstat,
    // ends with fewer bytes.
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  text.resize(got);

  std::string_view rest = text;
  if (windowed) {
    // The window may start inside a line: drop up to the first line feed.
    std::size_t lf = rest.find('\n');
    if (lf != std::string_view::npos) rest.remove_prefix(lf + 1);
  }
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);

  std::vector<std::string_view> lines;
  std::size_t i = 0;
  for (;;) {
    std::size_t lf = rest.find('\n', i);
    if (lf == std::string_view::npos) {
      lines.push_back(rest.substr(i));
      break;
    }
    lines.push_back(rest.substr(i, lf - i));
    i = lf + 1;
  }
  // A negative n counts as 0, and an n larger than the line count keeps every line.
  const std::size_t keep = std::min(lines.size(), static_cast<std::size_t>(std::max(n, 0)));
  // Trailing line ends were removed, so an empty last line means rest was empty. An empty or
  // newline-only file thus gives no lines instead of one blank line.
  if (keep == 1 && lines.back().empty()) return std::vector<std::string>{};
  return std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(keep), lines.end());
}

}  // namespace qav
