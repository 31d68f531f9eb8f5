// Binding happens as the parser reads, the way Go's decoder fills a struct:
// a value goes straight into its member, a value nobody asked for is passed
// over without being built, and a raw member gets a copy of its input text.
// Memory therefore stays near the size of what is kept, whatever the shape
// of the input.
//
// Syntax comes first: a binding failure (a kind error, an unknown key, a
// number out of range) is kept, binding stops, and the parser still reads to
// the value's end, so a syntax error later in the text is the one reported,
// as when the whole text is checked before binding.
#include "json/reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/json/value_stack.hpp>

#include "json/parser.h"
#include "json/text.h"

namespace qav::json::detail {
namespace {

namespace bj = boost::json;
using Kind = TypeOps::Kind;

enum class JsonKind : std::uint8_t { null, boolean, number, string, array, object };

std::string_view kindName(JsonKind k) {
  switch (k) {
    case JsonKind::null: return "null";
    case JsonKind::boolean: return "bool";
    case JsonKind::number: return "number";
    case JsonKind::string: return "string";
    case JsonKind::array: return "array";
    case JsonKind::object: return "object";
  }
  return "value";
}

std::string_view typeName(Kind k) {
  switch (k) {
    case Kind::string: return "string";
    case Kind::boolean: return "bool";
    case Kind::int64: return "int64";
    case Kind::record: return "object";
    case Kind::list: return "array";
    case Kind::raw:
    case Kind::written:
    case Kind::value: break;
  }
  return "value";
}

// A number as a 64-bit float; out of range fails. from_chars reads the
// literal exactly; it refuses both overflow and underflow, and the parser's
// own reading tells them apart (underflow reads as zero, like strtod).
Result<double> toDouble(std::string_view lit, double parsed) {
  double d = 0;
  const auto res = std::from_chars(lit.data(), lit.data() + lit.size(), d);
  if (res.ec == std::errc()) return d;
  if (std::isinf(parsed)) return fail("json: number " + std::string(lit) + " out of range");
  return parsed;
}

// Exact key first, then (unless keys match exactly only) the first member
// equal under case folding.
const FieldOps* findField(const RecordOps& ops, std::string_view key, Keys keys) {
  for (std::size_t i = 0; i < ops.count; ++i)
    if (ops.fields[i].key == key) return &ops.fields[i];
  if (keys == Keys::exact) return nullptr;
  for (std::size_t i = 0; i < ops.count; ++i)
    if (equalFold(ops.fields[i].key, key)) return &ops.fields[i];
  return nullptr;
}

// A string or key that the parser may hand over in parts. Short texts
// collect in one buffer; long ones in pieces joined once at the end, which
// costs about twice the text where a doubling buffer may cost three times.
class Pieces {
 public:
  void add(std::string_view s) {
    if (large_.empty() && small_.size() + s.size() <= kSmall) {
      small_.append(s);
      return;
    }
    if (large_.empty() && !small_.empty()) {
      largeSize_ = small_.size();
      large_.push_back(small_);
      small_.clear();
    }
    large_.emplace_back(s);
    largeSize_ += s.size();
  }

  // The whole text, `last` included; valid until clear().
  std::string_view finish(std::string_view last) {
    if (large_.empty()) {
      if (small_.empty()) return last;
      small_.append(last);
      return small_;
    }
    joined_.clear();
    joined_.reserve(largeSize_ + last.size());
    for (const std::string& p : large_) joined_ += p;
    joined_ += last;
    large_ = {};
    largeSize_ = 0;
    return joined_;
  }

  void clear() {
    small_.clear();
    // A joined long text gives its memory back; the usual short one had none.
    if (!joined_.empty()) joined_ = std::string();
  }

 private:
  static constexpr std::size_t kSmall = 64 * 1024;
  std::string small_;
  std::vector<std::string> large_;
  std::size_t largeSize_ = 0;
  std::string joined_;
};

// Boost.JSON's events carry no offsets, so the text of a raw member is found
// by walking the input once more, forward only and only over text the parser
// has already accepted: the values are counted in the order they start, and
// the binder asks for one by its number.
class Spans {
 public:
  Spans(std::string_view text, std::size_t start) : t_(text), i_(start) {}

  // The text of a string value that the parser handed over whole and in
  // place, pointing into the input (no escapes, not split): the view widened
  // by its quotes. Empty for anything else.
  std::string_view inPlace(std::string_view s) const {
    const auto at = reinterpret_cast<std::uintptr_t>(s.data());
    const auto first = reinterpret_cast<std::uintptr_t>(t_.data());
    if (at <= first || at - first + s.size() >= t_.size()) return {};
    const std::size_t i = at - first;
    if (t_[i - 1] != '"' || t_[i + s.size()] != '"') return {};
    return t_.substr(i - 1, s.size() + 2);
  }

  // Goes on from just past `value`, a span of inPlace(): the `ordinal`-th
  // value, `depth` containers deep, where isObject(d) tells whether the one
  // at depth d (1: the outermost) is an object. A walk would reach the same
  // state; later ones start there.
  template <class IsObject>
  void resume(std::string_view value, std::size_t ordinal, std::size_t depth, IsObject isObject) {
    i_ = static_cast<std::size_t>(value.data() - t_.data()) + value.size();
    seen_ = ordinal + 1;
    depth_ = depth;
    for (std::size_t d = 1; d <= depth; ++d) object_[d] = isObject(d);
    keyNext_ = false;
  }

  // The text of the value that started `ordinal`-th (0 for the top value).
  // Ordinals asked for must grow from call to call.
  std::string_view find(std::size_t ordinal) {
    std::size_t begin = std::string_view::npos;
    std::size_t outer = 0;
    for (;;) {
      const char c = t_[i_];
      switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
        case ':':
          ++i_;
          continue;
        case ',':
          keyNext_ = object_[depth_];
          ++i_;
          continue;
        case '}':
        case ']':
          --depth_;
          ++i_;
          if (begin != std::string_view::npos && depth_ == outer) return t_.substr(begin, i_ - begin);
          continue;
        case '"':
          if (keyNext_) {
            skipString();
            keyNext_ = false;
            continue;
          }
          break;
        default:
          break;
      }
      if (seen_++ == ordinal) {
        begin = i_;
        outer = depth_;
      }
      if (c == '{' || c == '[') {
        ++depth_;
        object_[depth_] = keyNext_ = c == '{';
        ++i_;
        continue;
      }
      if (c == '"') skipString();
      else skipScalar();
      if (begin != std::string_view::npos && depth_ == outer) return t_.substr(begin, i_ - begin);
    }
  }

 private:
  // From the opening quote to past the closing one: the first quote not
  // preceded by an odd run of backslashes.
  void skipString() {
    std::size_t i = i_ + 1;
    for (;;) {
      const void* q = std::memchr(t_.data() + i, '"', t_.size() - i);
      i = static_cast<const char*>(q) - t_.data();
      std::size_t k = i;
      while (t_[k - 1] == '\\') --k;
      if ((i - k) % 2 == 0) break;
      ++i;
    }
    i_ = i + 1;
  }

  // A number or a literal; a number ends where its grammar does.
  void skipScalar() {
    const char c = t_[i_];
    if (c == 't' || c == 'n') {
      i_ += 4;
      return;
    }
    if (c == 'f') {
      i_ += 5;
      return;
    }
    auto digits = [&] {
      while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
    };
    if (t_[i_] == '-') ++i_;
    digits();
    if (i_ < t_.size() && t_[i_] == '.') {
      ++i_;
      digits();
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      digits();
    }
  }

  std::string_view t_;
  std::size_t i_;
  std::size_t seen_ = 0;
  std::size_t depth_ = 0;
  std::array<bool, kMaxDepth + 1> object_{};
  bool keyNext_ = false;
};

// A member's new text. Appending to the emptied string does less than
// assigning, which must allow for a source inside the string itself.
void setText(std::string& s, std::string_view v) {
  s.clear();
  s.append(v);
}

// Where the value starting now goes; a null type means it is passed over.
struct Slot {
  const TypeOps* type = nullptr;
  void* object = nullptr;
  std::string_view field;  // the member's key, for messages; empty at the top
};

// The handler of Boost.JSON's parser.
class Binder {
 public:
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  Binder(Target root, ReadOptions opts, std::string_view text, std::size_t start)
      : root_{root.type, root.object, {}}, opts_(opts), spans_(text, start) {}

  // The outcome of binding, once the parser has accepted the value.
  Status result() {
    if (failed_) return std::move(error_);
    return Ok{};
  }

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

  bool on_object_begin(bj::error_code&) {
    open(JsonKind::object);
    return true;
  }
  bool on_object_end(std::size_t n, bj::error_code&) {
    close(n, true);
    return true;
  }
  bool on_array_begin(bj::error_code&) {
    open(JsonKind::array);
    return true;
  }
  bool on_array_end(std::size_t n, bj::error_code&) {
    close(n, false);
    return true;
  }

  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    if (wantKey()) text_.add(s);
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    if (wantKey()) {
      key(text_.finish(s));
      text_.clear();
    }
    return true;
  }

  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    if (!inScalar_) beginScalar();
    if (wantText()) text_.add(s);
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    const bool whole = !inScalar_;  // no part came before
    if (!inScalar_) beginScalar();
    // A string handed over in place has its raw text at hand, and the walk
    // for later raw members can start past it.
    std::string_view raw;
    if (whole && bound()) raw = spans_.inPlace(s);
    if (!raw.empty()) {
      spans_.resume(raw, ordinal_, frames_.size(),
                    [&](std::size_t d) { return frames_[d - 1].type->kind == Kind::record; });
    }
    if (wantText()) {
      string(text_.finish(s), raw);
      text_.clear();
    } else {
      string({}, raw);
    }
    inScalar_ = false;
    return true;
  }

  bool on_number_part(bj::string_view s, bj::error_code&) {
    if (!inScalar_) beginScalar();
    if (wantNumber()) num_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t v, bj::string_view s, bj::error_code&) { return number(double(v), s); }
  bool on_uint64(std::uint64_t v, bj::string_view s, bj::error_code&) { return number(double(v), s); }
  bool on_double(double v, bj::string_view s, bj::error_code&) { return number(v, s); }

  bool on_bool(bool v, bj::error_code&) {
    beginScalar();
    inScalar_ = false;
    if (!bound()) {
      if (leaf_ == Leaf::value) values().push_bool(v);
      return true;
    }
    switch (cur_.type->kind) {
      case Kind::boolean: *static_cast<bool*>(cur_.object) = v; break;
      case Kind::raw: static_cast<Raw*>(cur_.object)->text = v ? "true" : "false"; break;
      case Kind::value: *static_cast<Value*>(cur_.object) = v; break;
      default: kindError(JsonKind::boolean, {});
    }
    return true;
  }

  bool on_null(bj::error_code&) {
    beginScalar();
    inScalar_ = false;
    if (!bound()) {
      if (leaf_ == Leaf::value) values().push_null();
      return true;
    }
    // Null leaves strings, numbers, booleans and records unchanged.
    switch (cur_.type->kind) {
      case Kind::raw: static_cast<Raw*>(cur_.object)->text = "null"; break;
      case Kind::value: *static_cast<Value*>(cur_.object) = nullptr; break;
      case Kind::list: cur_.type->clear(cur_.object); break;
      default: break;
    }
    return true;
  }

 private:
  // Modes for a whole container whose inside binds nothing member by member.
  enum class Leaf : std::uint8_t { none, skip, raw, value };

  // A record or list being filled.
  struct Frame {
    const TypeOps* type;
    void* object;
    std::string_view field;  // a list's member key
    Slot next;               // a record's member selected by the last key
  };

  // Where the value starting now goes: the top, the member the last key
  // selected, or a new element of a list.
  Slot nextSlot() {
    if (frames_.empty()) return root_;
    Frame& f = frames_.back();
    if (f.type->kind == Kind::record) return f.next;
    return Slot{&f.type->element(), f.type->append(f.object), f.field};
  }

  // True when the scalar starting or ending now binds to cur_.
  bool bound() const { return !failed_ && leaf_ == Leaf::none && cur_.type != nullptr; }

  bool wantKey() const { return !failed_ && (leaf_ == Leaf::none || leaf_ == Leaf::value); }
  bool wantText() const {
    if (failed_) return false;
    if (leaf_ == Leaf::value) return true;
    return bound() && (cur_.type->kind == Kind::string || cur_.type->kind == Kind::value);
  }
  bool wantNumber() const { return leaf_ == Leaf::value || bound(); }

  void beginScalar() {
    inScalar_ = true;
    ordinal_ = count_++;
    cur_ = failed_ || leaf_ != Leaf::none ? Slot{} : nextSlot();
  }

  bj::value_stack& values() {
    if (!values_) values_.emplace();
    return *values_;
  }

  void setError(Error e) {
    failed_ = true;
    error_ = std::move(e);
  }

  // "json: cannot unmarshal <kind> into field <key> of type <type>".
  void kindError(JsonKind k, std::string_view literal) {
    std::string m = "json: cannot unmarshal ";
    m += kindName(k);
    if (k == JsonKind::number) {
      m += ' ';
      m += literal;
    }
    if (cur_.field.empty()) {
      m += " into value";
    } else {
      m += " into field ";
      m += cur_.field;
    }
    m += " of type ";
    m += typeName(cur_.type->kind);
    setError(fail(std::move(m)));
  }

  // `s` as valid UTF-8: itself, or a copy with U+FFFD in place of bad bytes.
  std::string_view valid(std::string_view s) {
    if (validPrefix(s) == s.size()) return s;
    fixed_ = toValidUtf8(s);
    return fixed_;
  }

  void open(JsonKind k) {
    const std::size_t ordinal = count_++;
    if (failed_) return;
    if (leaf_ != Leaf::none) {
      ++leafDepth_;
      return;
    }
    cur_ = nextSlot();
    if (cur_.type == nullptr) return startLeaf(Leaf::skip, ordinal);
    switch (cur_.type->kind) {
      case Kind::raw: return startLeaf(Leaf::raw, ordinal);
      case Kind::value: return startLeaf(Leaf::value, ordinal);
      case Kind::record:
        if (k != JsonKind::object) break;
        frames_.push_back(Frame{cur_.type, cur_.object, {}, Slot{}});
        return;
      case Kind::list:
        if (k != JsonKind::array) break;
        cur_.type->clear(cur_.object);
        frames_.push_back(Frame{cur_.type, cur_.object, cur_.field, Slot{}});
        return;
      default: break;
    }
    kindError(k, {});
  }

  void startLeaf(Leaf mode, std::size_t ordinal) {
    if (mode == Leaf::value) values().reset();
    leaf_ = mode;
    leafDepth_ = 1;
    leafTarget_ = cur_.object;
    leafOrdinal_ = ordinal;
  }

  void close(std::size_t n, bool object) {
    if (failed_) return;
    if (leaf_ == Leaf::none) {
      frames_.pop_back();
      return;
    }
    if (leaf_ == Leaf::value) {
      if (object) values().push_object(n);
      else values().push_array(n);
    }
    if (--leafDepth_ > 0) return;
    if (leaf_ == Leaf::raw) setText(static_cast<Raw*>(leafTarget_)->text, spans_.find(leafOrdinal_));
    if (leaf_ == Leaf::value) *static_cast<Value*>(leafTarget_) = values().release();
    leaf_ = Leaf::none;
  }

  void key(std::string_view raw) {
    const std::string_view k = valid(raw);
    if (leaf_ == Leaf::value) {
      values().push_key(k);
      return;
    }
    Frame& f = frames_.back();
    const FieldOps* field = findField(f.type->record(), k, opts_.keys);
    if (field == nullptr) {
      f.next = Slot{};
      if (opts_.unknown == Unknown::refuse) setError(fail("json: unknown field " + quote(k)));
      return;
    }
    f.next = Slot{field->type, field->member(f.object), field->key};
  }

  // `raw`: the value's text when already known, else empty.
  void string(std::string_view s, std::string_view raw) {
    if (!bound()) {
      if (leaf_ == Leaf::value && !failed_) values().push_string(valid(s));
      return;
    }
    switch (cur_.type->kind) {
      case Kind::string: setText(*static_cast<std::string*>(cur_.object), valid(s)); break;
      case Kind::raw:
        setText(static_cast<Raw*>(cur_.object)->text, raw.empty() ? spans_.find(ordinal_) : raw);
        break;
      case Kind::value: *static_cast<Value*>(cur_.object) = bj::string_view(valid(s)); break;
      default: kindError(JsonKind::string, {});
    }
  }

  bool number(double parsed, bj::string_view last) {
    if (!inScalar_) beginScalar();
    inScalar_ = false;
    std::string_view lit(last.data(), last.size());
    if (!num_.empty()) {
      num_.append(lit);
      lit = num_;
    }
    if (leaf_ == Leaf::value && !failed_) {
      auto d = toDouble(lit, parsed);
      if (d) values().push_double(*d);
      else setError(d.error());
    } else if (bound()) {
      bindNumber(lit, parsed);
    }
    num_.clear();
    return true;
  }

  void bindNumber(std::string_view lit, double parsed) {
    switch (cur_.type->kind) {
      case Kind::int64: {
        // Only integer literals: from_chars stops at a fraction or exponent,
        // and refuses values beyond the range.
        std::int64_t x = 0;
        const auto res = std::from_chars(lit.data(), lit.data() + lit.size(), x);
        if (res.ec != std::errc() || res.ptr != lit.data() + lit.size()) return kindError(JsonKind::number, lit);
        *static_cast<std::int64_t*>(cur_.object) = x;
        return;
      }
      case Kind::raw: setText(static_cast<Raw*>(cur_.object)->text, lit); return;
      case Kind::value: {
        auto d = toDouble(lit, parsed);
        if (!d) return setError(d.error());
        *static_cast<Value*>(cur_.object) = *d;
        return;
      }
      default: kindError(JsonKind::number, lit);
    }
  }

  Slot root_;
  ReadOptions opts_;
  Spans spans_;

  // Made as needed: most texts nest only a few levels.
  boost::container::small_vector<Frame, 8> frames_;

  Leaf leaf_ = Leaf::none;
  std::size_t leafDepth_ = 0;
  void* leafTarget_ = nullptr;
  std::size_t leafOrdinal_ = 0;
  std::optional<bj::value_stack> values_;

  Slot cur_;                // the scalar being read
  bool inScalar_ = false;   // its first part has been seen
  std::size_t ordinal_ = 0; // its number in the order values start
  std::size_t count_ = 0;   // values started so far

  Pieces text_;
  std::string num_;
  std::string fixed_;

  bool failed_ = false;
  Error error_;
};

using Parser = bj::basic_parser<Binder>;

// Reads the value at `start` of `text`; `end` is set when the syntax holds,
// even if binding failed.
Status readAt(std::string_view text, std::size_t start, Target t, ReadOptions o, bool stream,
              std::string_view overflow, std::size_t& end) {
  Parser p(parseOptions(), t, o, text, start);
  Status s = runParser(p, text, start, stream, overflow, end);
  if (!s) return s;
  return p.handler().result();
}

}  // namespace

Status readDocument(std::string_view text, Target t, ReadOptions o) {
  const std::size_t start = skipSpace(text, 0);
  if (start == text.size()) return fail("EOF");
  std::size_t end = 0;
  return readAt(text, start, t, o, false, {}, end);
}

}  // namespace qav::json::detail

namespace qav::json {

Result<Value> parse(std::string_view text) {
  Value v;
  Status s = detail::readDocument(text, {&detail::TypeOf<Value>::ops, &v}, {Unknown::skip, Keys::fold});
  if (!s) return s.error();
  return v;
}

Stream::Stream(std::string_view data, std::string overflow) : data_(data), overflow_(std::move(overflow)) {}

Status Stream::next(detail::Target t, detail::ReadOptions o) {
  const std::size_t start = detail::skipSpace(data_, pos_);
  if (start == data_.size()) return fail(overflow_.empty() ? "EOF" : overflow_);
  std::size_t end = pos_;
  Status s = detail::readAt(data_, start, t, o, true, overflow_, end);
  pos_ = end;
  return s;
}

Status Stream::next(Value& out) {
  Value v;
  Status s = next(detail::Target{&detail::TypeOf<Value>::ops, &v}, {Unknown::skip, Keys::fold});
  if (s) out = std::move(v);
  return s;
}

bool Stream::atCleanEnd() { return overflow_.empty() && detail::skipSpace(data_, pos_) == data_.size(); }

}  // namespace qav::json
