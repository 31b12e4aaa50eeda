#pragma once
// Code page 437, the PC's character set, against Unicode and a plain ASCII stand-in.
//
// The screen model stores code page 437 codes. A UTF-8 terminal shows each code as its
// Unicode glyph (box edges, arrows, umlauts); any other terminal gets the nearest ASCII
// character ('-' '|' '+' for the frame, '^' 'v' for the arrows 24 and 25, base letters for
// accented ones).

#include <cstdint>
#include <optional>

namespace terminal {

// The glyph the PC shows for `code` (0 shows as a blank).
char32_t cp437_to_unicode(std::uint8_t code);
// A printable ASCII character that stands in for `code`.
char cp437_to_ascii(std::uint8_t code);
// The code of a typed character: printable ASCII and the glyphs of codes 128-255; nothing for
// characters the code page lacks.
std::optional<std::uint8_t> unicode_to_cp437(char32_t code_point);

}  // namespace terminal
