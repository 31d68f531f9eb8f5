#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <boost/json/monotonic_resource.hpp>

#include "core/syserr.h"
#include "tools/file_tools.h"

namespace qav {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Kind letters, then nine "-" for the permission columns nobody is shown.
std::string typeString(mode_t m) {
  std::string t;
  if (S_ISDIR(m)) t += 'd';
  if (S_ISLNK(m)) t += 'L';
  if (S_ISBLK(m) || S_ISCHR(m)) t += 'D';
  if (S_ISFIFO(m)) t += 'p';
  if (S_ISSOCK(m)) t += 'S';
  if (S_ISCHR(m)) t += 'c';
  if (!S_ISREG(m) && t.empty()) t += '?';
  if (t.empty()) t += '-';
  return t + "---------";
}

mode_t kindOf(unsigned char dtype) {
  switch (dtype) {
    case DT_DIR: return S_IFDIR;
    case DT_LNK: return S_IFLNK;
    case DT_BLK: return S_IFBLK;
    case DT_CHR: return S_IFCHR;
    case DT_FIFO: return S_IFIFO;
    case DT_SOCK: return S_IFSOCK;
    case DT_REG: return S_IFREG;
    default: return 0;
  }
}

}  // namespace

Result<json::Value> listFiles(const Scoped& at) {
  // O_DIRECTORY refuses anything else before a driver or a pipe is opened.
  Result<UniqueFd> fd = at.dir.openAt(at.rel, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  if (!fd) return fd.error();
  DirPtr dir(::fdopendir(fd->get()));
  if (!dir) return pathError("fdopendir", at.rel, errno);
  fd->release();  // the stream owns it now
  const int dfd = ::dirfd(dir.get());

  // All entries live in one arena released with the result: a listing is
  // hundreds of small objects that would otherwise each cost several
  // allocations and frees.
  json::Array entries(boost::json::make_shared_resource<boost::json::monotonic_resource>());
  while (entries.size() < kMaxListEntries) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return pathError("readdirent", at.rel, errno);
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    mode_t kind = kindOf(e->d_type);
    if (kind == 0) {
      struct stat st {};
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed since it was listed
        return pathError("lstat", at.rel + "/" + std::string(name), errno);
      }
      kind = st.st_mode & S_IFMT;
    }
    entries.emplace_back(json::Object(
        {{"directory", S_ISDIR(kind)}, {"name", name}, {"type", typeString(kind)}}, entries.storage()));
  }
  return json::Value(std::move(entries));
}

}  // namespace qav
