#pragma once
// A QR code of a text for a terminal (libqrencode): two rows of modules per line in half
// blocks, light modules drawn and dark ones left as the terminal's dark background, with the
// quiet zone around it that a camera needs. "" when the text cannot be encoded.

#include <string>
#include <string_view>

namespace web {

std::string qr_text(std::string_view text);

}  // namespace web
