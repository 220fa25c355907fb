#pragma once
#include <cstddef>
#include <string_view>

namespace base {

// Length of the valid UTF-8 sequence starting at s[i] (at most 4) with its code point in cp,
// or 0 when the bytes there are not valid UTF-8 (overlong forms and surrogates included).
inline size_t DecodeUtf8(std::string_view s, size_t i, unsigned& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len;
  unsigned min;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2, cp = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3, cp = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

}  // namespace base
