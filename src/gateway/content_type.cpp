/*
 * Picks a Content-Type for a UI file in two ways. It first matches the lower-cased extension of
 * the last path segment against a fixed table. Failing that, it sniffs the first bytes: HTML tags
 * and an XML declaration after leading white space, then file signatures and byte order marks on
 * the raw bytes. Text that holds none of the control bytes looksBinary rejects is called UTF-8
 * text, and anything else is application/octet-stream. Both functions return views of static
 * strings, so callers may keep the result.
 */
#include "gateway/content_type.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace qav::gateway {
namespace {

// Each entry is compared for equality with the lower-cased extension including its dot, so the
// order of entries does not matter. An extension missing here, such as ".gz", yields "" and leaves
// the choice to the caller.
constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kTypes = {{
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".webmanifest", "application/manifest+json"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
    {".md", "text/markdown; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
}};

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool isWhite(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// An HTML tag at the start of s: the name in any case, then a blank or ">".
bool htmlTag(std::string_view s, std::string_view tag) {
  if (s.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    // Only the input is upper-cased, so every table tag must be written in upper case: "<body>"
    // matches "<BODY".
    if (std::toupper(static_cast<unsigned char>(s[i])) != tag[i]) return false;
  }
  char next = s[tag.size()];
  // The byte after the name keeps one tag from being the prefix of another: "<pre>" fails on "<P",
  // and "<br>" fails on "<B" but then matches "<BR".
  return next == ' ' || next == '>';
}

bool looksBinary(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string_view typeByExtension(std::string_view fileName) {
  std::size_t slash = fileName.rfind('/');
  // Only the last segment counts, so a dot in a directory name such as "/v1.2/README" gives no
  // extension.
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  std::size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(fileName.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return {};
}

std::string_view sniffContentType(std::string_view head) {
  head = head.substr(0, 512);
  std::string_view body = head;
  while (!body.empty() && isWhite(static_cast<unsigned char>(body.front()))) body.remove_prefix(1);

  static constexpr std::array<std::string_view, 17> kHtmlTags = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT", "<TABLE",
      "<A",             "<STYLE", "<TITLE", "<B",    "<BODY",   "<BR", "<P",   "<!--"};
  for (auto tag : kHtmlTags) {
    if (htmlTag(body, tag)) return "text/html; charset=utf-8";
  }
  if (startsWith(body, "<?xml")) return "text/xml; charset=utf-8";
  // Signatures are tested on the raw head, not the trimmed body, so white space in front of them
  // means no match.
  if (startsWith(head, "%PDF-")) return "application/pdf";
  if (startsWith(head, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (startsWith(head, "\xFF\xD8\xFF")) return "image/jpeg";
  if (startsWith(head, "GIF87a") || startsWith(head, "GIF89a")) return "image/gif";
  if (startsWith(head, "\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (startsWith(head, "\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (startsWith(head, "\xEF\xBB\xBF")) return "text/plain; charset=utf-8";
  if (std::none_of(head.begin(), head.end(),
                   [](char c) { return looksBinary(static_cast<unsigned char>(c)); })) {
    return "text/plain; charset=utf-8";
  }
  return "application/octet-stream";
}

}  // namespace qav::gateway
