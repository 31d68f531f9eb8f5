#include "tools/base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace qav {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> decodeMap() {
  std::array<std::uint8_t, 256> m{};
  for (auto& v : m) v = kInvalid;
  for (int i = 0; i < 64; ++i) m[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return m;
}
constexpr auto kDecode = decodeMap();

bool isNewline(char c) { return c == '\n' || c == '\r'; }

Error corrupt(std::size_t offset) {
  return fail("illegal base64 data at input byte " + std::to_string(offset), ErrorCode::invalid);
}

// Two output characters for every 12 bits of input: half the lookups of a
// character-by-character encoder (files.read encodes up to 1 MiB per call).
constexpr std::array<std::array<char, 2>, 4096> kPairs = [] {
  std::array<std::array<char, 2>, 4096> t{};
  for (int v = 0; v < 4096; ++v) t[v] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
  return t;
}();

}  // namespace

void base64EncodeTo(char* out, std::string_view bytes) {
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  // Six bytes a step from one 64-bit load (the two bytes after them are read
  // but unused, hence the margin): files of a mebibyte are encoded per request.
  for (; i + 8 <= bytes.size(); i += 6) {
    std::uint64_t v;
    std::memcpy(&v, bytes.data() + i, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    std::memcpy(out, kPairs[v >> 52 & 0xFFF].data(), 2);
    std::memcpy(out + 2, kPairs[v >> 40 & 0xFFF].data(), 2);
    std::memcpy(out + 4, kPairs[v >> 28 & 0xFFF].data(), 2);
    std::memcpy(out + 6, kPairs[v >> 16 & 0xFFF].data(), 2);
    out += 8;
  }
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    std::memcpy(out, kPairs[v >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[v & 0xFFF].data(), 2);
    out += 4;
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    *out++ = kAlphabet[v >> 18 & 63];
    *out++ = kAlphabet[v >> 12 & 63];
    *out++ = rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    *out++ = '=';
  }
}

std::string base64Encode(std::string_view bytes) {
  std::string out(base64Length(bytes.size()), '\0');
  base64EncodeTo(out.data(), bytes);
  return out;
}

// Quantum by quantum; where a fault is reported matches the decoders that
// clients compare against (a short final quantum is blamed at its start,
// a missing second "=" at the end of the text).
Result<std::string> base64Decode(std::string_view src) {
  std::string out;
  out.reserve(src.size() / 4 * 3);
  std::size_t si = 0;
  while (si < src.size()) {
    std::uint8_t q[4] = {0, 0, 0, 0};
    std::size_t len = 4;  // sextets in this quantum
    bool trailing = false;
    for (int j = 0; j < 4; ++j) {
      if (si == src.size()) {
        if (j == 0) return out;
        return corrupt(si - static_cast<std::size_t>(j));
      }
      char in = src[si++];
      std::uint8_t v = kDecode[static_cast<unsigned char>(in)];
      if (v != kInvalid) {
        q[j] = v;
        continue;
      }
      if (isNewline(in)) {
        --j;
        continue;
      }
      if (in != '=') return corrupt(si - 1);
      // Padding ends the text: "=" may stand only third or fourth.
      if (j < 2) return corrupt(si - 1);
      if (j == 2) {
        while (si < src.size() && isNewline(src[si])) ++si;
        if (si == src.size()) return corrupt(src.size());
        if (src[si] != '=') return corrupt(si - 1);
        ++si;
      }
      while (si < src.size() && isNewline(src[si])) ++si;
      if (si < src.size()) trailing = true;
      len = static_cast<std::size_t>(j);
      break;
    }
    std::uint32_t v = std::uint32_t{q[0]} << 18 | std::uint32_t{q[1]} << 12 | std::uint32_t{q[2]} << 6 | q[3];
    out += static_cast<char>(v >> 16 & 0xff);
    if (len >= 3) out += static_cast<char>(v >> 8 & 0xff);
    if (len >= 4) out += static_cast<char>(v & 0xff);
    if (trailing) return corrupt(si);
  }
  return out;
}

}  // namespace qav
