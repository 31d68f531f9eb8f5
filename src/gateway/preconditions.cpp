/*
 * Evaluates conditional request headers for a file that has only a modification time and no entity
 * tag of its own. If-Match, or If-Unmodified-Since when it is absent, can fail the request.
 * If-None-Match, or If-Modified-Since when it is absent, can turn it into not-modified. A
 * surviving Range is dropped when If-Range does not match. A modification time of 0 counts as
 * unknown, so date conditions on it are ignored.
 */
#include "gateway/preconditions.h"

#include "core/dates.h"
#include "core/text.h"

namespace qav::gateway {
namespace {

enum class Cond { none, yes, no };

std::string_view first(const http::Fields& h, std::string_view name) {
  auto it = h.find(name);
  return it == h.end() ? std::string_view{} : std::string_view(it->value());
}

// Length of the entity tag at the start of s ([W/]"etagc*"), 0 if none.
std::size_t etagLength(std::string_view s) {
  // For example, W/"ab" starts scanning at index 2, finds the closing quote at 5 and returns 6; an
  // unterminated tag returns 0.
  std::size_t i = s.substr(0, 2) == "W/" ? 2 : 0;
  if (s.size() < i + 2 || s[i] != '"') return 0;
  for (++i; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') return i + 1;
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return 0;
  }
  return 0;
}

// Whether a tag list holds "*" before it ends or turns malformed. With no
// entity tag of our own, "*" is the only member that can match.
bool listHasStar(std::string_view list) {
  for (;;) {
    list = trimOws(list);
    if (list.empty()) return false;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return true;
    std::size_t n = etagLength(list);
    // A malformed member ends the search, so in "foo, *" the star is never reached.
    if (n == 0) return false;
    list.remove_prefix(n);
  }
}

bool isGetOrHead(std::string_view m) { return m == "GET" || m == "HEAD"; }

Cond ifModifiedSince(std::string_view method, const http::Fields& h, std::time_t modified) {
  if (!isGetOrHead(method)) return Cond::none;
  auto v = first(h, "If-Modified-Since");
  if (v.empty() || modified == 0) return Cond::none;
  auto t = parseHttpDate(v);
  if (!t) return Cond::none;
  // A file modified at or before the client's date counts as unmodified: modified 1000 against a
  // header time of 1000 gives no, and the caller answers not modified.
  return modified <= *t ? Cond::no : Cond::yes;
}

Cond ifUnmodifiedSince(const http::Fields& h, std::time_t modified) {
  auto v = first(h, "If-Unmodified-Since");
  if (v.empty() || modified == 0) return Cond::none;
  auto t = parseHttpDate(v);
  if (!t) return Cond::none;
  return modified <= *t ? Cond::yes : Cond::no;
}

Cond ifRange(std::string_view method, const http::Fields& h, std::time_t modified) {
  if (!isGetOrHead(method)) return Cond::none;
  auto v = first(h, "If-Range");
  if (v.empty()) return Cond::none;
  // A strong or weak entity tag can never match, so the range is dropped and the whole file is
  // sent.
  if (etagLength(trimOws(v)) != 0) return Cond::no;  // no tag of ours to match
  if (modified == 0) return Cond::no;
  auto t = parseHttpDate(v);
  // Only an exact match of the date counts; a date that does not parse also drops the range.
  return t && *t == modified ? Cond::yes : Cond::no;
}

}  // namespace

Preconditions checkPreconditions(std::string_view method, const http::Fields& headers,
                                 std::time_t modified) {
  Cond c = Cond::none;
  if (auto im = first(headers, "If-Match"); !im.empty()) {
    c = listHasStar(im) ? Cond::yes : Cond::no;
  } else {
    c = ifUnmodifiedSince(headers, modified);
  }
  if (c == Cond::no) return {Preconditions::failed, {}};

  if (auto inm = first(headers, "If-None-Match"); !inm.empty()) {
    if (listHasStar(inm)) {
      return {isGetOrHead(method) ? Preconditions::notModified : Preconditions::failed, {}};
    }
  } else if (ifModifiedSince(method, headers, modified) == Cond::no) {
    return {Preconditions::notModified, {}};
  }

  Preconditions p;
  p.range = first(headers, "Range");
  if (!p.range.empty() && ifRange(method, headers, modified) == Cond::no) p.range = {};
  return p;
}

bool notModifiedSince(std::string_view method, const http::Fields& headers,
                      std::time_t modified) {
  return ifModifiedSince(method, headers, modified) == Cond::no;
}

}  // namespace qav::gateway
