// An open handle on one approved root through which every name is resolved
// beneath that directory: neither ".." nor a symbolic link can lead out of it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/result.h"
#include "tools/unique_fd.h"

namespace qav {

class ConfinedDir {
 public:
  // Opens the directory itself; it stays the same directory if later moved.
  static Result<ConfinedDir> open(const std::string& dir);

  // openat(2) beneath the directory. `rel` is relative; errors read
  // "openat <rel>: <cause>", with "path escapes from parent" for any escape
  // and "invalid argument" for a name holding NUL.
  Result<UniqueFd> openAt(std::string_view rel, int flags, mode_t mode = 0) const;

  int fd() const { return fd_.get(); }

  // Where the kernel lacks openat2 (or a seccomp filter refuses it) the
  // component walk is used instead; tests force it to cover both paths.
  static void forceWalk(bool on);

 private:
  explicit ConfinedDir(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace qav
