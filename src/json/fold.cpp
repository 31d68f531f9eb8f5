#include "json/fold.h"

#include "json/utf8.h"

namespace qav::json::detail {

char32_t foldRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 0x20 : r;
  // Latin-1: upper case U+00C0..U+00DE except the multiplication sign.
  if (r >= 0xC0 && r <= 0xDE && r != 0xD7) return r + 0x20;
  switch (r) {
    case 0xB5: return 0x3BC;    // MICRO SIGN ~ mu
    case 0x178: return 0xFF;    // Y WITH DIAERESIS
    case 0x17F: return 's';     // LONG S
    case 0x212A: return 'k';    // KELVIN SIGN
    case 0x212B: return 0xE5;   // ANGSTROM SIGN
    case 0x1E9E: return 0xDF;   // CAPITAL SHARP S
    case 0x3C2: return 0x3C3;   // final sigma
    case 0x3D0: return 0x3B2;   // beta symbol
    case 0x3D1: return 0x3B8;   // theta symbol
    case 0x3D5: return 0x3C6;   // phi symbol
    case 0x3D6: return 0x3C0;   // pi symbol
    case 0x3F0: return 0x3BA;   // kappa symbol
    case 0x3F1: return 0x3C1;   // rho symbol
    case 0x3F5: return 0x3B5;   // lunate epsilon
    case 0x386: return 0x3AC;
    case 0x388: return 0x3AD;
    case 0x389: return 0x3AE;
    case 0x38A: return 0x3AF;
    case 0x38C: return 0x3CC;
    case 0x38E: return 0x3CD;
    case 0x38F: return 0x3CE;
    default: break;
  }
  // Latin Extended-A: pairs of upper (first) and lower case letters. U+0130
  // and U+0131 (dotted and dotless i) have no simple fold.
  if ((r >= 0x100 && r <= 0x12F) || (r >= 0x132 && r <= 0x137) || (r >= 0x14A && r <= 0x177))
    return r | 1;
  if ((r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E)) return (r & 1) ? r + 1 : r;
  // Greek capitals U+0391..U+03A9 (U+03A2 is unassigned).
  if (r >= 0x391 && r <= 0x3A9 && r != 0x3A2) return r + 0x20;
  // Cyrillic.
  if (r >= 0x410 && r <= 0x42F) return r + 0x20;
  if (r >= 0x400 && r <= 0x40F) return r + 0x50;
  if ((r >= 0x460 && r <= 0x481) || (r >= 0x48A && r <= 0x4BF) || (r >= 0x4D0 && r <= 0x52F))
    return r | 1;
  return r;
}

bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    Rune ra = decodeRune(a.substr(i));
    Rune rb = decodeRune(b.substr(j));
    if (ra.width == 0 || rb.width == 0) return false;
    if (ra.value != rb.value && foldRune(ra.value) != foldRune(rb.value)) return false;
    i += ra.width;
    j += rb.width;
  }
  return i == a.size() && j == b.size();
}

}  // namespace qav::json::detail
