// Writes parsed nodes back out: raw members (re-compacted and escaped by the
// output rules, keeping their member order and number literals) and the
// indented layout.
#include "json/bind.h"
#include "json/json.h"

namespace qav::json::detail {
namespace {

using Kind = Node::Kind;

void newline(std::string& out, int depth) {
  out += '\n';
  out.append(std::size_t(depth) * 2, ' ');
}

// depth < 0: compact.
void writeNode(std::string& out, const Node& n, int depth) {
  switch (n.kind) {
    case Kind::null: out += "null"; return;
    case Kind::boolean: out += n.boolean ? "true" : "false"; return;
    case Kind::number: out += n.text; return;
    case Kind::string: writeString(out, n.text); return;
    case Kind::array:
    case Kind::object: break;
  }
  const bool object = n.kind == Kind::object;
  out += object ? '{' : '[';
  bool first = true;
  for (const Node& item : n.items) {
    if (!first) out += ',';
    first = false;
    if (depth >= 0) newline(out, depth + 1);
    if (object) {
      writeString(out, item.key);
      out += depth >= 0 ? ": " : ":";
    }
    writeNode(out, item, depth >= 0 ? depth + 1 : -1);
  }
  if (depth >= 0 && !n.items.empty()) newline(out, depth);
  out += object ? '}' : ']';
}

}  // namespace

void writeMember(std::string& out, const Raw& v) {
  // A raw text that is not one JSON value has no faithful form; null keeps
  // the output valid.
  auto n = v.empty() ? Result<Node>(fail("EOF")) : parseDocument(v.text);
  if (!n) {
    out += "null";
    return;
  }
  writeNode(out, *n, -1);
}

std::string indent(std::string_view compact) {
  auto n = parseDocument(compact);
  if (!n) return std::string(compact);
  std::string out;
  writeNode(out, *n, 0);
  return out;
}

}  // namespace qav::json::detail
