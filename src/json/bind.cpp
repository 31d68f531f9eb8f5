/*
 * Reads parsed JSON nodes into records, and writes records back out, through each record type's
 * table of FieldOps. readRecord matches every object member to a field and calls that field's read
 * function. It passes down a context that carries the field's key, so that a failure deeper down
 * names the field. writeRecord emits the fields in table order. The readMember overloads each turn
 * one node into a string, bool, int64, raw text or dynamic value. Those that check for null leave
 * their target unchanged on it.
 */
#include <charconv>

#include "json/bind.h"
#include "json/convert.h"
#include "json/fold.h"
#include "json/json.h"
#include "json/quote.h"

namespace qav::json::detail {
namespace {

using Kind = Node::Kind;

// Exact key first, then the first member equal under case folding.
const FieldOps* findField(const RecordOps& ops, std::string_view key) {
  // The exact pass runs over all fields before the folding pass. So with fields "Id" then "id",
  // the key "id" binds to the second field, not to the first.
  for (std::size_t i = 0; i < ops.count; ++i)
    if (ops.fields[i].key == key) return &ops.fields[i];
  for (std::size_t i = 0; i < ops.count; ++i)
    if (equalFold(ops.fields[i].key, key)) return &ops.fields[i];
  return nullptr;
}

}  // namespace

Error kindError(const Node& n, const ReadCtx& c, std::string_view type) {
  std::string m = "json: cannot unmarshal ";
  m += kindName(n.kind);
  // A number adds its literal text, so the message shows the value that was refused.
  if (n.kind == Kind::number) {
    m += ' ';
    m += n.text;
  }
  if (c.field.empty()) {
    m += " into value";
  } else {
    m += " into field ";
    m += c.field;
  }
  m += " of type ";
  m += type;
  return fail(std::move(m));
}

Status readRecord(const Node& n, const RecordOps& ops, void* rec, const ReadCtx& c) {
  if (n.kind == Kind::null) return Ok{};
  if (n.kind != Kind::object) return kindError(n, c, "object");
  // Members are taken in document order, so a key that appears twice is read twice. The first
  // failure returns at once, and fields read before it keep their new values.
  for (const Node& member : n.items) {
    const FieldOps* f = findField(ops, member.key);
    if (f == nullptr) {
      if (c.unknown == Unknown::refuse) return fail("json: unknown field " + quote(member.key));
      continue;
    }
    Status s = f->read(member, rec, ReadCtx{c.unknown, f->key});
    if (!s) return s;
  }
  return Ok{};
}

void writeRecord(std::string& out, const RecordOps& ops, const void* rec) {
  out += '{';
  bool first = true;
  for (std::size_t i = 0; i < ops.count; ++i) {
    const FieldOps& f = ops.fields[i];
    // An empty field marked omitEmpty is skipped. The `first` flag means no comma leads the object
    // even when the leading fields are skipped.
    if (f.omitEmpty && f.isEmpty(rec)) continue;
    if (!first) out += ',';
    first = false;
    writeString(out, f.key);
    out += ':';
    f.write(out, rec);
  }
  out += '}';
}

Result<const std::vector<Node>*> listItems(const Node& n, const ReadCtx& c) {
  // A null pointer rather than an empty list lets the caller tell an absent list from an empty
  // one.
  if (n.kind == Kind::null) return static_cast<const std::vector<Node>*>(nullptr);
  if (n.kind != Kind::array) return kindError(n, c, "array");
  return &n.items;
}

Status readMember(const Node& n, std::string& v, const ReadCtx& c) {
  if (n.kind == Kind::null) return Ok{};
  if (n.kind != Kind::string) return kindError(n, c, "string");
  v = n.text;
  return Ok{};
}

Status readMember(const Node& n, bool& v, const ReadCtx& c) {
  if (n.kind == Kind::null) return Ok{};
  if (n.kind != Kind::boolean) return kindError(n, c, "bool");
  v = n.boolean;
  return Ok{};
}

Status readMember(const Node& n, std::int64_t& v, const ReadCtx& c) {
  if (n.kind == Kind::null) return Ok{};
  if (n.kind != Kind::number) return kindError(n, c, "int64");
  // Only integer literals: from_chars stops at a fraction or exponent, and
  // refuses values beyond the range.
  const std::string& lit = n.text;
  std::int64_t x = 0;
  const auto res = std::from_chars(lit.data(), lit.data() + lit.size(), x);
  // For "1.5", from_chars reads 1 and stops at '.', so ptr is not at the end and the value is
  // refused. For "9223372036854775808", from_chars reports result_out_of_range.
  if (res.ec != std::errc() || res.ptr != lit.data() + lit.size()) return kindError(n, c, "int64");
  v = x;
  return Ok{};
}

Status readMember(const Node& n, Raw& v, const ReadCtx&) {
  // The raw text is kept whatever the node's kind, including null.
  v.text = std::string(n.raw);
  return Ok{};
}

Status readMember(const Node& n, Value& v, const ReadCtx&) {
  auto value = toValue(n);
  if (!value) return value.error();
  v = std::move(*value);
  return Ok{};
}

void writeMember(std::string& out, const std::string& v) { writeString(out, v); }
void writeMember(std::string& out, bool v) { out += v ? "true" : "false"; }
void writeMember(std::string& out, std::int64_t v) { out += std::to_string(v); }
void writeMember(std::string& out, const Value& v) { writeValue(out, v); }

bool isEmptyMember(const Raw& v) { return v.empty(); }

}  // namespace qav::json::detail
