// Configuration from the environment, read once at start.
#pragma once

#include <string>

#include "core/result.h"

namespace qav {

// The value of an environment variable; unset and empty are the same.
std::string env(const char* name);

// The bearer token: the trimmed content of QAV_AGENT_TOKEN_FILE when set,
// else QAV_AGENT_TOKEN unchanged; at least 32 bytes.
Result<std::string> readToken();

// The text of a port: a base-10 integer with an optional sign.
bool isIntegerText(const std::string& text);

}  // namespace qav
