#include "web/qr_text.h"

#include <qrencode.h>

#include <memory>

namespace web {
namespace {

// Black on white: the 8 colours first, for a terminal that knows no more, then the 256-colour
// palette's black (16) and white (231), which themes do not remap as they do the first 16.
constexpr std::string_view kPaper = "\x1b[30;107m\x1b[38;5;16;48;5;231m";
constexpr std::string_view kPlain = "\x1b[0m";

}  // namespace

std::string qr_text(std::string_view text) {
  const std::string s(text);
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      QRcode_encodeString(s.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1), QRcode_free);
  if (!code) return "";
  const int w = code->width;
  const int size = w + 2 * kQrQuietModules;
  const auto dark = [&](int x, int y) {
    x -= kQrQuietModules;
    y -= kQrQuietModules;
    if (x < 0 || y < 0 || x >= w || y >= w) return false;
    return (code->data[y * w + x] & 1) != 0;
  };
  // The foreground draws the dark modules, the background is the light ones.
  std::string out;
  for (int y = 0; y < size; y += 2) {
    out.append(kPaper);
    for (int x = 0; x < size; ++x) {
      const bool top = dark(x, y);
      const bool bottom = y + 1 < size && dark(x, y + 1);
      out.append(top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ");
    }
    out.append(kPlain);
    out.push_back('\n');
  }
  return out;
}

}  // namespace web
