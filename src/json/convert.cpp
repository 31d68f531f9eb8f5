/*
 * Turns a parsed Node tree into a boost::json value, recursing through arrays and objects. Every
 * number becomes a double read from its literal text, and the first element that fails aborts the
 * whole conversion.
 */
#include <charconv>
#include <cmath>

#include "json/convert.h"
#include "json/json.h"

namespace qav::json::detail {

Result<double> toDouble(const Node& n) {
  const std::string& lit = n.text;
  double d = 0;
  const auto res = std::from_chars(lit.data(), lit.data() + lit.size(), d);
  // For "1e400", from_chars fails and n.number is infinite, so this is an error. For "1e-400",
  // from_chars also fails, but the parser's finite reading is returned.
  if (res.ec == std::errc()) return d;
  // from_chars refuses both overflow and underflow; the parser's own
  // reading tells them apart (underflow reads as zero, like strtod).
  if (std::isinf(n.number)) return fail("json: number " + lit + " out of range");
  return n.number;
}

Result<Value> toValue(const Node& n) {
  using Kind = Node::Kind;
  switch (n.kind) {
    case Kind::null: return Value(nullptr);
    case Kind::boolean: return Value(n.boolean);
    case Kind::number: {
      auto d = toDouble(n);
      if (!d) return d.error();
      return Value(*d);
    }
    case Kind::string: return Value(boost::json::string(n.text));
    case Kind::array: {
      Array a;
      // Reserving up front means the array is allocated only once.
      a.reserve(n.items.size());
      for (const Node& item : n.items) {
        auto v = toValue(item);
        if (!v) return v.error();
        a.push_back(std::move(*v));
      }
      return Value(std::move(a));
    }
    case Kind::object: {
      Object o;
      for (const Node& item : n.items) {
        auto v = toValue(item);
        if (!v) return v.error();
        o[item.key] = std::move(*v);  // a later duplicate wins
      }
      return Value(std::move(o));
    }
  }
  return Value(nullptr);
}

}  // namespace qav::json::detail
