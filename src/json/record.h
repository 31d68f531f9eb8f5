// Declared records: each record describes its members once, as a static
// tuple named jsonFields, and is reduced here to a table of type-erased
// members that the one reader and the one writer walk.
//
//   struct FileArgs {
//     std::string path;
//     std::int64_t maxBytes = 0;
//     static constexpr auto jsonFields = std::make_tuple(
//         json::field("path", &FileArgs::path),
//         json::field("maxBytes", &FileArgs::maxBytes, json::omitEmpty));
//   };
//
// Member types: std::string, bool, std::int64_t, Raw, Value, another record,
// std::vector of any of these; for writing only, Written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/value.h"

namespace qav::json {

inline constexpr bool omitEmpty = true;

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  bool omitEmpty;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, bool omit = false) {
  return Field<R, M>{key, member, omit};
}

// What a record does with a key that selects no member.
enum class Unknown { skip, refuse };

// How keys select members: exactly, then under simple case folding (the
// system's rule), or exactly only (JSON-RPC).
enum class Keys { fold, exact };

namespace detail {

struct RecordOps;

// One C++ member type, as the reader and the writer see it.
struct TypeOps {
  enum class Kind : std::uint8_t { string, boolean, int64, raw, written, value, record, list };
  Kind kind;
  const RecordOps& (*record)() = nullptr;  // record: its members
  // list: its element type and access to the std::vector
  const TypeOps& (*element)() = nullptr;
  void* (*append)(void* list) = nullptr;  // a new default element
  void (*clear)(void* list) = nullptr;
  std::size_t (*size)(const void* list) = nullptr;
  const void* (*at)(const void* list, std::size_t i) = nullptr;
};

struct FieldOps {
  std::string_view key;
  bool omitEmpty;
  const TypeOps* type;
  void* (*member)(void* rec);
  std::string_view head;  // `"key":` as written before the value; empty: not plain
};

struct RecordOps {
  const FieldOps* fields;
  std::size_t count;
};

template <class T>
concept Record = requires { std::tuple_size<std::remove_cvref_t<decltype(T::jsonFields)>>::value; };

template <class T>
struct TypeOf;
template <>
struct TypeOf<std::string> {
  static constexpr TypeOps ops{TypeOps::Kind::string};
};
template <>
struct TypeOf<bool> {
  static constexpr TypeOps ops{TypeOps::Kind::boolean};
};
template <>
struct TypeOf<std::int64_t> {
  static constexpr TypeOps ops{TypeOps::Kind::int64};
};
template <>
struct TypeOf<Raw> {
  static constexpr TypeOps ops{TypeOps::Kind::raw};
};
template <>
struct TypeOf<Written> {
  static constexpr TypeOps ops{TypeOps::Kind::written};
};
template <>
struct TypeOf<Value> {
  static constexpr TypeOps ops{TypeOps::Kind::value};
};

template <class R>
const RecordOps& recordOps();

template <Record R>
struct TypeOf<R> {
  static constexpr TypeOps ops{TypeOps::Kind::record, &recordOps<R>};
};

template <class T>
const TypeOps& typeOps() {
  return TypeOf<T>::ops;
}

template <class T>
struct TypeOf<std::vector<T>> {
  using V = std::vector<T>;
  static void* append(void* v) { return &static_cast<V*>(v)->emplace_back(); }
  static void clear(void* v) { static_cast<V*>(v)->clear(); }
  static std::size_t size(const void* v) { return static_cast<const V*>(v)->size(); }
  static const void* at(const void* v, std::size_t i) { return &(*static_cast<const V*>(v))[i]; }
  static constexpr TypeOps ops{TypeOps::Kind::list, nullptr, &typeOps<T>, &append, &clear, &size, &at};
};

// Record keys are almost always printable ASCII with nothing to escape:
// those are written as they are, from `"key":` made while compiling.
constexpr bool plainKey(std::string_view key) {
  for (const char c : key) {
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') return false;
  }
  return true;
}

template <std::size_t N>
constexpr std::array<char, N + 3> keyHead(std::string_view key) {
  std::array<char, N + 3> head{};
  head[0] = '"';
  for (std::size_t i = 0; i < N; ++i) head[i + 1] = key[i];
  head[N + 1] = '"';
  head[N + 2] = ':';
  return head;
}

template <class R, std::size_t I>
inline constexpr auto kKeyHead =
    keyHead<std::get<I>(R::jsonFields).key.size()>(std::get<I>(R::jsonFields).key);

// `"key":` for a plain key; empty for any other, which the writer then
// writes by the string rules.
template <class R, std::size_t I>
constexpr std::string_view headOf() {
  if constexpr (plainKey(std::get<I>(R::jsonFields).key)) {
    return std::string_view(kKeyHead<R, I>.data(), kKeyHead<R, I>.size());
  } else {
    return {};
  }
}

template <class R, std::size_t I>
void* memberOf(void* rec) {
  return &(static_cast<R*>(rec)->*(std::get<I>(R::jsonFields).member));
}

template <class R, std::size_t... I>
const RecordOps& recordOpsOf(std::index_sequence<I...>) {
  static constexpr std::array<FieldOps, sizeof...(I)> fields{FieldOps{
      std::get<I>(R::jsonFields).key, std::get<I>(R::jsonFields).omitEmpty,
      &TypeOf<std::remove_cvref_t<decltype(std::declval<R&>().*(std::get<I>(R::jsonFields).member))>>::ops,
      &memberOf<R, I>, headOf<R, I>()}...};
  static constexpr RecordOps ops{fields.data(), fields.size()};
  return ops;
}

template <class R>
const RecordOps& recordOps() {
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(R::jsonFields)>>;
  return recordOpsOf<R>(std::make_index_sequence<n>{});
}

}  // namespace detail
}  // namespace qav::json
