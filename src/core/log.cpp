/*
 * Writes time-stamped lines to standard error with raw write calls. Exception messages and fatal
 * exits are built on top of that.
 */
#include "core/log.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>

namespace qav {

void logLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp, n);
  line.append(message);
  line.push_back('\n');
  // One write per line so that lines of concurrent tasks never interleave.
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t w = ::write(STDERR_FILENO, p, left);
    // A failed or zero-length write drops the rest of the line instead of retrying.
    if (w <= 0) break;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

void logCaught(std::string_view where) {
  std::string line(where);
  line += ": ";
  try {
    // Rethrowing the exception being handled lets the catch clauses read its type.
    throw;
  } catch (const std::exception& e) {
    line += e.what();
  } catch (...) {
    line += "unknown exception";
  }
  logLine(line);
}

void fatal(std::string_view message) {
  logLine(message);
  // _Exit runs no destructors or atexit handlers; the line is already out, since logLine bypasses
  // stdio.
  std::_Exit(1);
}

}  // namespace qav
