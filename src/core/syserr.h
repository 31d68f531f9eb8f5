// Operating-system errors as the system words them: lower-case causes
// ("no such file or directory") behind the operation and the path, with the
// code that the errno value stands for.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace qav {

// The cause text of an errno value, e.g. "permission denied".
std::string errnoText(int err);

// The kind of failure an errno value stands for: ENOENT is notFound, EACCES
// denied, and so on.
ErrorCode errnoCode(int err);

// "op: cause", e.g. "uname: permission denied".
Error sysError(std::string_view op, int err);

// "op path: cause", e.g. "openat sub/f: file exists".
Error pathError(std::string_view op, std::string_view path, int err);

// "op path: " followed by a fixed cause text.
Error pathError(std::string_view op, std::string_view path, std::string_view cause,
                ErrorCode code = ErrorCode::unspecified);

}  // namespace qav
