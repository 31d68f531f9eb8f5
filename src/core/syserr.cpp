#include "core/syserr.h"

#include <cctype>
#include <cstring>

namespace qav {

std::string errnoText(int err) {
  char buf[128];
  const char* s = strerror_r(err, buf, sizeof buf);
  std::string text(s);
  if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
      !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1])))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error pathError(std::string_view op, std::string_view path, int err) {
  return pathError(op, path, errnoText(err));
}

Error pathError(std::string_view op, std::string_view path, std::string_view cause) {
  std::string m(op);
  m += ' ';
  m += path;
  m += ": ";
  m += cause;
  return Error{std::move(m)};
}

}  // namespace qav
