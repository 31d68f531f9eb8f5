// Whole files: reading one, and replacing one so that a crash or power cut
// leaves either the old content or the new.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace qav {

// The whole content of the file. Errors as "open PATH: cause" and
// "read PATH: cause" with the errno's code (a missing file is notFound).
Result<std::string> readWholeFile(const std::string& path);

// Replaces `path` with `data` through the sibling PATH.tmp: created with mode
// 0600 (and set to it when it existed), never through a symbolic link,
// written, flushed to disk, then renamed over `path`; the directory is
// flushed afterwards so that the rename survives a power cut too. When the
// write fails the temporary file may remain; when the rename fails it is
// removed and `path` stays as it was.
Status replaceFile(const std::string& path, std::string_view data);

}  // namespace qav
