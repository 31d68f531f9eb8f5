// Reading the end of a log file (the audit log, the service log).
#pragma once

#include "core/result.h"

namespace qav {

inline constexpr std::size_t kLogWindow = 256 * 1024;

// True for the error readLastLines gives when the file does not exist, so a
// caller can treat a log not yet written as empty.
bool isNotFound(const Error& e);

}  // namespace qav
