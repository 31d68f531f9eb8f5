#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/syserr.h"
#include "tools/base64.h"
#include "tools/file_tools.h"

namespace qav {

Result<json::Value> readFile(const Scoped& at, std::int64_t maxBytes) {
  const std::int64_t limit = maxBytes <= 0 ? kDefaultReadBytes : maxBytes;
  if (limit > kMaxReadBytes) return fail("maximum read is 1 MiB", ErrorCode::invalid);

  // Non-blocking so that a named pipe without a writer cannot hold the call.
  Result<UniqueFd> fd = at.dir.openAt(at.rel, O_RDONLY | O_NONBLOCK);
  if (!fd) return fd.error();
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return pathError("stat", at.rel, errno);
  if (!S_ISREG(st.st_mode)) return fail("regular files only", ErrorCode::invalid);
  if (st.st_size > limit) {
    return fail("file exceeds maxBytes: " + std::to_string(st.st_size), ErrorCode::invalid);
  }
  const int fl = ::fcntl(fd->get(), F_GETFL);
  if (fl < 0 || ::fcntl(fd->get(), F_SETFL, fl & ~O_NONBLOCK) != 0) {
    return pathError("fcntl", at.rel, errno);
  }

  // One byte beyond the limit tells a file that grew since fstat.
  // Left uninitialised: read() fills what is used.
  const std::size_t room = static_cast<std::size_t>(limit) + 1;
  std::unique_ptr<char[]> buf(new char[room]);
  std::size_t got = 0;
  while (got < room) {
    ssize_t n = ::read(fd->get(), buf.get() + got, room - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("read", at.rel, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > static_cast<std::size_t>(limit)) {
    return fail("file exceeds read limit", ErrorCode::conflict);  // it grew while being read
  }

  // Encoded straight into the result's string: a 1 MiB file is never copied
  // as text.
  boost::json::string content;
  content.reserve(base64Length(got));
  base64EncodeTo(content.data(), std::string_view(buf.get(), got));
  content.grow(base64Length(got));
  json::Object out;
  out["contentBase64"] = std::move(content);
  out["size"] = static_cast<std::int64_t>(got);
  return json::Value(std::move(out));
}

}  // namespace qav
