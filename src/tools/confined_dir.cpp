#include "tools/confined_dir.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <vector>

#include "core/syserr.h"

namespace qav {
namespace {

constexpr std::string_view kEscape = "path escapes from parent";
constexpr int kMaxLinks = 40;      // as the kernel's own limit
constexpr int kMaxRetries = 32;    // openat2 EAGAIN: a rename raced the lookup

std::atomic<bool> forcedWalk{false};
std::atomic<bool> noOpenat2{false};  // learned once: the kernel lacks it

// Results below are an fd, or -errno with -EXDEV meaning an escape.

long rawOpenat2(int dirfd, const std::string& rel, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;  // openat2 refuses a mode otherwise
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long r;
  do {
    r = ::syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -errno : r;
}

// Whether openat2 is usable at all: EPERM may come from a seccomp filter or
// from the file itself (an immutable file), and only a probe tells them apart.
bool openat2Refused(int dirfd, long err) {
  if (err == -ENOSYS) {
    noOpenat2 = true;
    return true;
  }
  if (err != -EPERM) return false;
  long probe = rawOpenat2(dirfd, ".", O_PATH, 0);
  if (probe >= 0) {
    ::close(static_cast<int>(probe));
    return false;
  }
  return probe == -EPERM || probe == -ENOSYS;
}

std::deque<std::string> components(std::string_view p) {
  std::deque<std::string> out;
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i) out.emplace_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// 0 with the target for a symbolic link, -errno otherwise (-EINVAL: not a link).
int readLink(int dirfd, const std::string& name, std::string& target) {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlinkat(dirfd, name.c_str(), buf.data(), buf.size());
    if (n < 0) return -errno;
    if (static_cast<std::size_t>(n) < buf.size()) {
      target.assign(buf.data(), static_cast<std::size_t>(n));
      return 0;
    }
    if (buf.size() >= 65536) return -ENAMETOOLONG;
    buf.resize(buf.size() * 2);
  }
}

// One component at a time, never letting the kernel follow a link: links are
// read and their targets resolved here, with the same rules as openat2.
long walk(int rootfd, std::string_view rel, int flags, mode_t mode) {
  if (!rel.empty() && rel.front() == '/') return -EXDEV;
  std::vector<UniqueFd> below;  // directories entered beneath the root
  auto top = [&] { return below.empty() ? rootfd : below.back().get(); };
  std::deque<std::string> pending = components(rel);
  int links = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (below.empty()) return -EXDEV;
      below.pop_back();
      continue;
    }
    const bool last = pending.empty();
    int fd = last ? ::openat(top(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                  : ::openat(top(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      if (last) return fd;
      below.emplace_back(fd);
      continue;
    }
    const int err = errno;
    if (err != ELOOP && err != ENOTDIR) return -err;
    std::string target;
    if (readLink(top(), name, target) != 0) return -err;  // not a link: the open's own error
    if (++links > kMaxLinks) return -ELOOP;
    if (target.empty()) return -ENOENT;
    if (target.front() == '/') return -EXDEV;
    std::deque<std::string> more = components(target);
    pending.insert(pending.begin(), more.begin(), more.end());
  }
  // Everything was "." or ".." (or a link to such): the directory reached.
  int fd = ::openat(top(), ".", flags | O_CLOEXEC, mode);
  return fd >= 0 ? fd : -errno;
}

long confinedOpen(int rootfd, std::string_view rel, int flags, mode_t mode) {
  if (forcedWalk || noOpenat2) return walk(rootfd, rel, flags, mode);
  const std::string path(rel);
  for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
    long r = rawOpenat2(rootfd, path, flags, mode);
    if (r >= 0) return r;
    if (r == -EAGAIN) continue;
    if (openat2Refused(rootfd, r)) return walk(rootfd, rel, flags, mode);
    if (r == -ELOOP) {
      // A magic link and a link loop look alike here; the walk tells which,
      // but it may not open what openat2 refused.
      long w = walk(rootfd, rel, flags, mode);
      if (w >= 0) {
        ::close(static_cast<int>(w));
        return r;
      }
      return w;
    }
    return r;
  }
  // Renames keep racing the lookup: the walk needs no retry.
  return walk(rootfd, rel, flags, mode);
}

}  // namespace

Result<ConfinedDir> ConfinedDir::open(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return pathError("open", dir, errno);
  return ConfinedDir(UniqueFd(fd));
}

Result<UniqueFd> ConfinedDir::openAt(std::string_view rel, int flags, mode_t mode) const {
  // The kernel takes names as C strings: a NUL would cut the name short and
  // open another file than the one asked for (and audited).
  if (rel.find('\0') != std::string_view::npos) return pathError("openat", rel, EINVAL);
  long r = confinedOpen(fd_.get(), rel, flags, mode);
  if (r >= 0) return UniqueFd(static_cast<int>(r));
  if (r == -EXDEV) return pathError("openat", rel, kEscape);
  return pathError("openat", rel, static_cast<int>(-r));
}

void ConfinedDir::forceWalk(bool on) { forcedWalk = on; }

}  // namespace qav
