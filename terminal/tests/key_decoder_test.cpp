#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/cp437.h"

namespace terminal {
namespace {

using Codes = std::vector<int>;

Codes drain(KeyDecoder& d) {
  Codes codes;
  while (d.has_code()) codes.push_back(d.take_code());
  return codes;
}

TEST(KeyDecoder, MapsTerminalBytesToPcKeyCodes) {
  struct Case {
    const char* name;
    std::string bytes;
    Codes codes;
  };
  const Case cases[] = {
      {"plain letters", "jJ", {'j', 'J'}},
      {"Enter", "\r", {13}},
      {"Backspace as DEL", "\x7f", {8}},
      {"Backspace as BS", "\b", {8}},
      {"Ctrl-A", "\x01", {1}},
      {"Ctrl-@", std::string(1, '\0'), {0, 0x03}},
      {"Home", "\x1b[H", {0, 0x47}},
      {"Home vt220", "\x1b[1~", {0, 0x47}},
      {"Home rxvt", "\x1b[7~", {0, 0x47}},
      {"Up", "\x1b[A", {0, 0x48}},
      {"Up application mode", "\x1bOA", {0, 0x48}},
      {"Up with Ctrl", "\x1b[1;5A", {0, 0x48}},
      {"PgUp", "\x1b[5~", {0, 0x49}},
      {"Left", "\x1b[D", {0, 0x4B}},
      {"Right", "\x1b[C", {0, 0x4D}},
      {"End", "\x1b[F", {0, 0x4F}},
      {"End vt220", "\x1b[4~", {0, 0x4F}},
      {"Down", "\x1b[B", {0, 0x50}},
      {"PgDn", "\x1b[6~", {0, 0x51}},
      {"Ins", "\x1b[2~", {0, 0x52}},
      {"Del", "\x1b[3~", {0, 0x53}},
      {"F1", "\x1bOP", {0, 0x3B}},
      {"F4", "\x1bOS", {0, 0x3E}},
      {"F1 linux console", "\x1b[[A", {0, 0x3B}},
      {"F5 linux console", "\x1b[[E", {0, 0x3F}},
      {"F1 vt220", "\x1b[11~", {0, 0x3B}},
      {"F5", "\x1b[15~", {0, 0x3F}},
      {"F6", "\x1b[17~", {0, 0x40}},
      {"F10", "\x1b[21~", {0, 0x44}},
      {"F11", "\x1b[23~", {0, 0x85}},
      {"F12", "\x1b[24~", {0, 0x86}},
      {"Shift-Tab", "\x1b[Z", {0, 0x0F}},
      {"keypad 5 in application mode", "\x1bOu", {'5'}},
      {"Esc twice", "\x1b\x1b[5~", {27, 0, 0x49}},
      {"Alt-x as on the PC", "\x1bx", {0, 0x2D}},
      {"Alt-Q", "\x1bQ", {0, 0x10}},
      {"Alt-a",
       "\x1b"
       "a",
       {0, 0x1E}},
      {"Alt-1",
       "\x1b"
       "1",
       {0, 0x78}},
      {"Alt-Backspace", "\x1b\x7f", {0, 0x0E}},
      {"Esc then a byte without an Alt code", "\x1b.", {27, '.'}},
      {"unknown sequence swallowed", "\x1b[99~q", {'q'}},
      {"mouse report swallowed", "\x1b[<0;3;4Mq", {'q'}},
      {"keys run together", "a\x1b[6~b", {'a', 0, 0x51, 'b'}},
      {"umlaut typed in UTF-8", "\xc3\xa4\xc3\x9c", {0x84, 0x9A}},
      {"character not in the code page", "\xe2\x82\xac!", {'!'}},
  };
  for (const Case& c : cases) {
    KeyDecoder d;
    d.feed(c.bytes);
    EXPECT_FALSE(d.pending()) << c.name;
    EXPECT_EQ(drain(d), c.codes) << c.name;
  }
}

TEST(KeyDecoder, ALoneEscIsPendingUntilItExpires) {
  KeyDecoder d;
  d.feed("\x1b");
  EXPECT_TRUE(d.pending());
  EXPECT_FALSE(d.has_code());
  d.expire();
  EXPECT_EQ(drain(d), Codes{27});
  // A sequence split across reads still decodes when its rest comes before the expiry.
  d.feed("\x1b[");
  d.feed("5~");
  EXPECT_EQ(drain(d), (Codes{0, 0x49}));
  // A cut-off sequence gives its bytes as plain keys.
  d.feed("\x1b[5");
  d.expire();
  EXPECT_EQ(drain(d), (Codes{27, '[', '5'}));
}

TEST(KeyDecoder, QueueKeepsOrderDropsOverflowAndClears) {
  KeyDecoder d;
  for (std::size_t k = 0; k < kKeyQueueSize + 5; ++k) d.feed("x");
  EXPECT_EQ(d.queued(), kKeyQueueSize);
  d.take_code();
  d.feed("\x1b[5~");  // room for one code only: an extended key needs two
  EXPECT_EQ(d.queued(), kKeyQueueSize - 1);
  d.feed("\x1b[");
  d.clear();
  EXPECT_FALSE(d.has_code());
  EXPECT_FALSE(d.pending());
  EXPECT_EQ(d.take_code(), 0);
  KeyDecoder latin1(false);
  latin1.feed("\xe4");
  EXPECT_EQ(drain(latin1), Codes{0xE4});
}

TEST(Cp437, FrameArrowsAndUmlautsHaveTheirGlyphsAndStandIns) {
  struct Case {
    std::uint8_t code;
    char32_t glyph;
    char ascii;
  };
  for (const Case& c :
       {Case{196, U'─', '-'}, Case{179, U'│', '|'}, Case{218, U'┌', '+'}, Case{191, U'┐', '+'},
        Case{192, U'└', '+'}, Case{217, U'┘', '+'}, Case{24, U'↑', '^'}, Case{25, U'↓', 'v'},
        Case{0x84, U'ä', 'a'}, Case{0x9A, U'Ü', 'U'}, Case{0, U' ', ' '}, Case{'A', U'A', 'A'}}) {
    EXPECT_EQ(cp437_to_unicode(c.code), c.glyph) << int(c.code);
    EXPECT_EQ(cp437_to_ascii(c.code), c.ascii) << int(c.code);
  }
  for (int b = 0x80; b <= 0xFF; ++b) {  // each glyph once: typed characters map back
    EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(static_cast<std::uint8_t>(b))), b) << b;
    const char a = cp437_to_ascii(static_cast<std::uint8_t>(b));
    EXPECT_TRUE(a >= ' ' && a <= '~') << b;
  }
}

}  // namespace
}  // namespace terminal
