// The icon's bytes, drawn once: one 32-bit image with its mask.
#include "server/pages/book_icon.h"

#include <cstdint>
#include <string>

namespace qs::server {
namespace {

void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v & 0xffff));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

// Rows from the top: '#' the cover, '.' a page, ' ' clear.
constexpr const char* kPicture[16] = {
    "                ", "                ", " ##### ##### ## ", " #...#.#...# ## ", " #...#.#...# ## ",
    " #...#.#...# ## ", " #...#.#...# ## ", " #...#.#...# ## ", " #...#.#...# ## ", " #...#.#...# ## ",
    " #...#.#...# ## ", " ############## ", "  ############  ", "                ", "                ",
    "                ",
};

std::string MakeIcon() {
  constexpr uint32_t kSide = 16;
  constexpr uint32_t kPixels = kSide * kSide * 4;
  constexpr uint32_t kMask = kSide * 4;  // one bit a pixel, rows padded to 32 bits
  constexpr uint32_t kImage = 40 + kPixels + kMask;
  std::string ico;
  Put16(ico, 0);  // reserved
  Put16(ico, 1);  // an icon
  Put16(ico, 1);  // one image
  ico += static_cast<char>(kSide);
  ico += static_cast<char>(kSide);
  ico += '\0';  // no palette
  ico += '\0';
  Put16(ico, 1);   // planes
  Put16(ico, 32);  // bits a pixel
  Put32(ico, kImage);
  Put32(ico, 6 + 16);  // the image follows this one entry
  // BITMAPINFOHEADER; the height counts the image and its mask.
  Put32(ico, 40);
  Put32(ico, kSide);
  Put32(ico, kSide * 2);
  Put16(ico, 1);
  Put16(ico, 32);
  for (int i = 0; i < 6; ++i) Put32(ico, 0);
  // Pixels bottom row first, blue green red alpha.
  for (int row = kSide - 1; row >= 0; --row) {
    for (uint32_t col = 0; col < kSide; ++col) {
      char c = kPicture[row][col];
      uint32_t bgra = c == '#' ? 0xff9e5a1fu : c == '.' ? 0xfffaf6f0u : 0u;
      Put32(ico, bgra);
    }
  }
  ico.append(kMask, '\0');  // the alpha says it all
  return ico;
}

}  // namespace

std::string_view FaviconIco() {
  static const std::string icon = MakeIcon();
  return icon;
}

}  // namespace qs::server
