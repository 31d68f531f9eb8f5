// The JSON reader, record binding and writer: whatever reads must write a
// text that reads back to the same value and writes the same text again.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "json/json.h"
#include "json/text.h"
#include "json/writer.h"

namespace {

using namespace qav;

struct Inner {
  std::string s;
  std::int64_t n = 0;
  bool b = false;
  static constexpr auto jsonFields =
      std::make_tuple(json::field("s", &Inner::s), json::field("n", &Inner::n, json::omitEmpty),
                      json::field("b", &Inner::b, json::omitEmpty));
};

struct Rec {
  std::string str;
  bool flag = false;
  std::int64_t num = 0;
  json::Raw raw;
  json::Value any;
  Inner inner;
  std::vector<Inner> list;
  std::vector<std::string> names;
  std::string other;
  static constexpr auto jsonFields = std::make_tuple(
      json::field("str", &Rec::str), json::field("flag", &Rec::flag),
      json::field("num", &Rec::num), json::field("raw", &Rec::raw, json::omitEmpty),
      json::field("any", &Rec::any), json::field("inner", &Rec::inner),
      json::field("list", &Rec::list, json::omitEmpty), json::field("names", &Rec::names),
      json::field("STR", &Rec::other, json::omitEmpty));
};

// The body of a local API call, read with unknown keys refused.
struct Execute {
  std::string tool;
  json::Raw args;
  static constexpr auto jsonFields =
      std::make_tuple(json::field("tool", &Execute::tool), json::field("args", &Execute::args));
};

bool validUtf8(std::string_view s) {
  while (!s.empty()) {
    auto r = json::detail::decodeRune(s);
    if (r.width == 0) return false;
    s.remove_prefix(r.width);
  }
  return true;
}

void valueRoundTrip(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return;
  const std::string once = json::encode(*v);
  FUZZ_CHECK(validUtf8(once));
  FUZZ_CHECK(json::encodeStream(*v) == once + "\n");
  auto back = json::parse(once);
  FUZZ_CHECK(back);
  FUZZ_CHECK(*back == *v);
  FUZZ_CHECK(json::encode(*back) == once);
  // The writer's own text as a JSON string: the quick way gives the bytes
  // of the general one.
  std::string quick, general;
  json::writeAsString(quick, json::written(*v));
  json::writeString(general, once);
  FUZZ_CHECK(quick == general);
}

void recordRoundTrip(std::string_view text) {
  Rec rec;
  if (!json::decode(text, rec)) return;
  const std::string once = json::encodeRecord(rec);
  FUZZ_CHECK(validUtf8(once));
  Rec again;
  FUZZ_CHECK(json::decode(once, again, json::Unknown::refuse));
  FUZZ_CHECK(json::encodeRecord(again) == once);
  // The writer uses the declared keys, so exact matching reads it back alike.
  Rec exact;
  FUZZ_CHECK(json::decode(once, exact, json::Unknown::refuse, json::Keys::exact));
  FUZZ_CHECK(json::encodeRecord(exact) == once);
  // Both forms read back alike. A raw member passes its text through, so a
  // number beyond float64 in it makes the generic reader refuse both.
  auto indented = json::parse(json::encodeRecordIndented(rec));
  auto compact = json::parse(once);
  FUZZ_CHECK(bool(indented) == bool(compact));
  if (compact) FUZZ_CHECK(*indented == *compact);
}

void stream(std::string_view text, bool overflow) {
  json::Stream s(text, overflow ? "http: request body too large" : "");
  for (int i = 0; i < 64; ++i) {
    json::Value v;
    if (!s.next(v)) break;
  }
  (void)s.atCleanEnd();

  json::Stream body(text);
  Execute call;
  if (body.next(call, json::Unknown::refuse)) {
    (void)body.atCleanEnd();
    Inner args;
    (void)json::decode(call.args.text, args);
  }
}

// Any bytes as a string: valid UTF-8 out, the same string back in.
void stringRoundTrip(std::string_view bytes) {
  std::string quoted;
  json::writeString(quoted, bytes);
  FUZZ_CHECK(validUtf8(quoted));
  auto v = json::parse(quoted);
  FUZZ_CHECK(v && v->is_string());
  FUZZ_CHECK(std::string_view(v->as_string()) == json::detail::toValidUtf8(bytes));
}

// The first eight bytes as a double: the shortest form reads back exactly.
void numberRoundTrip(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(double)) return;
  double x;
  std::memcpy(&x, data, sizeof x);
  if (!std::isfinite(x)) return;
  std::string out;
  json::detail::writeDouble(out, x);
  auto v = json::parse(out);
  FUZZ_CHECK(v && v->is_double());
  FUZZ_CHECK(v->as_double() == x);
  FUZZ_CHECK(out.find('E') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  valueRoundTrip(text);
  recordRoundTrip(text);
  stream(text, size % 2 == 1);
  stringRoundTrip(text);
  numberRoundTrip(data, size);
  return 0;
}
