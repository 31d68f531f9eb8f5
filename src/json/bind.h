// The non-template half of record binding: each record type is reduced to a
// table of members with type-erased read/write functions, and everything
// else happens here, once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "core/result.h"
#include "json/node.h"

namespace qav::json {

using Value = boost::json::value;
struct Raw;
enum class Unknown;

namespace detail {

struct ReadCtx {
  Unknown unknown;
  std::string_view field;  // the member's key, for messages; empty at the top
};

struct FieldOps {
  std::string_view key;
  bool omitEmpty;
  Status (*read)(const Node& n, void* rec, const ReadCtx& c);
  void (*write)(std::string& out, const void* rec);
  bool (*isEmpty)(const void* rec);
};

struct RecordOps {
  const FieldOps* fields;
  std::size_t count;
};

// Null leaves the record as it is; an object is read member by member.
Status readRecord(const Node& n, const RecordOps& ops, void* rec, const ReadCtx& c);
void writeRecord(std::string& out, const RecordOps& ops, const void* rec);

// Re-lays out a compact JSON text in the indented form.
std::string indent(std::string_view compact);

// "json: cannot unmarshal <kind> into field <key> of type <type>".
Error kindError(const Node& n, const ReadCtx& c, std::string_view type);

// The items of a list node; nullptr for null (the list becomes absent).
Result<const std::vector<Node>*> listItems(const Node& n, const ReadCtx& c);

Status readMember(const Node& n, std::string& v, const ReadCtx& c);
Status readMember(const Node& n, bool& v, const ReadCtx& c);
Status readMember(const Node& n, std::int64_t& v, const ReadCtx& c);
Status readMember(const Node& n, Raw& v, const ReadCtx& c);
Status readMember(const Node& n, Value& v, const ReadCtx& c);

void writeMember(std::string& out, const std::string& v);
void writeMember(std::string& out, bool v);
void writeMember(std::string& out, std::int64_t v);
void writeMember(std::string& out, const Raw& v);
void writeMember(std::string& out, const Value& v);

inline bool isEmptyMember(const std::string& v) { return v.empty(); }
inline bool isEmptyMember(bool v) { return !v; }
inline bool isEmptyMember(std::int64_t v) { return v == 0; }
bool isEmptyMember(const Raw& v);
inline bool isEmptyMember(const Value& v) { return v.is_null(); }

}  // namespace detail
}  // namespace qav::json
