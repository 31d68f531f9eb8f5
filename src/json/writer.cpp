#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <boost/container/small_vector.hpp>

#include "json/parser.h"
#include "json/text.h"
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
  char sci[40];
  const auto res = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
  // [-]d[.ddd]e(+|-)dd: the digits D, k of them, and the exponent e.
  const char* p = sci;
  char buf[48];
  char* o = buf;
  if (*p == '-') *o++ = *p++;
  char digits[24];
  int k = 0;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits[k++] = *p;
  ++p;
  if (*p == '+') ++p;
  int exp = 0;
  std::from_chars(p, res.ptr, exp);
  const double a = std::fabs(x);
  if (a < 1e-6 || a >= 1e21) {
    *o++ = digits[0];
    if (k > 1) {
      *o++ = '.';
      o = std::copy(digits + 1, digits + k, o);
    }
    *o++ = 'e';
    *o++ = exp < 0 ? '-' : '+';
    o = std::to_chars(o, buf + sizeof buf, std::abs(exp)).ptr;
  } else if (exp >= k - 1) {
    o = std::copy(digits, digits + k, o);
    o = std::fill_n(o, exp - k + 1, '0');
  } else if (exp >= 0) {
    o = std::copy(digits, digits + exp + 1, o);
    *o++ = '.';
    o = std::copy(digits + exp + 1, digits + k, o);
  } else {
    *o++ = '0';
    *o++ = '.';
    o = std::fill_n(o, -exp - 1, '0');
    o = std::copy(digits, digits + k, o);
  }
  out.append(buf, o);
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
    // As numbers, so that eight tests combine with | and one branch.
    auto special = [&](std::size_t k) -> unsigned {
      return kSpecial[static_cast<unsigned char>(s[k])];
    };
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

Written written(const Value& v) {
  Written w;
  w.text.reserve(256);  // most results fit: no regrowth while writing
  writeValue(w.text, v);
  return w;
}

void writeAsString(std::string& out, const Written& json) {
  const std::string_view s = json.text;
  // Room for every byte escaped, and for the wide steps' stores running up
  // to sixteen bytes past the last byte they place.
  const std::size_t start = out.size();
  out.resize(start + 2 * s.size() + 2 + 16);
  char* p = out.data() + start;
  *p++ = '"';
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes a step, stored whole; each quote or backslash among them
  // gets its backslash, and the step's bytes from it on are stored again one
  // place further, from a copy of the step (so no load reads past the text).
  alignas(16) char step[32] = {};
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    unsigned care = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    if (care != 0) _mm_store_si128(reinterpret_cast<__m128i*>(step), v);
    for (; care != 0; care &= care - 1) {
      const unsigned at = __builtin_ctz(care);
      p[at] = '\\';
      ++p;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + at),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(step + at)));
    }
    p += 16;
  }
#endif
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"' || c == '\\') *p++ = '\\';
    *p++ = c;
  }
  *p++ = '"';
  out.resize(p - out.data());
}

std::string encodeStream(const Value& v) {
  std::string out = encode(v);
  out += '\n';
  return out;
}


namespace detail {
namespace {

using Kind = TypeOps::Kind;

void writeMember(std::string& out, const TypeOps& t, const void* p) {
  switch (t.kind) {
    case Kind::string: writeString(out, *static_cast<const std::string*>(p)); return;
    case Kind::boolean: out += *static_cast<const bool*>(p) ? "true" : "false"; return;
    case Kind::int64: {
      char buf[24];
      const auto res = std::to_chars(buf, buf + sizeof buf, *static_cast<const std::int64_t*>(p));
      out.append(buf, res.ptr);
      return;
    }
    case Kind::raw: writeRaw(out, static_cast<const Raw*>(p)->text); return;
    case Kind::written: out += static_cast<const Written*>(p)->text; return;
    case Kind::value: writeValue(out, *static_cast<const Value*>(p)); return;
    case Kind::record: writeRecord(out, t.record(), p); return;
    case Kind::list: {
      out += '[';
      const TypeOps& e = t.element();
      for (std::size_t i = 0, n = t.size(p); i < n; ++i) {
        if (i) out += ',';
        writeMember(out, e, t.at(p, i));
      }
      out += ']';
      return;
    }
  }
}

// A nested record is never left out.
bool isEmptyMember(const TypeOps& t, const void* p) {
  switch (t.kind) {
    case Kind::string: return static_cast<const std::string*>(p)->empty();
    case Kind::boolean: return !*static_cast<const bool*>(p);
    case Kind::int64: return *static_cast<const std::int64_t*>(p) == 0;
    case Kind::raw: return static_cast<const Raw*>(p)->empty();
    case Kind::written: return static_cast<const Written*>(p)->empty();
    case Kind::value: return static_cast<const Value*>(p)->is_null();
    case Kind::record: return false;
    case Kind::list: return t.size(p) == 0;
  }
  return false;
}

// Writes a JSON text again as the parser reads it: strings by the output
// rules, numbers as their literals, members in their order; compact, or
// indented by two spaces a level.
class Reformat {
 public:
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  Reformat(std::string& out, bool indented) : out_(out), indented_(indented) {}

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_object_begin(boost::json::error_code&) { return open('{'); }
  bool on_object_end(std::size_t n, boost::json::error_code&) { return close(n, '}'); }
  bool on_array_begin(boost::json::error_code&) { return open('['); }
  bool on_array_end(std::size_t n, boost::json::error_code&) { return close(n, ']'); }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    item();
    text_.append(s.data(), s.size());
    writeString(out_, text_);
    text_.clear();
    out_ += indented_ ? ": " : ":";
    afterKey_ = true;
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    item();
    text_.append(s.data(), s.size());
    writeString(out_, text_);
    text_.clear();
    return true;
  }
  bool on_number_part(boost::json::string_view s, boost::json::error_code&) {
    if (!inNumber_) item();
    inNumber_ = true;
    out_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t, boost::json::string_view s, boost::json::error_code&) { return number(s); }
  bool on_uint64(std::uint64_t, boost::json::string_view s, boost::json::error_code&) { return number(s); }
  bool on_double(double, boost::json::string_view s, boost::json::error_code&) { return number(s); }
  bool on_bool(bool v, boost::json::error_code&) {
    item();
    out_ += v ? "true" : "false";
    return true;
  }
  bool on_null(boost::json::error_code&) {
    item();
    out_ += "null";
    return true;
  }

 private:
  void newline(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * 2, ' ');
  }

  // Before each value or key: the comma and, indented, the line break.
  void item() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    if (depth_ == 0) return;
    if (!first_[depth_]) out_ += ',';
    first_[depth_] = false;
    if (indented_) newline(depth_);
  }

  bool open(char c) {
    item();
    out_ += c;
    first_[++depth_] = true;
    return true;
  }

  bool close(std::size_t n, char c) {
    --depth_;
    if (indented_ && n > 0) newline(depth_);
    out_ += c;
    return true;
  }

  bool number(boost::json::string_view s) {
    if (!inNumber_) item();
    inNumber_ = false;
    out_.append(s.data(), s.size());
    return true;
  }

  std::string& out_;
  bool indented_;
  std::size_t depth_ = 0;
  std::array<bool, kMaxDepth + 2> first_{};
  bool afterKey_ = false;
  bool inNumber_ = false;
  std::string text_;
};

// A string of plain characters or an integer literal: text that reads
// and writes back as itself (the usual JSON-RPC id), so no parser is needed.
bool compactScalar(std::string_view t) {
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    return std::none_of(t.begin() + 1, t.end() - 1,
                        [](char c) { return kSpecial[static_cast<unsigned char>(c)]; });
  }
  if (!t.empty() && t.front() == '-') t.remove_prefix(1);
  if (t.empty() || (t.front() == '0' && t.size() > 1)) return false;
  return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool reformat(std::string& out, std::string_view text, bool indented) {
  const std::size_t start = skipSpace(text, 0);
  if (start == text.size()) return false;
  boost::json::basic_parser<Reformat> p(parseOptions(), out, indented);
  std::size_t end = 0;
  return bool(runParser(p, text, start, false, {}, end));
}

}  // namespace

void writeRaw(std::string& out, std::string_view text) {
  if (compactScalar(text)) {
    out += text;
    return;
  }
  const std::size_t mark = out.size();
  if (!reformat(out, text, false)) {
    out.resize(mark);
    out += "null";
  }
}

std::string indent(std::string_view compact) {
  std::string out;
  if (!reformat(out, compact, true)) return std::string(compact);
  return out;
}

void writeRecord(std::string& out, const RecordOps& ops, const void* rec) {
  out += '{';
  bool first = true;
  for (std::size_t i = 0; i < ops.count; ++i) {
    const FieldOps& f = ops.fields[i];
    const void* member = f.member(const_cast<void*>(rec));
    if (f.omitEmpty && isEmptyMember(*f.type, member)) continue;
    if (!first) out += ',';
    first = false;
    if (!f.head.empty()) {
      out += f.head;
    } else {
      writeString(out, f.key);
      out += ':';
    }
    writeMember(out, *f.type, member);
  }
  out += '}';
}

}  // namespace detail

}  // namespace qav::json
