#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <boost/container/small_vector.hpp>

#include "json/json.h"
#include "json/utf8.h"
#include "json/writer.h"

namespace qav::json {
namespace detail {

void writeDouble(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  if (x == 0) {
    out += std::signbit(x) ? "-0" : "0";
    return;
  }
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);  // [-]d[.ddd]e(+|-)dd
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits += c;
  const int exp = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  const int k = int(digits.size());
  const double a = std::fabs(x);
  if (a < 1e-6 || a >= 1e21) {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exp));
  } else if (exp >= k - 1) {
    out += digits;
    out.append(exp - k + 1, '0');
  } else if (exp >= 0) {
    out.append(digits, 0, exp + 1);
    out += '.';
    out.append(digits, exp + 1);
  } else {
    out += "0.";
    out.append(-exp - 1, '0');
    out += digits;
  }
}

}  // namespace detail

namespace {

// Bytes that leave a run of plain characters: control characters, the quote,
// the backslash, "<", ">", "&" and every byte of a multi-byte sequence.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> t{};
  for (int b = 0; b < 256; ++b)
    t[b] = b < 0x20 || b >= 0x80 || b == '"' || b == '\\' || b == '<' || b == '>' || b == '&';
  return t;
}();

#if defined(__SSE2__)
// Sixteen bytes at once: true when none needs care. One signed comparison
// catches both the control bytes and every byte of 0x80 and above.
bool plain16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i care = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  for (char c : {'"', '\\', '<', '>', '&'}) care = _mm_or_si128(care, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
  return _mm_movemask_epi8(care) == 0;
}
#endif

}  // namespace

void writeString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Room for the string and what follows it: an exact reservation would make
  // the next few bytes move a long text once more.
  const std::size_t need = out.size() + s.size() + 2;
  if (out.capacity() < need) out.reserve(need + need / 8);
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of characters written as they are go out in one append.
    std::size_t run = i;
    auto special = [&](std::size_t k) { return kSpecial[static_cast<unsigned char>(s[k])]; };
    // Sixteen or eight bytes a step while none of them needs care: long
    // texts (base64 file contents) are mostly plain.
#if defined(__SSE2__)
    while (run + 16 <= s.size() && plain16(s.data() + run)) run += 16;
#endif
    while (run + 8 <= s.size() && !(special(run) | special(run + 1) | special(run + 2) |
                                     special(run + 3) | special(run + 4) | special(run + 5) |
                                     special(run + 6) | special(run + 7))) {
      run += 8;
    }
    while (run < s.size() && !special(run)) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      detail::Rune r = detail::decodeRune(s.substr(i));
      if (r.width == 0) {
        out += detail::kReplacement;
        ++i;
      } else {
        if (r.value == 0x2028) out += "\\u2028";
        else if (r.value == 0x2029) out += "\\u2029";
        else out.append(s.data() + i, r.width);
        i += r.width;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += char(c);
        }
    }
    ++i;
  }
  out += '"';
}

void writeValue(std::string& out, const Value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: out += std::to_string(v.get_int64()); break;
    case boost::json::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case boost::json::kind::double_: detail::writeDouble(out, v.get_double()); break;
    case boost::json::kind::string: {
      const auto& s = v.get_string();
      writeString(out, std::string_view(s.data(), s.size()));
      break;
    }
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const Value& item : v.get_array()) {
        if (!first) out += ',';
        first = false;
        writeValue(out, item);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      // Keys in ascending byte order; std::string_view compares bytes as
      // unsigned, so a prefix sorts first.
      // Small objects (the usual case, e.g. 500 list entries) sort on the stack.
      boost::container::small_vector<const boost::json::key_value_pair*, 8> members;
      members.reserve(v.get_object().size());
      for (const auto& kv : v.get_object()) members.push_back(&kv);
      auto key = [](const boost::json::key_value_pair* kv) {
        return std::string_view(kv->key().data(), kv->key().size());
      };
      auto less = [&](auto* a, auto* b) { return key(a) < key(b); };
      if (!std::is_sorted(members.begin(), members.end(), less)) {
        std::sort(members.begin(), members.end(), less);
      }
      out += '{';
      bool first = true;
      for (const auto* kv : members) {
        if (!first) out += ',';
        first = false;
        writeString(out, key(kv));
        out += ':';
        writeValue(out, kv->value());
      }
      out += '}';
      break;
    }
  }
}

std::string encode(const Value& v) {
  std::string out;
  writeValue(out, v);
  return out;
}

std::string encodeStream(const Value& v) {
  std::string out = encode(v);
  out += '\n';
  return out;
}

}  // namespace qav::json
