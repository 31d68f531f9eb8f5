// Template half of record binding: builds each record's member table once and
// hands it to the non-template code in json/bind.h. Included by json/json.h.
#pragma once

#include <array>
#include <cstddef>
#include <tuple>
#include <utility>
#include <vector>

#include "json/bind.h"
#include "json/node.h"

namespace qav::json::detail {

template <class T>
concept Record = requires { std::tuple_size<std::remove_cvref_t<decltype(T::jsonFields)>>::value; };

template <class R>
const RecordOps& recordOps();

template <class T>
Status readMember(const Node& n, std::vector<T>& v, const ReadCtx& c);
template <Record R>
Status readMember(const Node& n, R& rec, const ReadCtx& c);
template <class T>
void writeMember(std::string& out, const std::vector<T>& v);
template <Record R>
void writeMember(std::string& out, const R& rec);

template <class T>
bool isEmptyMember(const std::vector<T>& v) {
  return v.empty();
}
// A nested record is never left out.
template <Record R>
bool isEmptyMember(const R&) {
  return false;
}

template <class T>
Status readMember(const Node& n, std::vector<T>& v, const ReadCtx& c) {
  auto items = listItems(n, c);
  if (!items) return items.error();
  v.clear();
  if (*items == nullptr) return Ok{};
  v.reserve((*items)->size());
  for (const Node& item : **items) {
    T t{};
    Status s = readMember(item, t, c);
    if (!s) return s;
    v.push_back(std::move(t));
  }
  return Ok{};
}

template <Record R>
Status readMember(const Node& n, R& rec, const ReadCtx& c) {
  return readRecord(n, recordOps<R>(), &rec, c);
}

template <class T>
void writeMember(std::string& out, const std::vector<T>& v) {
  out += '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    writeMember(out, v[i]);
  }
  out += ']';
}

template <Record R>
void writeMember(std::string& out, const R& rec) {
  writeRecord(out, recordOps<R>(), &rec);
}

template <class R, std::size_t I>
Status readField(const Node& n, void* rec, const ReadCtx& c) {
  return readMember(n, static_cast<R*>(rec)->*(std::get<I>(R::jsonFields).member), c);
}

template <class R, std::size_t I>
void writeField(std::string& out, const void* rec) {
  writeMember(out, static_cast<const R*>(rec)->*(std::get<I>(R::jsonFields).member));
}

template <class R, std::size_t I>
bool isEmptyField(const void* rec) {
  return isEmptyMember(static_cast<const R*>(rec)->*(std::get<I>(R::jsonFields).member));
}

template <class R, std::size_t... I>
const RecordOps& recordOpsOf(std::index_sequence<I...>) {
  static constexpr std::array<FieldOps, sizeof...(I)> fields{
      FieldOps{std::get<I>(R::jsonFields).key, std::get<I>(R::jsonFields).omitEmpty,
               &readField<R, I>, &writeField<R, I>, &isEmptyField<R, I>}...};
  static constexpr RecordOps ops{fields.data(), fields.size()};
  return ops;
}

template <class R>
const RecordOps& recordOps() {
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(R::jsonFields)>>;
  return recordOpsOf<R>(std::make_index_sequence<n>{});
}

}  // namespace qav::json::detail

namespace qav::json {

template <class R>
void writeRecord(std::string& out, const R& rec) {
  detail::writeRecord(out, detail::recordOps<R>(), &rec);
}

template <class R>
std::string encodeRecord(const R& rec) {
  std::string out;
  writeRecord(out, rec);
  return out;
}

template <class R>
std::string encodeRecordIndented(const R& rec) {
  return detail::indent(encodeRecord(rec));
}

template <class R>
Status decode(std::string_view text, R& rec, Unknown unknown) {
  auto n = detail::parseDocument(text);
  if (!n) return n.error();
  return detail::readRecord(*n, detail::recordOps<R>(), &rec, detail::ReadCtx{unknown, {}});
}

template <class R>
Status Stream::next(R& rec, Unknown unknown) {
  auto n = nextNode();
  if (!n) return n.error();
  return detail::readRecord(*n, detail::recordOps<R>(), &rec, detail::ReadCtx{unknown, {}});
}

}  // namespace qav::json
