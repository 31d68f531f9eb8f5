// Strict syntax comes from Boost.JSON's parser; this file only builds the
// node tree from its events and words the errors.
#include <boost/json/basic_parser_impl.hpp>

#include <limits>

#include "json/json.h"
#include "json/node.h"
#include "json/quote.h"
#include "json/surrogates.h"
#include "json/utf8.h"

namespace qav::json::detail {
namespace {

namespace bj = boost::json;
using Kind = Node::Kind;

class TreeBuilder {
 public:
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  Node root;

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_object_begin(bj::error_code&) {
    open_.push_back(&add(Kind::object));
    return true;
  }
  bool on_object_end(std::size_t, bj::error_code&) {
    open_.pop_back();
    return true;
  }
  bool on_array_begin(bj::error_code&) {
    open_.push_back(&add(Kind::array));
    return true;
  }
  bool on_array_end(std::size_t, bj::error_code&) {
    open_.pop_back();
    return true;
  }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    str_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    str_.append(s.data(), s.size());
    add(Kind::string).text = toValidUtf8(str_);
    str_.clear();
    return true;
  }
  bool on_number_part(bj::string_view, bj::error_code&) { return true; }
  bool on_int64(std::int64_t v, bj::string_view, bj::error_code&) {
    add(Kind::number).number = double(v);
    return true;
  }
  bool on_uint64(std::uint64_t v, bj::string_view, bj::error_code&) {
    add(Kind::number).number = double(v);
    return true;
  }
  bool on_double(double v, bj::string_view, bj::error_code&) {
    add(Kind::number).number = v;
    return true;
  }
  bool on_bool(bool v, bj::error_code&) {
    add(Kind::boolean).boolean = v;
    return true;
  }
  bool on_null(bj::error_code&) {
    add(Kind::null);
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  // Pointers stay valid: a container only grows while it is the innermost
  // open one, and its ancestors do not change meanwhile.
  Node& add(Kind k) {
    Node* n = &root;
    if (!open_.empty()) {
      Node& parent = *open_.back();
      n = &parent.items.emplace_back();
      if (parent.kind == Kind::object) {
        n->key = toValidUtf8(key_);
        key_.clear();
      }
    }
    n->kind = k;
    return *n;
  }

  std::vector<Node*> open_;
  std::string key_;
  std::string str_;
};

using Parser = bj::basic_parser<TreeBuilder>;

bj::parse_options options() {
  bj::parse_options o;
  o.max_depth = kMaxDepth;
  o.allow_comments = false;
  o.allow_trailing_commas = false;
  o.allow_invalid_utf8 = true;
  return o;
}

// The text of a value is known to be valid here, so finding its end needs
// only the structure; this fills in `raw` (and number literals) in the same
// order the parser produced the nodes.
std::size_t skipString(std::string_view t, std::size_t i) {
  ++i;
  while (t[i] != '"') i += (t[i] == '\\') ? 2 : 1;
  return i + 1;
}

std::size_t assignSpans(Node& n, std::string_view t, std::size_t i) {
  i = skipSpace(t, i);
  const std::size_t begin = i;
  switch (n.kind) {
    case Kind::null: i += 4; break;
    case Kind::boolean: i += n.boolean ? 4 : 5; break;
    case Kind::string: i = skipString(t, i); break;
    case Kind::number:
      while (i < t.size() && std::string_view("+-.0123456789eE").find(t[i]) != std::string_view::npos) ++i;
      break;
    case Kind::array:
    case Kind::object:
      ++i;  // opening bracket
      for (Node& item : n.items) {
        i = skipSpace(t, i);
        if (t[i] == ',') i = skipSpace(t, i + 1);
        if (n.kind == Kind::object) {
          i = skipSpace(t, skipString(t, i));
          ++i;  // colon
        }
        i = assignSpans(item, t, i);
      }
      i = skipSpace(t, i) + 1;  // closing bracket
      break;
  }
  n.raw = t.substr(begin, i - begin);
  if (n.kind == Kind::number) n.text = std::string(n.raw);
  return i;
}

std::string syntaxMessage(std::string_view t, std::size_t start, std::size_t at, const bj::error_code& ec) {
  if (ec == bj::error::incomplete || at >= t.size()) return "unexpected EOF";
  if (ec == bj::error::too_deep) return "exceeded max depth";
  const std::string where = " at offset " + std::to_string(at);
  if (ec == bj::error::syntax) {
    if (at == start) return "invalid character " + quoteChar(t.substr(at)) + " looking for beginning of value";
    return "invalid character " + quoteChar(t.substr(at)) + where;
  }
  return ec.message() + where;
}

Node finish(Parser& p, std::string_view t, std::size_t start) {
  Node root = std::move(p.handler().root);
  assignSpans(root, t, start);
  return root;
}

}  // namespace

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view text, std::size_t i) {
  while (i < text.size() && isSpace(text[i])) ++i;
  return i;
}

std::string_view kindName(Kind k) {
  switch (k) {
    case Kind::null: return "null";
    case Kind::boolean: return "bool";
    case Kind::number: return "number";
    case Kind::string: return "string";
    case Kind::array: return "array";
    case Kind::object: return "object";
  }
  return "value";
}

Result<Node> parseDocument(std::string_view text) {
  const std::size_t start = skipSpace(text, 0);
  if (start == text.size()) return fail("EOF");
  std::string storage;
  const std::string_view src = patchLoneSurrogates(text, start, storage);
  Parser p(options());
  bj::error_code ec;
  const std::size_t n = p.write_some(false, src.data() + start, src.size() - start, ec);
  if (ec) return fail(syntaxMessage(text, start, start + n, ec));
  const std::size_t end = start + n;
  if (skipSpace(text, end) != text.size())
    return fail("invalid character " + quoteChar(text.substr(skipSpace(text, end))) + " after top-level value");
  return finish(p, text, start);
}

Result<Node> parseNext(std::string_view text, std::size_t pos, std::string_view overflow,
                       std::size_t& end) {
  const std::size_t start = skipSpace(text, pos);
  if (start == text.size()) return fail(overflow.empty() ? "EOF" : std::string(overflow));
  std::string storage;
  const std::string_view src = patchLoneSurrogates(text, start, storage);
  Parser p(options());
  bj::error_code ec;
  std::size_t n = p.write_some(true, src.data() + start, src.size() - start, ec);
  if (ec) return fail(syntaxMessage(text, start, start + n, ec));
  if (!p.done()) {
    // The buffer ended inside the value (a number may just be complete).
    if (!overflow.empty()) return fail(std::string(overflow));
    p.write_some(false, src.data() + src.size(), 0, ec);
    if (ec) return fail(syntaxMessage(text, start, text.size(), ec));
    n = text.size() - start;
  }
  end = start + n;
  return finish(p, text, start);
}

}  // namespace qav::json::detail
