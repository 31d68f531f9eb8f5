/*
 * Serves the control UI files under uiDir for GET and HEAD. serveStatic cleans the decoded path,
 * opens it, and answers with a relative redirect, a directory's index.html, a generated listing,
 * or the file itself. Files go through sendFile, which applies the conditional-request and Range
 * rules and hands the open descriptor to the response in place of a body. Every error reply goes
 * through fileError, which strips caching and validator headers and drops any file.
 */
#include "gateway/static_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "core/dates.h"
#include "core/path.h"
#include "core/text.h"
#include "core/url.h"
#include "tools/unique_fd.h"
#include "gateway/byte_range.h"
#include "gateway/content_type.h"
#include "gateway/preconditions.h"

namespace qav::gateway {
namespace {

namespace bhttp = boost::beast::http;

// Last segment of a path, trailing slashes ignored.
std::string_view baseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  std::size_t slash = p.rfind('/');
  // A lone "/" stays "/", and a name without a slash comes back whole. For example, "a/b//" is
  // trimmed to "a/b" and gives "b".
  return slash == std::string_view::npos || p.size() == 1 ? p : p.substr(slash + 1);
}

// Plain-text error reply; caching and validator headers do not belong on it.
void fileError(http::Response& res, unsigned status, std::string_view text) {
  for (auto name : {bhttp::field::cache_control, bhttp::field::content_encoding, bhttp::field::etag,
                    bhttp::field::last_modified}) {
    res.headers.erase(name);
  }
  res.status = status;
  res.headers.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.body.assign(text);
  res.body.push_back('\n');
  // Clearing the file makes the text body the one that is sent.
  res.file.reset();
}

void errnoError(http::Response& res, int err) {
  // ENOTDIR arises when a segment names a file, as in "/app.js/x". Like ENOENT, it means nothing
  // is there.
  if (err == ENOENT || err == ENOTDIR) return fileError(res, 404, "404 page not found");
  if (err == EACCES || err == EPERM) return fileError(res, 403, "403 Forbidden");
  fileError(res, 500, "500 Internal Server Error");
}

// Relative redirect without a body or query.
void moved(http::Response& res, std::string location) {
  res.status = 301;
  res.headers.set(bhttp::field::location, std::move(location));
  res.body.clear();
}

// A 304 carries no body or content headers. Validators set before it, such as Last-Modified, stay.
void notModified(http::Response& res) {
  res.status = 304;
  res.headers.erase(bhttp::field::content_type);
  res.headers.erase(bhttp::field::content_length);
  res.headers.erase(bhttp::field::content_encoding);
  res.body.clear();
}

void setLastModified(http::Response& res, std::time_t modified) {
  // The epoch stands for "unknown" and is not announced.
  if (modified != 0) res.headers.set(bhttp::field::last_modified, formatHttpDate(modified));
}

struct Entry {
  std::string name;
  bool dir;
};

void listDirectory(http::Response& res, const UniqueFd& dirFd, std::time_t modified) {
  // fdopendir takes over the descriptor it is given, while the caller's UniqueFd still owns dirFd.
  // The listing therefore reads through a duplicate.
  UniqueFd own(::dup(dirFd.get()));
  std::unique_ptr<DIR, int (*)(DIR*)> dir(own.valid() ? ::fdopendir(own.get()) : nullptr, ::closedir);
  if (!dir) return fileError(res, 500, "Error reading directory");
  own.release();  // closedir closes it now
  DIR* d = dir.get();
  std::vector<Entry> entries;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) return fileError(res, 500, "Error reading directory");
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    // Some file systems report no type, so fstatat decides. With AT_SYMLINK_NOFOLLOW, a symlink to
    // a directory is listed as a file.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = ::fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({std::string(name), isDir});
  }

  // Sorting by bytes makes the listing independent of readdir's order.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  setLastModified(res, modified);
  res.status = 200;
  res.headers.set(bhttp::field::content_type, "text/html; charset=utf-8");
  std::string& body = res.body;
  body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& e : entries) {
    std::string shown = e.name + (e.dir ? "/" : "");
    // The href is percent-encoded, then HTML-escaped, while the shown name is only escaped. A
    // directory's trailing slash is part of both, so its link resolves inside it.
    std::string href = encodeRelativePath(shown);
    body += "<a href=\"" + htmlEscape(href) + "\">" + htmlEscape(shown) + "</a>\n";
  }
  body += "</pre>\n";
}

void sendFile(http::Response& res, std::string_view method, std::string_view name, UniqueFd fd,
              const struct stat& st, const http::Fields& headers) {
  // Only whole seconds count, matching the resolution of HTTP dates.
  const std::time_t modified = st.st_mtim.tv_sec;
  setLastModified(res, modified);
  Preconditions pre = checkPreconditions(method, headers, modified);
  if (pre.outcome == Preconditions::failed) {
    res.status = 412;
    // A failed precondition answers 412 with no body, and the descriptor closes when fd goes out
    // of scope.
    return;
  }
  if (pre.outcome == Preconditions::notModified) return notModified(res);

  std::string_view type = typeByExtension(name);
  if (type.empty()) {
    // A name with no known extension is typed by sniffing its first 512 bytes. A failed read
    // sniffs an empty buffer.
    char head[512];
    ssize_t n = ::pread(fd.get(), head, sizeof head, 0);
    type = sniffContentType(std::string_view(head, n > 0 ? static_cast<std::size_t>(n) : 0));
  }

  const auto size = static_cast<std::uint64_t>(st.st_size);
  RangeDecision range = decideRange(pre.range, size);
  switch (range.kind) {
    case RangeDecision::invalid:
      return fileError(res, 416, "invalid range");
    case RangeDecision::unsatisfiable:
      res.headers.set(bhttp::field::content_range, "bytes */" + std::to_string(size));
      return fileError(res, 416, "invalid range: failed to overlap");
    case RangeDecision::partial:
      res.status = 206;
      res.headers.set(bhttp::field::content_range, contentRange(range, size));
      break;
    case RangeDecision::whole:
      res.status = 200;
      // A whole reply is still sent as a file body covering every byte, from offset 0 for size
      // bytes.
      range.start = 0;
      range.length = size;
      break;
  }
  res.headers.set(bhttp::field::content_type, type);
  res.headers.set(bhttp::field::accept_ranges, "bytes");
  res.body.clear();
  // The response now owns the descriptor.
  res.file = http::FileBody{fd.release(), range.start, range.length};
}

}  // namespace

void serveStatic(http::Response& res, const std::string& uiDir, std::string_view method,
                 std::string_view path, const http::Fields& headers) {
  // A request for an index page goes to its directory: "/docs/index.html" becomes "./", which
  // resolves to "/docs/".
  if (path.ends_with("/index.html")) return moved(res, "./");
  // A decoded "%00" would cut the name short at the system call.
  if (path.find('\0') != std::string_view::npos) return errnoError(res, ENOENT);

  // Rooted cleaning resolves every ".." (decoded "%2F.." included) at or
  // below "/", so the name cannot leave uiDir.
  std::string clean = cleanPath("/" + std::string(path));
  // clean always starts with "/", so it appends directly to uiDir.
  std::string full = uiDir + clean;
  UniqueFd fd(::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return errnoError(res, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errnoError(res, errno);

  if (S_ISDIR(st.st_mode)) {
    // Redirects are relative to the last segment. A directory requested as "/docs" is sent to
    // "docs/", and a file requested as "/app.js/" is sent to "../app.js", which resolves to
    // "/app.js".
    if (!path.ends_with("/")) return moved(res, std::string(baseName(path)) + "/");
  } else if (path.ends_with("/")) {
    return moved(res, "../" + std::string(baseName(path)));
  }

  std::string_view name = baseName(clean);
  if (S_ISDIR(st.st_mode)) {
    // If index.html cannot be opened or stat'ed, the directory itself stays and is listed.
    UniqueFd index(::openat(fd.get(), "index.html", O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat ist {};
    if (index.valid() && ::fstat(index.get(), &ist) == 0) {
      fd = std::move(index);
      st = ist;
      name = "index.html";
    }
  }
  if (S_ISDIR(st.st_mode)) {
    // A listing has only a date validator, so only If-Modified-Since applies to it.
    if (notModifiedSince(method, headers, st.st_mtim.tv_sec)) return notModified(res);
    return listDirectory(res, fd, st.st_mtim.tv_sec);
  }
  // Only regular files have contents to send; FIFOs and devices would block
  // or never end.
  if (!S_ISREG(st.st_mode)) return errnoError(res, ENOENT);
  sendFile(res, method, name, std::move(fd), st, headers);
}

}  // namespace qav::gateway
