/*
 * Reads start-up settings from the environment: the bearer token from a file or a variable, and a
 * check that a port's text is a signed base-10 integer.
 */
#include "core/config.h"

#include <cstdlib>

#include "core/file.h"
#include "core/text.h"

namespace qav {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

Result<std::string> readToken() {
  std::string token;
  std::string file = env("QAV_AGENT_TOKEN_FILE");
  if (!file.empty()) {
    Result<std::string> content = readWholeFile(file);
    if (!content) return wrap("token file", content.error());
    token = std::string(trimSpace(*content));
  } else {
    token = env("QAV_AGENT_TOKEN");
  }
  if (token.size() < 32) return fail("QAV agent token must be at least 32 bytes", ErrorCode::invalid);
  return token;
}

bool isIntegerText(const std::string& text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // Empty text or a lone sign is rejected.
  if (i == text.size()) return false;
  unsigned long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
    // The bound is 2^63, the magnitude of the most negative 64-bit integer, so that value still
    // passes.
    if (value > 9223372036854775808ull) return false;  // beyond a 64-bit integer
  }
  return true;
}

}  // namespace qav
