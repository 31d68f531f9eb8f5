// Reading the end of a log file (the audit log, the service log) with
// readLastLines (tools/server.h). A missing file fails with
// ErrorCode::notFound, so that a caller can treat a log not yet written as
// empty.
#pragma once

#include "core/result.h"

namespace qav {

// How much of the file's end is read at the most.
inline constexpr std::size_t kLogWindow = 256 * 1024;

}  // namespace qav
