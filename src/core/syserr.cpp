/*
 * Turns errno values into Error values: the strerror text with its first letter lowered, and an
 * ErrorCode from a fixed mapping. Both are joined behind the operation name, or behind the
 * operation and path.
 */
#include "core/syserr.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace qav {

std::string errnoText(int err) {
  char buf[128];
  // The GNU form of strerror_r, which returns the text to use; that may be a static string rather
  // than buf.
  const char* s = strerror_r(err, buf, sizeof buf);
  std::string text(s);
  // A capital is lowered only when the next character is not also a capital, so a leading
  // two-capital word stays as it is.
  if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
      !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1])))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

ErrorCode errnoCode(int err) {
  switch (err) {
    // Only a missing name: callers treat notFound as "not there yet".
    case ENOENT:
      return ErrorCode::notFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorCode::denied;
    case EEXIST:
    case ENOTEMPTY:
    case EBUSY:
    case ETXTBSY:
      return ErrorCode::conflict;
    case ENOTDIR:
    case EISDIR:
    case EINVAL:
    case ENAMETOOLONG:
    case ELOOP:
    case EXDEV:
    case EFBIG:
      return ErrorCode::invalid;
    case ENOSPC:
    case EDQUOT:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EAGAIN:
    case EIO:
    case ENXIO:
    case ECONNREFUSED:
    case ETIMEDOUT:
      return ErrorCode::unavailable;
    // Any errno value not listed above counts as internal.
    default:
      return ErrorCode::internal;
  }
}

Error sysError(std::string_view op, int err) {
  std::string m(op);
  m += ": ";
  m += errnoText(err);
  return Error{std::move(m), errnoCode(err)};
}

Error pathError(std::string_view op, std::string_view path, int err) {
  return pathError(op, path, errnoText(err), errnoCode(err));
}

Error pathError(std::string_view op, std::string_view path, std::string_view cause,
                ErrorCode code) {
  std::string m(op);
  m += ' ';
  m += path;
  m += ": ";
  m += cause;
  return Error{std::move(m), code};
}

}  // namespace qav
