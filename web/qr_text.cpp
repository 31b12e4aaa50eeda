/*
 * Encodes a text with libqrencode and prints the module grid as lines of block characters, taking
 * two rows of modules at a time.
 */
#include "web/qr_text.h"

#include <qrencode.h>

#include <memory>

namespace web {

std::string qr_text(std::string_view text) {
  const std::string s(text);
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      QRcode_encodeString(s.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1), QRcode_free);
  if (!code) return "";
  constexpr int kQuiet = 2;
  const int w = code->width;
  const int size = w + 2 * kQuiet;
  const auto light = [&](int x, int y) {
    x -= kQuiet;
    y -= kQuiet;
    if (x < 0 || y < 0 || x >= w || y >= w) return true;
    return (code->data[y * w + x] & 1) == 0;
  };
  std::string out;
  for (int y = 0; y < size; y += 2) {
    for (int x = 0; x < size; ++x) {
      const bool top = light(x, y);
      // The width is odd, so the last line has no lower row and that half counts as dark: 21
      // modules plus the quiet zone make 25 rows and 13 lines.
      const bool bottom = y + 1 < size ? light(x, y + 1) : false;
      out.append(top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ");
    }
    out.push_back('\n');
  }
  return out;
}

}  // namespace web
