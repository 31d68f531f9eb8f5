/*
 * Builds the allowlist of root directories from a colon-separated value and maps a tool path onto
 * the first root that holds it. Roots are stored cleaned but not resolved, so a root given through
 * a symbolic link stays under the link's name. scopedRoot opens a fresh confined handle on the
 * chosen root for every call.
 */
#include "tools/roots.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "core/path.h"
#include "core/syserr.h"
#include "tools/server.h"

namespace qav {
namespace {

bool blank(std::string_view s) {
  return s.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

Result<std::string> workingDir() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return sysError("getwd", errno);
  return std::string(buf);
}

}  // namespace

Result<std::vector<std::string>> allowedRoots(std::string_view value) {
  if (blank(value)) {
    return fail("QAV_ALLOWED_ROOTS is required; no unrestricted filesystem access",
                ErrorCode::invalid);
  }
  std::vector<std::string> roots;
  std::size_t i = 0;
  // The bound is inclusive so that the text after the last colon is still an entry. For example,
  // "/a::/b:" gives /a and /b plus two skipped empty entries.
  while (i <= value.size()) {
    std::size_t j = value.find(':', i);
    if (j == std::string_view::npos) j = value.size();
    std::string_view entry = value.substr(i, j - i);
    i = j + 1;
    if (entry.empty()) continue;
    std::string path;
    if (entry.front() == '/') {
      path = cleanPath(entry);
    } else {
      Result<std::string> cwd = workingDir();
      if (!cwd) return cwd.error();
      path = joinPath(*cwd, entry);
    }
    if (path == "/") return fail("root filesystem is not an allowed root", ErrorCode::invalid);
    struct stat st {};
    // stat follows links, so an entry naming a link to a directory is accepted. Any failure, such
    // as a missing entry, refuses the whole list.
    if (::stat(path.c_str(), &st) != 0) return pathError("stat", path, errno);
    if (!S_ISDIR(st.st_mode)) return fail("not a directory: " + path, ErrorCode::invalid);
    roots.push_back(std::move(path));
  }
  if (roots.empty()) return fail("empty filesystem allowlist", ErrorCode::invalid);
  return roots;
}

Result<Scoped> scopedRoot(const std::vector<std::string>& roots, std::string_view path) {
  if (path.empty() || path.front() != '/') return fail("absolute path required", ErrorCode::invalid);
  const std::string clean = cleanPath(path);
  for (const std::string& root : roots) {
    std::optional<std::string> rel = relativeInside(root, clean);
    if (!rel) continue;
    Result<ConfinedDir> dir = ConfinedDir::open(root);
    if (!dir) return dir.error();
    return Scoped{std::move(*dir), std::move(*rel)};
  }
  return fail("path is outside approved directories", ErrorCode::denied);
}

}  // namespace qav
