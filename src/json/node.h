// The reader's parsed form of one JSON value: the tree as it stood in the
// input, with duplicate keys kept in order and numbers kept as literals, so
// that binding can apply the reading rules afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qav::json::detail {

struct Node {
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

  Kind kind = Kind::null;
  bool boolean = false;
  double number = 0;      // the parser's reading; tells overflow from underflow
  std::string text;       // string contents (valid UTF-8) or the number literal
  std::string key;        // the member key when this node sits in an object
  std::string_view raw;   // the exact input text of the value
  std::vector<Node> items;  // array elements or object members, in input order
};

// Reads a text that must hold exactly one value. The nodes' `raw` views
// point into `text`.
Result<Node> parseDocument(std::string_view text);

// Reads the value at `pos` of `text` (after white space). `overflow`, when
// not empty, is the error of input lying beyond `text`: a value that needs
// more bytes fails with it. On success `end` is past the value and the white
// space after it.
Result<Node> parseNext(std::string_view text, std::size_t pos, std::string_view overflow,
                       std::size_t& end);

bool isSpace(char c);
std::size_t skipSpace(std::string_view text, std::size_t i);

// "string", "number", ... as used in messages.
std::string_view kindName(Node::Kind k);

}  // namespace qav::json::detail
