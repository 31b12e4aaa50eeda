#pragma once
// A QR code of a text for a terminal (libqrencode): two rows of modules per line in half
// blocks, with the quiet zone of 4 modules around it that the standard asks for. Both colours
// are drawn (black on white, as on paper), never left to the terminal's theme, so a camera
// reads it on a dark and on a light theme alike; the colours are given back at each line's end.
// "" when the text cannot be encoded.

#include <string>
#include <string_view>

namespace web {

inline constexpr int kQrQuietModules = 4;

std::string qr_text(std::string_view text);

}  // namespace web
