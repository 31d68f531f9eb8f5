#include "gateway/byte_range.h"

#include <charconv>

#include "core/text.h"

namespace qav::gateway {
namespace {

// 1*DIGIT only: no sign, no blanks, within 64 bits.
bool number(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && s.front() != '+';
}

}  // namespace

RangeDecision decideRange(std::string_view header, std::uint64_t size) {
  RangeDecision d;
  if (header.empty() || header.find(',') != std::string_view::npos) return d;
  constexpr std::string_view unit = "bytes=";
  if (header.substr(0, unit.size()) != unit) return d;  // unknown unit: ignored

  std::string_view spec = trimOws(header.substr(unit.size()));
  std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return {RangeDecision::invalid};
  std::string_view first = trimOws(spec.substr(0, dash));
  std::string_view last = trimOws(spec.substr(dash + 1));

  std::uint64_t a = 0, b = 0;
  if (first.empty()) {
    // Suffix range: the last b bytes.
    if (!number(last, b)) return {RangeDecision::invalid};
    if (b == 0 || size == 0) {
      return size == 0 ? d : RangeDecision{RangeDecision::unsatisfiable};
    }
    if (b > size) b = size;
    return {RangeDecision::partial, size - b, b};
  }
  if (!number(first, a)) return {RangeDecision::invalid};
  if (!last.empty()) {
    if (!number(last, b) || b < a) return {RangeDecision::invalid};
  }
  if (a >= size) {
    // An empty file has nothing to cut: clients that always send a range
    // get the (empty) whole file instead of a refusal.
    return size == 0 ? d : RangeDecision{RangeDecision::unsatisfiable};
  }
  std::uint64_t end = last.empty() || b >= size ? size - 1 : b;
  return {RangeDecision::partial, a, end - a + 1};
}

std::string contentRange(const RangeDecision& r, std::uint64_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

}  // namespace qav::gateway
