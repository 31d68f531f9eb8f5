/*
 * Exercises the JSON reader through its entry points: parse for generic values, decode into
 * records described by jsonFields tuples, Stream for reading several values from one text, and
 * decodeArgs and requireEOF for tool arguments. Record keys bind to members by case folding by
 * default, or exactly under Keys::exact, and unknown keys are either skipped or refused. Raw
 * members keep the exact source text of their value. Error texts are fixed as exact strings, and
 * syntax errors take precedence over binding errors because the whole value is read even after
 * binding fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/args.h"
#include "json/json.h"

namespace qav::json {
namespace {

// A record with a string, a signed 64-bit integer and a bool, used for the binding and type-error
// cases.
struct Args {
  std::string path;
  std::int64_t maxBytes = 0;
  bool overwrite = false;
  static constexpr auto jsonFields =
      std::make_tuple(field("path", &Args::path), field("maxBytes", &Args::maxBytes, omitEmpty),
                      field("overwrite", &Args::overwrite, omitEmpty));
};

// Raw args holds the unparsed text of the args value, and stays empty when args is absent.
struct Request {
  std::string tool;
  Raw args;
  static constexpr auto jsonFields =
      std::make_tuple(field("tool", &Request::tool), field("args", &Request::args));
};

// Covers a nested record, a list of records, a list of strings and a generic Value in one record.
struct Nested {
  Args inner;
  std::vector<Args> many;
  std::vector<std::string> names;
  Value data;
  static constexpr auto jsonFields =
      std::make_tuple(field("inner", &Nested::inner), field("many", &Nested::many),
                      field("names", &Nested::names), field("data", &Nested::data));
};

// Two members equal under case folding: the first declared wins.
struct Folded {
  std::string lower;
  std::string upper;
  static constexpr auto jsonFields =
      std::make_tuple(field("name", &Folded::lower), field("NAME", &Folded::upper));
};

// Collapses a Status into "ok" or its message, so each case compares a single string.
std::string error(const Status& s) { return s ? "ok" : s.message(); }

TEST(JsonReader, ParseGenericValues) {
  // The value 2^64 is beyond int64 range yet parses, because generic numbers are held as doubles.
  auto v = parse(R"( {"a":[1,2.5,-0,true,null,"x"],"b":{},"a":"dup","n":18446744073709551616} )");
  ASSERT_TRUE(v) << v.message();
  const Object& o = v->as_object();
  EXPECT_EQ(o.at("a"), Value("dup"));  // the last duplicate wins
  EXPECT_TRUE(o.at("b").as_object().empty());
  // Every number is a double.
  EXPECT_TRUE(o.at("n").is_double());
  EXPECT_EQ(o.at("n").as_double(), 18446744073709551616.0);
  auto arr = parse("[1,2.5]");
  ASSERT_TRUE(arr);
  EXPECT_TRUE(arr->as_array()[0].is_double());
  // Encoding writes the shortest form that reads back the same value, gives an exponent an
  // explicit sign, and keeps the sign of negative zero.
  EXPECT_EQ(encode(*parse("[0.1,1e21,-0]")), "[0.1,1e+21,-0]");
}

TEST(JsonReader, ParseErrors) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Empty or whitespace-only input reports EOF, while input cut off inside a value reports
  // unexpected EOF; the depth limit lets 64 nested arrays through and refuses 65.
  const Case cases[] = {
      {"", "EOF"},
      {" \n\t\r ", "EOF"},
      {"{\"a\":1", "unexpected EOF"},
      {"[1,", "unexpected EOF"},
      {"\"abc", "unexpected EOF"},
      {"tru", "unexpected EOF"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"{}{}", "invalid character '{' after top-level value"},
      {"[1,]", "invalid character ']' at offset 3"},
      {"{'a':1}", "invalid character '\\'' at offset 1"},
      {"[1e400]", "json: number 1e400 out of range"},
      {"-1e400", "json: number -1e400 out of range"},
      {std::string(65, '[') + std::string(65, ']'), "exceeded max depth"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.in);
    ASSERT_FALSE(v) << c.in;
    EXPECT_EQ(v.message(), c.want) << c.in;
  }
  EXPECT_TRUE(parse(std::string(64, '[') + std::string(64, ']')));
  EXPECT_TRUE(parse("1e-400"));  // underflow reads as zero
  // Far too deep input fails cleanly instead of exhausting the stack.
  EXPECT_EQ(parse(std::string(100000, '[')).message(), "exceeded max depth");
}

TEST(JsonReader, InvalidUtf8BecomesReplacement) {
  // In the value, the lone two-byte lead byte before the escaped quote becomes one replacement,
  // while the encoded surrogate after "b" becomes three, one per byte.
  auto v = parse("{\"k\xff\":\"a\xc3\\\" b\xed\xa0\x80\", \"z\":\"\xc3\"}");
  ASSERT_TRUE(v) << v.message();
  const Object& o = v->as_object();
  ASSERT_TRUE(o.contains("k\uFFFD"));
  EXPECT_EQ(o.at("k\uFFFD"), Value("a\uFFFD\" b\uFFFD\uFFFD\uFFFD"));
  EXPECT_EQ(o.at("z"), Value("\uFFFD"));
}

TEST(JsonReader, SurrogateEscapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  // A valid high-low pair joins into one code point; any unpaired half becomes U+FFFD without
  // swallowing the character that follows it.
  const Case cases[] = {
      {R"("\ud83d\ude00")", "\U0001F600"},
      {R"("\ud83d")", "\uFFFD"},
      {R"("\ude00\ud83d")", "\uFFFD\uFFFD"},
      {R"("\ud83dx\u0041")", "\uFFFDxA"},
      {R"("\\ud83d")", "\\ud83d"},  // an escaped backslash, then plain text
  };
  for (const auto& c : cases) {
    auto v = parse(c.in);
    ASSERT_TRUE(v) << c.in << ": " << v.message();
    EXPECT_EQ(v->as_string(), c.want) << c.in;
  }
  Request r;
  // A lone low surrogate is replaced in the decoded tool string but left as written in the raw
  // args text.
  ASSERT_TRUE(decode(R"({"tool":"\udc00","args":["\udc00"]})", r));
  EXPECT_EQ(r.tool, "\uFFFD");
  EXPECT_EQ(r.args.text, R"(["\udc00"])");
}

TEST(JsonReader, DecodeRecord) {
  Args a;
  a.path = "keep";
  // Keys match members regardless of letter case, an unknown key such as extra is skipped along
  // with its nested content, and the earlier "keep" path is overwritten.
  ASSERT_TRUE(decode(R"({"PATH":"/x","maxbytes":12,"extra":[1,{"y":2}],"Overwrite":true})", a));
  EXPECT_EQ(a.path, "/x");
  EXPECT_EQ(a.maxBytes, 12);
  EXPECT_TRUE(a.overwrite);

  // Null leaves members and records unchanged; duplicates are read in turn.
  ASSERT_TRUE(decode(R"({"path":null,"maxBytes":null,"overwrite":null,"maxBytes":3,"maxBytes":4})", a));
  EXPECT_EQ(a.path, "/x");
  EXPECT_EQ(a.maxBytes, 4);
  EXPECT_TRUE(a.overwrite);
  ASSERT_TRUE(decode(" null ", a));
  EXPECT_EQ(a.path, "/x");

  Folded f;
  // Name has no exact member and goes to the first declared folded match, lower; NAME matches
  // upper exactly, and that exact match is preferred over folding, so lower keeps "a".
  ASSERT_TRUE(decode(R"({"Name":"a","NAME":"b"})", f));
  EXPECT_EQ(f.lower, "a");
  EXPECT_EQ(f.upper, "b");
}

struct Greek {
  std::string v;
  // The key ends in a final sigma, so folding must equate it with a capital sigma and map accented
  // capitals to their lower forms.
  static constexpr auto jsonFields = std::make_tuple(field("σκύλος", &Greek::v));
};
struct Kelvin {
  std::string v;
  // The lone key kb lets the Kelvin sign U+212A stand in for k under folding.
  static constexpr auto jsonFields = std::make_tuple(field("kb", &Kelvin::v));
};

TEST(JsonReader, CaseFoldingBeyondAscii) {
  Greek g;
  ASSERT_TRUE(decode(R"({"ΣΚΎΛΟς":"dog"})", g));
  EXPECT_EQ(g.v, "dog");
  Kelvin k;
  ASSERT_TRUE(decode("{\"\u212AB\":\"kelvin\"}", k));
  EXPECT_EQ(k.v, "kelvin");
  // "-" and "_" are ordinary characters; a dotless i is not an i.
  ASSERT_TRUE(decode("{\"k-b\":\"x\",\"k_b\":\"y\",\"\xc4\xb1\":\"z\"}", k));
  EXPECT_EQ(k.v, "kelvin");
}

TEST(JsonReader, DecodeErrors) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Integers must be written without a fraction or exponent and must fit int64: 1e3 is refused
  // although its value is whole, and 2^63 is one past the maximum, whereas -2^63 is accepted
  // below.
  const Case cases[] = {
      {R"({"maxBytes":"1"})", "json: cannot unmarshal string into field maxBytes of type int64"},
      {R"({"maxBytes":1.5})", "json: cannot unmarshal number 1.5 into field maxBytes of type int64"},
      {R"({"maxBytes":1e3})", "json: cannot unmarshal number 1e3 into field maxBytes of type int64"},
      {R"({"maxBytes":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field maxBytes of type int64"},
      {R"({"path":{}})", "json: cannot unmarshal object into field path of type string"},
      {R"({"overwrite":0})", "json: cannot unmarshal number 0 into field overwrite of type bool"},
      {"[]", "json: cannot unmarshal array into value of type object"},
      {"", "EOF"},
      {R"({"path":"x")", "unexpected EOF"},
  };
  for (const auto& c : cases) {
    Args a;
    EXPECT_EQ(error(decode(c.in, a)), c.want) << c.in;
  }
  Args a;
  ASSERT_TRUE(decode(R"({"maxBytes":-9223372036854775808})", a));
  EXPECT_EQ(a.maxBytes, INT64_MIN);

  Nested n;
  // Errors inside nested records and lists name the innermost member; a number out of range inside
  // a generic Value reports the range, not the type.
  EXPECT_EQ(error(decode(R"({"many":{}})", n)), "json: cannot unmarshal object into field many of type array");
  EXPECT_EQ(error(decode(R"({"inner":[]})", n)), "json: cannot unmarshal array into field inner of type object");
  EXPECT_EQ(error(decode(R"({"many":[{"maxBytes":true}]})", n)),
            "json: cannot unmarshal bool into field maxBytes of type int64");
  EXPECT_EQ(error(decode(R"({"data":[1e999]})", n)), "json: number 1e999 out of range");
}

TEST(JsonReader, UnknownFieldsRefused) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The unknown key is quoted in the message with its quotes and backslashes escaped, control
  // characters written as \n or \x01, é kept, and U+2028 written as an escape.
  const Case cases[] = {
      {R"({"tool":"x","extra":1})", R"(json: unknown field "extra")"},
      {R"({"a\"b\\c":1})", R"(json: unknown field "a\"b\\c")"},
      {R"({"\n\u0001é\u2028":1})", R"(json: unknown field "\n\x01é\u2028")"},
  };
  for (const auto& c : cases) {
    Request r;
    EXPECT_EQ(error(decode(c.in, r, Unknown::refuse)), c.want) << c.in;
  }
  Request r;
  // Case folding still applies under refuse: TOOL binds to tool, so it is not unknown.
  EXPECT_TRUE(decode(R"({"TOOL":"t"})", r, Unknown::refuse));
  EXPECT_EQ(r.tool, "t");
}

TEST(JsonReader, RawMembersKeepExactText) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Whitespace inside the value is kept but whitespace around it is not; null stays as text,
  // number spellings such as 2.50 and -1.0E+2 are not normalized, invalid bytes are kept, and an
  // absent member leaves the text empty.
  const Case cases[] = {
      {R"({"args": { "b" : [1, 2.50, "x\"]"] ,"a":{}} ,"tool":"t"})", R"({ "b" : [1, 2.50, "x\"]"] ,"a":{}})"},
      {R"({"args":null})", "null"},
      {R"({"args":-1.0E+2})", "-1.0E+2"},
      {"{\"args\":\"\\u00e9\xff\"}", "\"\\u00e9\xff\""},
      {R"({"tool":"t"})", ""},
  };
  for (const auto& c : cases) {
    Request r;
    ASSERT_TRUE(decode(c.in, r)) << c.in;
    EXPECT_EQ(r.args.text, c.want) << c.in;
  }
}

TEST(JsonReader, ListsAndGenericMembers) {
  Nested n;
  n.names = {"old"};
  n.data = "old";
  ASSERT_TRUE(decode(R"({"names":["a",null,"b"],"many":[{"path":"p"},null],"data":{"k":[1]}})", n));
  // Lists are replaced, not appended to; a null element still takes a slot, so names gets an empty
  // string and many has two entries.
  EXPECT_EQ(n.names, (std::vector<std::string>{"a", "", "b"}));
  ASSERT_EQ(n.many.size(), 2u);
  EXPECT_EQ(n.many[0].path, "p");
  EXPECT_EQ(encode(n.data), R"({"k":[1]})");
  // Null makes lists and generic values absent.
  ASSERT_TRUE(decode(R"({"names":null,"data":null})", n));
  EXPECT_TRUE(n.names.empty());
  EXPECT_TRUE(n.data.is_null());
}

TEST(JsonStream, ReadsValuesInTurn) {
  // Values separated by whitespace, or by nothing at all, are read in turn; "1.5-2" splits because
  // a number ends where its grammar does.
  Stream s(" {\"tool\":\"a\"}\n{\"tool\":\"b\"} 7 1.5-2 truex");
  Request r;
  ASSERT_TRUE(s.next(r));
  EXPECT_EQ(r.tool, "a");
  // The end is not clean because more values follow.
  EXPECT_FALSE(s.atCleanEnd());
  ASSERT_TRUE(s.next(r));
  EXPECT_EQ(r.tool, "b");
  Value v;
  ASSERT_TRUE(s.next(v));
  EXPECT_EQ(v, Value(7.0));
  ASSERT_TRUE(s.next(v));
  EXPECT_EQ(v, Value(1.5));
  ASSERT_TRUE(s.next(v));
  EXPECT_EQ(v, Value(-2.0));
  ASSERT_TRUE(s.next(v));
  EXPECT_EQ(v, Value(true));
  // "truex" yields true first, and the leftover x then fails on the next read.
  EXPECT_EQ(error(s.next(v)), "invalid character 'x' looking for beginning of value");
  EXPECT_FALSE(s.atCleanEnd());
}

TEST(JsonStream, EndsAndOverflow) {
  struct Case {
    std::string data;
    std::string overflow;
    std::string first;   // result of the first read
    bool cleanEnd;       // after a successful first read
  };
  // A non-empty overflow text marks data that was cut short. A value that closes within the data
  // still reads, but the end is never clean. A value that might continue, such as 12 or an open
  // object, fails with the overflow text. A syntax error already present is reported instead.
  const Case cases[] = {
      {"", "", "EOF", false},
      {" \n ", "", "EOF", false},
      {"{\"a\":1}  \n", "", "ok", true},
      {"12", "", "ok", true},
      {"{\"a\":1}", "body too large", "ok", false},
      {"{\"a\":1}  ", "body too large", "ok", false},
      {"{\"a\":", "", "unexpected EOF", false},
      {"{\"a\":", "body too large", "body too large", false},
      {"12", "body too large", "body too large", false},
      {"  ", "body too large", "body too large", false},
      {"[1,x", "body too large", "invalid character 'x' at offset 3", false},
  };
  for (const auto& c : cases) {
    Stream s(c.data, c.overflow);
    Value v;
    Status st = s.next(v);
    EXPECT_EQ(error(st), c.first) << c.data;
    if (st) {
      EXPECT_EQ(s.atCleanEnd(), c.cleanEnd) << c.data;
    }
  }
  Stream s("{}");
  Value v;
  ASSERT_TRUE(s.next(v));
  // After the only value has been read, another read reports EOF, not unexpected EOF.
  EXPECT_EQ(error(s.next(v)), "EOF");
}

TEST(JsonArgs, DecodeArgsAndRequireEof) {
  Args a;
  // decodeArgs reports empty text as missing args, prefixes decoding errors with "invalid args: ",
  // treats null as leaving the record unchanged, and skips unknown keys.
  EXPECT_EQ(error(decodeArgs("", a)), "missing args");
  EXPECT_EQ(error(decodeArgs("{\"maxBytes\":\"x\"}", a)),
            "invalid args: json: cannot unmarshal string into field maxBytes of type int64");
  a.path = "p";
  EXPECT_TRUE(decodeArgs("null", a));
  EXPECT_EQ(a.path, "p");
  EXPECT_TRUE(decodeArgs(R"({"Path":"q","unknown":1})", a));
  EXPECT_EQ(a.path, "q");

  struct Case {
    std::string body;
    std::string overflow;
    bool ok;
  };
  // requireEOF accepts trailing whitespace only at a clean end: a truncated body counts as extra
  // JSON even when only spaces remain.
  const Case cases[] = {
      {"{} \n \n", "", true},
      {"{}{}", "", false},
      {"{} x", "", false},
      {"{}   ", "http: request body too large", false},
  };
  for (const auto& c : cases) {
    Stream s(c.body, c.overflow);
    Value v;
    ASSERT_TRUE(s.next(v)) << c.body;
    EXPECT_EQ(error(requireEOF(s)), c.ok ? "ok" : "extra JSON") << c.body;
  }
}

TEST(JsonReader, ExactKeys) {
  // Exact matching selects no member by letter case alone; the first
  // declared member of an exact key still wins.
  Args a;
  // Path and MAXBYTES are skipped under exact keys, so only the lowercase path binds and maxBytes
  // stays 0.
  ASSERT_TRUE(decode(R"({"Path":"x","MAXBYTES":3,"path":"p"})", a, Unknown::skip, Keys::exact));
  EXPECT_EQ(a.path, "p");
  EXPECT_EQ(a.maxBytes, 0);
  EXPECT_EQ(error(decode(R"({"path":"p","Path":"x"})", a, Unknown::refuse, Keys::exact)),
            R"(json: unknown field "Path")");
  Folded f;
  ASSERT_TRUE(decode(R"({"NAME":"b","Name":"c"})", f, Unknown::skip, Keys::exact));
  // Neither key equals "name", so lower stays empty; NAME binds upper exactly, and Name is
  // skipped.
  EXPECT_EQ(f.lower, "");
  EXPECT_EQ(f.upper, "b");
  Kelvin k;
  ASSERT_TRUE(decode("{\"\u212AB\":\"kelvin\"}", k, Unknown::skip, Keys::exact));
  // Under exact keys, the Kelvin sign no longer stands in for k.
  EXPECT_EQ(k.v, "");

  Stream s(R"({"TOOL":"a","tool":"b"} {"Tool":"c"})");
  Request r;
  ASSERT_TRUE(s.next(r, Unknown::skip, Keys::exact));
  // The later key tool, value "b", sets the member for the first value; in the second value, Tool
  // has no exact member and is refused.
  EXPECT_EQ(r.tool, "b");
  EXPECT_EQ(error(s.next(r, Unknown::refuse, Keys::exact)), R"(json: unknown field "Tool")");
}

// Lists of records with Raw members and lists of Raw values, used to check raw spans below the top
// level.
struct Calls {
  std::vector<Request> calls;
  std::vector<Raw> raws;
  static constexpr auto jsonFields =
      std::make_tuple(field("calls", &Calls::calls), field("raws", &Calls::raws));
};

// Raw spans are cut from the input by a walk of their own; each case puts
// something before or inside the raw member that such a walk could miscount.
TEST(JsonReader, RawSpansOfOddInputs) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {R"({"x":"\"}]","args":[1]})", "[1]"},
      {R"({"x\"args":{"args":2},"args":"a\\"})", R"("a\\")"},
      {R"({"x":[{"a":"[",",":"{"},[],{}],"args":{"k":[]}})", R"({"k":[]})"},
      {R"({"args":[[],[[{}]],"]\\\"[",-0.5e-3,true,false,null]})", R"([[],[[{}]],"]\\\"[",-0.5e-3,true,false,null])"},
      {"{\"args\"\t:\n\"\\ud800\\\\\\u00e9\"\r}", R"("\ud800\\\u00e9")"},
      {R"({"args":1,"args":{"b":[2]},"tool":"t"})", R"({"b":[2]})"},
      {R"({"args":"first","args":false})", "false"},
      {R"({"args":123456789012345678901234567890})", "123456789012345678901234567890"},
      {"{\"\\u0061rgs\":[\"\xff\"]}", "[\"\xff\"]"},
      {R"({"args":[)" + std::string(62, '[') + std::string(62, ']') + "]}",
       "[" + std::string(62, '[') + std::string(62, ']') + "]"},
  };
  for (const auto& c : cases) {
    Request r;
    ASSERT_TRUE(decode(c.in, r)) << c.in;
    EXPECT_EQ(r.args.text, c.want) << c.in;
  }

  // Raw members inside lists of records, and in the second value of a stream.
  Calls call;
  ASSERT_TRUE(decode(R"({"raws":[1, "x" ,{"a":[]}],"calls":[{"args":[0]},{"tool":"t"},{"args":{}}]})", call));
  ASSERT_EQ(call.raws.size(), 3u);
  EXPECT_EQ(call.raws[1].text, R"("x")");
  EXPECT_EQ(call.raws[2].text, R"({"a":[]})");
  ASSERT_EQ(call.calls.size(), 3u);
  EXPECT_EQ(call.calls[0].args.text, "[0]");
  // The record without args keeps an empty Raw.
  EXPECT_TRUE(call.calls[1].args.empty());
  EXPECT_EQ(call.calls[2].args.text, "{}");

  // Strings taken whole from the input, then raw members after them at
  // other depths: the walk for those goes on from past the strings.
  Calls mixed;
  ASSERT_TRUE(decode(R"({"calls":[{"tool":"a","args":[1]},{"tool":"b\"","args":{"c":"d"}},)"
                     R"({"args":"e","tool":"f"}],"raws":["x",[2],"y\n",{},""]})",
                     mixed));
  ASSERT_EQ(mixed.calls.size(), 3u);
  EXPECT_EQ(mixed.calls[0].args.text, "[1]");
  EXPECT_EQ(mixed.calls[1].tool, "b\"");
  EXPECT_EQ(mixed.calls[1].args.text, R"({"c":"d"})");
  EXPECT_EQ(mixed.calls[2].args.text, R"("e")");
  EXPECT_EQ(mixed.calls[2].tool, "f");
  ASSERT_EQ(mixed.raws.size(), 5u);
  EXPECT_EQ(mixed.raws[0].text, R"("x")");
  EXPECT_EQ(mixed.raws[1].text, "[2]");
  EXPECT_EQ(mixed.raws[2].text, R"("y\n")");
  EXPECT_EQ(mixed.raws[3].text, "{}");
  EXPECT_EQ(mixed.raws[4].text, R"("")");

  // In the second stream value, the raw walk must start at that value and skip both the earlier
  // "args" string and the brace inside y's string.
  Stream s(R"({"args":[1]} {"x":["args"],"args":{"y":"}"}})");
  Request r;
  ASSERT_TRUE(s.next(r));
  ASSERT_TRUE(s.next(r));
  EXPECT_EQ(r.args.text, R"({"y":"}"})");
}

// Binding stops at its first failure, but the text is still read to its end:
// a syntax error anywhere wins, as when the text is checked before binding.
TEST(JsonReader, SyntaxErrorsWinOverBindingErrors) {
  struct Case {
    std::string in;
    std::string want;
  };
  // A type error on maxBytes is reported only when the rest of the text is valid. The first
  // binding error is the one reported, as the 1.5 row shows. [1e999] is refused as the wrong kind
  // for path before its number range is checked.
  const Case cases[] = {
      {R"({"maxBytes":"1",)", "unexpected EOF"},
      {R"({"maxBytes":"1","path":x})", "invalid character 'x' at offset 23"},
      {R"({"path":[1e999],"maxBytes":"1"})", "json: cannot unmarshal array into field path of type string"},
      {R"({"maxBytes":1.5,"maxBytes":"1"})", "json: cannot unmarshal number 1.5 into field maxBytes of type int64"},
  };
  for (const auto& c : cases) {
    Args a;
    EXPECT_EQ(error(decode(c.in, a)), c.want) << c.in;
  }
  Request r;
  EXPECT_EQ(error(decode(R"({"x":1,"tool":"t",)", r, Unknown::refuse)), "unexpected EOF");
  // An out-of-range number does not stop the read either, so the later unexpected EOF is what
  // parse reports.
  EXPECT_EQ(parse(R"([1e999,)").message(), "unexpected EOF");
  // A failed binding still moves the stream past the value.
  Stream s(R"({"maxBytes":true} {"path":"p"})");
  Args a;
  EXPECT_FALSE(s.next(a));
  ASSERT_TRUE(s.next(a));
  EXPECT_EQ(a.path, "p");
}

// "-01" is -0 followed by 1: a number's literal ends where the parser ends it.
TEST(JsonStream, NumberLiteralEndsWhereItsGrammarDoes) {
  Stream s("-01 [-01]");
  Value v;
  ASSERT_TRUE(s.next(v));
  EXPECT_EQ(encode(v), "-0");
  Args a;
  // The leftover 1 is read as the next value and fails binding as a non-object; then [-01] fails
  // at its 1, offset 7 in the text.
  EXPECT_EQ(error(s.next(a)), "json: cannot unmarshal number 1 into value of type object");
  EXPECT_EQ(error(s.next(v)), "invalid character '1' at offset 7");
}

}  // namespace
}  // namespace qav::json
