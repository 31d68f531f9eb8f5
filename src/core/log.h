// Log lines on standard error: local "YYYY/MM/DD HH:MM:SS", a blank, the message.
#pragma once

#include <string_view>

namespace qav {

void logLine(std::string_view message);

// Only inside a catch block that goes on after an exception: logs "WHERE: "
// and the exception's text ("unknown exception" when it carries none).
void logCaught(std::string_view where);

// Logs the message and ends the process with status 1.
[[noreturn]] void fatal(std::string_view message);

}  // namespace qav
