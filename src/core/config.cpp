#include "core/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/syserr.h"
#include "core/text.h"

namespace qav {
namespace {

Result<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return pathError("open", path, errno);
  std::string data;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return pathError("read", path, err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

Result<std::string> readToken() {
  std::string token;
  std::string file = env("QAV_AGENT_TOKEN_FILE");
  if (!file.empty()) {
    Result<std::string> content = readWholeFile(file);
    if (!content) return wrap("token file", content.error());
    token = std::string(trimSpace(*content));
  } else {
    token = env("QAV_AGENT_TOKEN");
  }
  if (token.size() < 32) return fail("QAV agent token must be at least 32 bytes");
  return token;
}

bool isIntegerText(const std::string& text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size()) return false;
  unsigned long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
    if (value > 9223372036854775808ull) return false;  // beyond a 64-bit integer
  }
  return true;
}

}  // namespace qav
