// What reading hostile shapes costs: the peak of the memory allocated while a
// body is read (a replaced global operator new, counting only on the
// measuring thread while a measurement runs).
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "json/args.h"
#include "json/json.h"

namespace {
struct Usage {
  long live = 0;
  long peak = 0;
};
thread_local Usage* counting = nullptr;

void release(void* p) {
  if (counting != nullptr && p != nullptr) counting->live -= long(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  if (counting != nullptr) {
    counting->live += long(malloc_usable_size(p));
    counting->peak = std::max(counting->peak, counting->live);
  }
  return p;
}
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }

namespace qav::json {
namespace {

// The most bytes held at once, beyond those held before, while `f` runs.
template <class F>
std::size_t allocated(F&& f) {
  Usage u;
  counting = &u;
  f();
  counting = nullptr;
  return std::size_t(u.peak);
}

std::string repeat(std::string_view item, std::size_t count, std::string_view sep = ",") {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += sep;
    out += item;
  }
  return out;
}

std::string zeros(std::size_t n) { return "[" + repeat("0", n) + "]"; }

// Shapes of about 1 MiB each.
struct Shape {
  const char* name;
  std::string value;
};
std::vector<Shape> shapes() {
  std::string deep;
  for (int i = 0; i < 30; ++i) deep += "[{\"k\":";
  deep += "0";
  for (int i = 0; i < 30; ++i) deep += "}]";
  return {
      {"flat array", zeros(512 * 1024)},
      {"arrays of 33 zeros", "[" + repeat(zeros(33), 15000) + "]"},
      {"arrays of 17 zeros", "[" + repeat(zeros(17), 29000) + "]"},
      {"small objects", "[" + repeat(R"({"a":1,"b":"x"})", 70000) + "]"},
      {"deep nesting", "[" + repeat(deep, 4000) + "]"},
      {"escaped strings", "[" + repeat(R"("\n\u00e9\"")", 90000) + "]"},
  };
}

struct Args {
  std::string path;
  std::int64_t maxBytes = 0;
  static constexpr auto jsonFields =
      std::make_tuple(field("path", &Args::path), field("maxBytes", &Args::maxBytes));
};

struct Request {
  std::string tool;
  Raw args;
  static constexpr auto jsonFields =
      std::make_tuple(field("tool", &Request::tool), field("args", &Request::args));
};

constexpr std::size_t kConstant = 64 * 1024;

TEST(JsonMemory, SkippedValuesAreNotBuilt) {
  for (const auto& s : shapes()) {
    ASSERT_GT(s.value.size(), 900u * 1024) << s.name;
    const std::string body = R"({"path":"/p","extra":)" + s.value + R"(,"maxBytes":7})";
    Args a;
    Status st;
    const std::size_t n = allocated([&] { st = decodeArgs(body, a); });
    ASSERT_TRUE(st) << s.name << ": " << st.message();
    EXPECT_EQ(a.maxBytes, 7) << s.name;
    EXPECT_LT(n, kConstant) << s.name;
  }
}

TEST(JsonMemory, RawMembersCostTheirText) {
  for (const auto& s : shapes()) {
    const std::string body = R"({"tool":"files.list","args":)" + s.value + "}";
    Stream stream(body);
    Request r;
    Status st;
    const std::size_t n = allocated([&] { st = stream.next(r, Unknown::refuse); });
    ASSERT_TRUE(st) << s.name << ": " << st.message();
    EXPECT_EQ(r.args.text, s.value) << s.name;
    EXPECT_LT(n, s.value.size() + kConstant) << s.name;
  }
}

TEST(JsonMemory, LongStringsCostAboutTwiceTheirText) {
  // One string of 1 MiB with escapes, which the parser hands over in parts.
  const std::string text = repeat("abc\\n", 256 * 1024, "");
  const std::string body = R"({"path":")" + text + "\"}";
  Args a;
  Status st;
  const std::size_t n = allocated([&] { st = decode(body, a); });
  ASSERT_TRUE(st) << st.message();
  EXPECT_EQ(a.path.size(), text.size() / 5 * 4);
  // The parts and the joined text, then the joined text and the member.
  EXPECT_LT(n, 2 * a.path.size() + 4 * kConstant);
}

}  // namespace
}  // namespace qav::json
