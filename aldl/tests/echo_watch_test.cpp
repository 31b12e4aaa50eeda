// EchoWatch: whether the line gives the poll's mode 8 back, from the bytes heard after it.
#include "aldl/echo_watch.h"

#include <gtest/gtest.h>

#include <vector>

#include "aldl/frames.h"

namespace aldl {
namespace {

TEST(EchoWatch, VerdictComesFromTheBytesHeardAfterEachModeEight) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::uint8_t>> polls;  // bytes heard after each mode 8
    bool echoes;
  };
  const std::vector<std::uint8_t> echo = {0xF4, 0x56, 0x08, 0xAE};
  const std::vector<std::uint8_t> reply = {0xF9, 0x78, 0x01, 0x04, 0x00};
  const Case cases[] = {
      {"nothing heard yet: the early guess", {}, false},
      {"echo, request echo, reply", {{0xF4, 0x56, 0x08, 0xAE, 0xF9, 0x57, 0x01}}, true},
      {"reply alone: the adapter cancels the echo", {reply}, false},
      {"chatter before the echo", {{0xF4, 0x57, 0x00, 0x00, 0xB5, 0xF4, 0x56, 0x08, 0xAE}}, true},
      {"a stray F4 just before the echo", {{0xF4, 0xF4, 0x56, 0x08, 0xAE}}, true},
      {"echo broken by a lost byte", {{0xF4, 0x56, 0xAE}}, false},
      {"a silent poll keeps the verdict", {echo, {}}, true},
      {"echo gone after a replug", {echo, reply}, false},
      {"echo back again", {reply, echo}, true},
  };
  for (const Case& c : cases) {
    EchoWatch w;
    for (const auto& heard : c.polls) {
      w.expect(kMode8Frame.view());
      for (std::uint8_t b : heard) w.receive_byte(b);
    }
    w.expect(kMode8Frame.view());  // the next poll asks before its own echo is read
    EXPECT_EQ(w.line_echoes(), c.echoes) << c.name;
  }
}

TEST(EchoWatch, AnEchoCountsAsSoonAsItIsWhole) {
  EchoWatch w;
  w.expect(kMode8Frame.view());
  for (int b : {0xF4, 0x56, 0x08}) w.receive_byte(static_cast<std::uint8_t>(b));
  EXPECT_FALSE(w.line_echoes());
  w.receive_byte(0xAE);
  EXPECT_TRUE(w.line_echoes());
}

}  // namespace
}  // namespace aldl
