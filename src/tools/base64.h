// Standard base64 (RFC 4648 alphabet with "=" padding).
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace qav {

std::string base64Encode(std::string_view bytes);

// The encoded length of `n` bytes, and the encoding written to `out`, which
// must hold that many characters.
constexpr std::size_t base64Length(std::size_t n) { return (n + 2) / 3 * 4; }
void base64EncodeTo(char* out, std::string_view bytes);

// Carriage returns and line feeds are skipped wherever they stand. Any other
// fault gives "illegal base64 data at input byte N", N the zero-based offset
// into `text` at which the fault is detected.
Result<std::string> base64Decode(std::string_view text);

}  // namespace qav
