#pragma once
// Terminal key bytes in, PC key codes out: a pure byte machine.
//
// A plain key gives its character code (Enter 13, Backspace 8, Esc 27, Ctrl-letter 1-26, a
// typed umlaut its code page 437 code). An extended key gives two codes, 0 and then its PC
// scan code. The escape sequences of xterm-like terminals, the Linux console and rxvt are
// understood by their shape (CSI parameters, modifiers ignored; SS3), so no terminal database
// is needed; unknown complete sequences are swallowed. Alt with a letter, a digit, '-', '=',
// Backspace or Enter (Esc and the key's byte) gives 0 and the PC's Alt scan code, as on the PC;
// Esc before any other byte is Esc, then that byte.
//
// A lone Esc cannot be told from the start of a sequence by its byte: while the bytes so far
// could still grow into a sequence, pending() holds, and the owner calls expire() when no
// further byte has come within a short wait (the bytes of a real sequence arrive together).
// Then each pending byte counts as a plain key, Esc as 27.
//
// Codes wait in a fixed queue of kKeyQueueSize; when it is full further keys are dropped, as
// the PC's keyboard buffer does. Nothing allocates.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace terminal {

// PC scan codes of the extended keys.
namespace scan {
inline constexpr std::uint8_t kF1 = 0x3B;  // F1..F10 are 0x3B..0x44
inline constexpr std::uint8_t kF10 = 0x44;
inline constexpr std::uint8_t kHome = 0x47;
inline constexpr std::uint8_t kUp = 0x48;
inline constexpr std::uint8_t kPgUp = 0x49;
inline constexpr std::uint8_t kLeft = 0x4B;
inline constexpr std::uint8_t kRight = 0x4D;
inline constexpr std::uint8_t kEnd = 0x4F;
inline constexpr std::uint8_t kDown = 0x50;
inline constexpr std::uint8_t kPgDn = 0x51;
inline constexpr std::uint8_t kIns = 0x52;
inline constexpr std::uint8_t kDel = 0x53;
inline constexpr std::uint8_t kF11 = 0x85;
inline constexpr std::uint8_t kF12 = 0x86;
}  // namespace scan

inline constexpr std::uint8_t kEscKey = 27;
inline constexpr std::size_t kKeyQueueSize = 64;

class KeyDecoder {
 public:
  // `utf8`: the terminal sends UTF-8 (typed non-ASCII characters map to code page 437);
  // otherwise bytes from 128 up pass through as they are.
  explicit KeyDecoder(bool utf8 = true) : utf8_(utf8) {}

  void feed(std::string_view bytes);
  // The bytes fed so far may still be the start of a sequence (e.g. a lone Esc).
  bool pending() const { return pending_length_ > 0 || utf8_needed_ > 0; }
  // No more bytes came: the pending bytes are plain keys after all.
  void expire();

  bool has_code() const { return count_ > 0; }
  std::size_t queued() const { return count_; }
  // The next code; 0 when none is queued (check has_code first).
  std::uint8_t take_code();
  // Forgets queued codes and pending bytes (the keyboard buffer is emptied).
  void clear();

 private:
  void feed_byte(std::uint8_t byte);
  void plain_byte(std::uint8_t byte);
  void utf8_byte(std::uint8_t byte);
  void sequence_byte(std::uint8_t byte);
  void finish_csi();
  void finish_ss3(std::uint8_t final_byte);
  void push(std::uint8_t code);
  void push_extended(std::uint8_t scan_code);

  bool utf8_;
  std::array<std::uint8_t, kKeyQueueSize> queue_{};
  std::size_t head_ = 0, count_ = 0;
  std::array<std::uint8_t, 32> pending_{};  // an escape sequence being read, ESC first
  std::size_t pending_length_ = 0;
  char32_t utf8_code_ = 0;
  int utf8_needed_ = 0;
};

}  // namespace terminal
