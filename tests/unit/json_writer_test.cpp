/*
 * Checks the JSON writer by comparing exact output bytes. It covers string escaping, which
 * includes <, & and >, U+2028 and U+2029, and replacing invalid UTF-8 one byte at a time. It also
 * covers double and 64-bit integer formatting, and Value, Object and Array encoding with keys
 * sorted by byte. Records are described by a static jsonFields tuple of field() bindings and are
 * written in declared order, with omitEmpty dropping zero members. Further tests cover Raw texts,
 * Written texts reused inside larger output, and the indented record form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/json.h"

namespace qav::json {
namespace {

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"\u2028x\u2029", R"("\u2028x\u2029")"},
      {"é中😀/'", "\"é中😀/'\""},
      // Each byte outside valid UTF-8 becomes U+FFFD on its own.
      {"a\xff" "b", "\"a\uFFFDb\""},
      {"\xc3", "\"\uFFFD\""},
      {"\xe2\x82" "x", "\"\uFFFD\uFFFDx\""},
      {"\xc0\x80", "\"\uFFFD\uFFFD\""},           // overlong
      {"\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\""},  // surrogate
  };
  for (const auto& c : cases) {
    std::string out;
    writeString(out, c.in);
    // The input is streamed into the failure message so a broken case can be identified.
    EXPECT_EQ(out, c.want) << c.in;
  }
}

// A byte that needs care at every place of a plain text, so that it falls
// in each position of the wide scans and in the tail after them.
TEST(JsonWriter, EscapesAnywhereInALongText) {
  // Each mark is paired with its expected output. 0xff becomes the raw U+FFFD character rather
  // than an escape. 0x7f is expected unchanged, which checks that a byte the writer must leave
  // alone is never escaped at any offset.
  const std::pair<std::string, std::string> marks[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"<", "\\u003c"}, {"&", "\\u0026"},
      {"\x01", "\\u0001"}, {"\xff", "\uFFFD"}, {"\u2028", "\\u2028"}, {"\x7f", "\x7f"},
  };
  for (const auto& [mark, escaped] : marks) {
    // The prefix holds at bytes and the suffix 40 - at bytes, so the total length stays fixed
    // while the mark visits every offset from 0 to 40.
    for (std::size_t at = 0; at <= 40; ++at) {
      const std::string before(at, 'a'), after(40 - at, 'b');
      std::string out;
      writeString(out, before + mark + after);
      EXPECT_EQ(out, "\"" + before + escaped + after + "\"") << at << " " << escaped;
    }
  }
}

// Values from 1e-6 up to below 1e21 are written as plain decimals; outside that range an exponent
// with an explicit sign is used, e.g. 1e21 gives 1e+21. Digits are the shortest that round-trip,
// so 0.1 stays 0.1. Negative zero keeps its sign, and infinity and NaN become null.
TEST(JsonWriter, Numbers) {
  struct Case {
    double in;
    const char* want;
  };
  const Case cases[] = {
      {42.5, "42.5"},
      {1e21, "1e+21"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {0.000001, "0.000001"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      {999999999999999900000.0, "999999999999999900000"},
      {5e-324, "5e-324"},
      {-2.5e300, "-2.5e+300"},
      {0.1, "0.1"},
      {-0.0012, "-0.0012"},
      {0.0, "0"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(Value(c.in)), c.want) << c.want;

  // The integer extremes go through the integer Value constructors so every digit is exact, which
  // a double with a 53-bit mantissa could not carry. The minimum is spelled as
  // -9223372036854775807 - 1 because 9223372036854775808 does not fit in int64 before negation.
  EXPECT_EQ(encode(Value(std::int64_t{-9223372036854775807 - 1})), "-9223372036854775808");
  EXPECT_EQ(encode(Value(std::uint64_t{18446744073709551615u})), "18446744073709551615");
}

TEST(JsonWriter, ValuesSortKeysAndKeepEmptyContainers) {
  Object o;
  o["tools"] = Array{};
  o["filesystemRoots"] = Object{};
  o["dockerActionsEnabled"] = true;
  o["a<"] = nullptr;
  o["ab"] = "x";
  o["a"] = Array{1, "s", false, nullptr};
  o["\xc3\xa9"] = 1;  // byte 0xC3 sorts after ASCII
  // Keys are emitted in byte order, not insertion order. For example, a comes before a< because it
  // is a prefix, and a< comes before ab because < is 0x3C and b is 0x62. Keys are escaped like
  // strings, and empty containers come out as [] and {}.
  EXPECT_EQ(encode(o),
            R"({"a":[1,"s",false,null],"a\u003c":null,"ab":"x","dockerActionsEnabled":true,)"
            R"("filesystemRoots":{},"tools":[],"é":1})");
  // encodeStream appends a line feed after the value.
  EXPECT_EQ(encodeStream(Array{}), "[]\n");
  EXPECT_EQ(encode(Value()), "null");
}

struct Inner {
  std::string name;
  // The jsonFields tuple of field() bindings is how encodeRecord finds the members to write.
  static constexpr auto jsonFields = std::make_tuple(field("name", &Inner::name));
};

struct Everything {
  std::string s;
  bool b = false;
  std::int64_t n = 0;
  Raw raw;
  Value value;
  Inner inner;
  std::vector<std::string> list;
  std::vector<Inner> records;
  // Every member kind is marked omitEmpty, including a nested record, a Raw, a Value and vectors.
  static constexpr auto jsonFields = std::make_tuple(
      field("s", &Everything::s, omitEmpty), field("b", &Everything::b, omitEmpty),
      field("n", &Everything::n, omitEmpty), field("raw", &Everything::raw, omitEmpty),
      field("value", &Everything::value, omitEmpty), field("inner", &Everything::inner, omitEmpty),
      field("list", &Everything::list, omitEmpty), field("records", &Everything::records, omitEmpty));
};

struct Plain {
  std::string s;
  bool b = false;
  std::int64_t n = 0;
  Raw raw;
  Value value;
  std::vector<std::int64_t> list;
  // This holds the same kinds as Everything but without omitEmpty, so zero values must still be
  // written.
  static constexpr auto jsonFields =
      std::make_tuple(field("s", &Plain::s), field("b", &Plain::b), field("n", &Plain::n),
                      field("raw", &Plain::raw), field("value", &Plain::value), field("list", &Plain::list));
};

TEST(JsonWriter, RecordsInDeclaredOrderWithOmitEmpty) {
  // Every omitEmpty member at its zero value is left out; a nested record never is.
  EXPECT_EQ(encodeRecord(Everything{}), R"({"inner":{"name":""}})");
  // Zero values are written as an empty string, false, 0, null for an empty Raw and an empty
  // Value, and [] for an empty vector.
  EXPECT_EQ(encodeRecord(Plain{}), R"({"s":"","b":false,"n":0,"raw":null,"value":null,"list":[]})");

  Everything e;
  e.s = "<s>";
  e.b = true;
  e.n = -7;
  // The Raw text is compacted, but its key order z then a and the spelling 1.50 are kept. The
  // Value on the next line, by contrast, comes out with its keys sorted as a then b.
  e.raw.text = "{ \"z\" : 1.50 , \"a\":[ ] }";
  e.value = Object{{"b", 1}, {"a", Array{}}};
  e.inner.name = "i";
  e.list = {"x", "y"};
  e.records = {Inner{"r"}};
  // Record members appear in declared order, not sorted, and strings inside records are escaped as
  // elsewhere.
  EXPECT_EQ(encodeRecord(e),
            R"({"s":"\u003cs\u003e","b":true,"n":-7,"raw":{"z":1.50,"a":[]},"value":{"a":[],"b":1},)"
            R"("inner":{"name":"i"},"list":["x","y"],"records":[{"name":"r"}]})");
}

// Raw texts that are already compact plain strings or integers go out as
// they are; anything else is read and written again by the rules.
TEST(JsonWriter, RawTextsComeOutCompactByTheRules) {
  struct Case {
    std::string raw;
    std::string want;
  };
  const Case cases[] = {
      {R"("abc")", R"("abc")"},
      {R"("")", R"("")"},
      {"0", "0"},
      {"-12", "-12"},
      {"12345678901234567890123", "12345678901234567890123"},
      {"1.50e3", "1.50e3"},
      {"-0", "-0"},
      {R"("a<b&c>")", R"("a\u003cb\u0026c\u003e")"},
      {R"("a\u0062\/")", R"("ab/")"},
      {"\"\xc3\xa9\xff\"", "\"\xc3\xa9\xef\xbf\xbd\""},
      {" 7 ", "7"},
      {R"( "x")", R"("x")"},
      // Not one JSON value: null.
      {"01", "null"},
      {"-", "null"},
      {"--1", "null"},
      {R"("a"b")", "null"},
      {R"("a)", "null"},
      {"\"", "null"},
      {"", "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    // writeRaw appends to out and is called directly to reach the raw path without a record around
    // it.
    detail::writeRaw(out, c.raw);
    EXPECT_EQ(out, c.want) << c.raw;
  }
}

struct Reply {
  std::string kind;
  Written result;
  Written extra;
  static constexpr auto jsonFields =
      std::make_tuple(field("kind", &Reply::kind), field("result", &Reply::result),
                      field("extra", &Reply::extra, omitEmpty));
};

// A value written once goes into larger texts as it is, and as a JSON string
// with the same bytes the general string writer gives.
TEST(JsonWriter, WrittenTextsAreReusedAsTheyAre) {
  // This string holds every escape kind at once: quote, backslash, HTML-sensitive bytes, U+2028,
  // an invalid byte, a control byte, line feed and tab.
  Object nested{{"q", "say \"hi\" \\ <&> \u2028 \xff \x01\n\t"}, {"n", 2.5}, {"e", Array{}}};
  const Value values[] = {
      Object{{"hostname", "nas"}, {"os", "linux"}, {"uptimeSeconds", 12.25}},
      Array{nested, nullptr, true, "\\\"", Object{}},
      Value("\"\\\"\\\\"),
      Value("x"),
      // Every byte of a wide step needs a backslash.
      Value(std::string(40, '"')),
      Value(std::string(41, '\\')),
      Value(-1e21),
      Value(),
  };
  for (const Value& v : values) {
    // written() encodes once, and its text must match encode() of the same value.
    const Written w = written(v);
    EXPECT_EQ(w.text, encode(v));
    std::string fast = "[";
    // writeAsString quotes the already-written text. Both buffers start with [ so each call is
    // checked to append rather than overwrite, and the two results must agree byte for byte.
    writeAsString(fast, w);
    std::string general = "[";
    writeString(general, w.text);
    EXPECT_EQ(fast, general) << w.text;
    // Inside a record a Written is inserted verbatim, not quoted.
    EXPECT_EQ(encodeRecord(Reply{"k", w, {}}), R"({"kind":"k","result":)" + w.text + "}");
  }
  // A long text, so that every place of a wide step meets a quote.
  std::string longText(200, 'a');
  // Quotes land at offsets 0, 7, and so on up to 196, giving 29 quotes across varied positions.
  for (std::size_t i = 0; i < longText.size(); i += 7) longText[i] = '"';
  const Written w = written(Value(longText));
  std::string fast, general;
  writeAsString(fast, w);
  writeString(general, w.text);
  EXPECT_EQ(fast, general);
  EXPECT_EQ(encodeRecord(Reply{"", Written{"1"}, Written{"[2]"}}), R"({"kind":"","result":1,"extra":[2]})");
}

struct Relay {
  std::string serverUrl;
  std::string deviceId;
  std::string deviceToken;
  static constexpr auto jsonFields =
      std::make_tuple(field("serverUrl", &Relay::serverUrl), field("deviceId", &Relay::deviceId, omitEmpty),
                      field("deviceToken", &Relay::deviceToken, omitEmpty));
};

TEST(JsonWriter, IndentedRecord) {
  // The indented form uses two spaces per level and a colon plus space after keys, with no
  // trailing line feed.
  EXPECT_EQ(encodeRecordIndented(Relay{"http://x:1", "d", ""}),
            "{\n  \"serverUrl\": \"http://x:1\",\n  \"deviceId\": \"d\"\n}");
  EXPECT_EQ(encodeRecordIndented(Relay{"a&b", "", ""}), "{\n  \"serverUrl\": \"a\\u0026b\"\n}");
  Plain p;
  p.list = {1, 2};
  // Array elements also go on their own lines, nested two spaces deeper than their key.
  EXPECT_EQ(encodeRecordIndented(p),
            "{\n  \"s\": \"\",\n  \"b\": false,\n  \"n\": 0,\n  \"raw\": null,\n  \"value\": null,\n"
            "  \"list\": [\n    1,\n    2\n  ]\n}");
}

}  // namespace
}  // namespace qav::json
