#include "terminal/key_decoder.h"

#include <string_view>

#include "terminal/cp437.h"

namespace terminal {
namespace {

constexpr std::uint8_t kCtrlAtScan = 0x03;    // Ctrl-@ (byte 0) is 0, 3 on the PC
constexpr std::uint8_t kShiftTabScan = 0x0F;  // back-tab

bool is_final_byte(std::uint8_t b) {
  return b >= 0x40 && b <= 0x7E;
}
bool is_parameter_byte(std::uint8_t b) {
  return b >= 0x20 && b <= 0x3F;
}

// The scan code of a cursor-block key by its final letter (CSI and SS3 alike); 0 for none.
std::uint8_t cursor_key(std::uint8_t final_byte) {
  switch (final_byte) {
    case 'A':
      return scan::kUp;
    case 'B':
      return scan::kDown;
    case 'C':
      return scan::kRight;
    case 'D':
      return scan::kLeft;
    case 'H':
      return scan::kHome;
    case 'F':
      return scan::kEnd;
    case 'P':
      return scan::kF1;
    case 'Q':
      return scan::kF1 + 1;
    case 'R':
      return scan::kF1 + 2;
    case 'S':
      return scan::kF1 + 3;
    default:
      return 0;
  }
}

// CSI n ~ (VT220 editing and function keys).
std::uint8_t tilde_key(unsigned n) {
  switch (n) {
    case 1:
    case 7:
      return scan::kHome;
    case 2:
      return scan::kIns;
    case 3:
      return scan::kDel;
    case 4:
    case 8:
      return scan::kEnd;
    case 5:
      return scan::kPgUp;
    case 6:
      return scan::kPgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return static_cast<std::uint8_t>(scan::kF1 + (n - 11));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return static_cast<std::uint8_t>(scan::kF1 + 5 + (n - 17));
    case 23:
      return scan::kF11;
    case 24:
      return scan::kF12;
    default:
      return 0;
  }
}

// The PC's scan code of Alt with a letter, a digit, '-' or '='; 0 for any other byte.
std::uint8_t alt_key(std::uint8_t byte) {
  static constexpr std::string_view kTopRow = "qwertyuiop";  // 0x10..0x19
  static constexpr std::string_view kHomeRow = "asdfghjkl";  // 0x1E..0x26
  static constexpr std::string_view kBottomRow = "zxcvbnm";  // 0x2C..0x32
  static constexpr std::string_view kDigits = "1234567890";  // 0x78..0x81
  if (byte >= 'A' && byte <= 'Z') byte = static_cast<std::uint8_t>(byte - 'A' + 'a');
  const char c = static_cast<char>(byte);
  if (auto k = kTopRow.find(c); k != std::string_view::npos)
    return static_cast<std::uint8_t>(0x10 + k);
  if (auto k = kHomeRow.find(c); k != std::string_view::npos)
    return static_cast<std::uint8_t>(0x1E + k);
  if (auto k = kBottomRow.find(c); k != std::string_view::npos)
    return static_cast<std::uint8_t>(0x2C + k);
  if (auto k = kDigits.find(c); k != std::string_view::npos)
    return static_cast<std::uint8_t>(0x78 + k);
  if (c == '-') return 0x82;
  if (c == '=') return 0x83;
  if (byte == 0x7F || byte == 8) return 0x0E;  // Alt-Backspace
  if (byte == '\r') return 0x1C;               // Alt-Enter
  return 0;
}

}  // namespace

void KeyDecoder::feed(std::string_view bytes) {
  for (char c : bytes) feed_byte(static_cast<std::uint8_t>(c));
}

void KeyDecoder::feed_byte(std::uint8_t byte) {
  if (pending_length_ > 0) {
    sequence_byte(byte);
  } else if (utf8_needed_ > 0) {
    utf8_byte(byte);
  } else if (byte == kEscKey) {
    pending_[0] = byte;
    pending_length_ = 1;
  } else {
    plain_byte(byte);
  }
}

void KeyDecoder::plain_byte(std::uint8_t byte) {
  if (byte == 0) {
    push_extended(kCtrlAtScan);
  } else if (byte == 0x7F) {
    push(8);  // terminals send DEL for the Backspace key
  } else if (byte >= 0x80 && utf8_) {
    if (byte >= 0xC2 && byte <= 0xDF) {
      utf8_code_ = byte & 0x1F;
      utf8_needed_ = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      utf8_code_ = byte & 0x0F;
      utf8_needed_ = 2;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      utf8_code_ = byte & 0x07;
      utf8_needed_ = 3;
    }  // a stray continuation or invalid lead byte is dropped
  } else {
    push(byte);
  }
}

void KeyDecoder::utf8_byte(std::uint8_t byte) {
  if ((byte & 0xC0) != 0x80) {
    utf8_needed_ = 0;  // broken character: drop it and read this byte afresh
    feed_byte(byte);
    return;
  }
  utf8_code_ = utf8_code_ << 6 | (byte & 0x3F);
  if (--utf8_needed_ == 0) {
    if (auto code = unicode_to_cp437(utf8_code_)) push(*code);
  }
}

void KeyDecoder::sequence_byte(std::uint8_t byte) {
  if (pending_length_ == pending_.size()) {
    pending_length_ = 0;  // runaway sequence: swallow it
    return;
  }
  pending_[pending_length_++] = byte;
  const std::uint8_t introducer = pending_[1];
  if (pending_length_ == 2) {
    if (byte == '[' || byte == 'O') return;
    pending_length_ = 0;
    // Alt-x: the terminal sends Esc and the key's byte; the PC gives 0 and Alt-x's scan code.
    if (const std::uint8_t scan_code = alt_key(byte); scan_code != 0) {
      push_extended(scan_code);
      return;
    }
    // Esc typed twice, or Esc and a key without an Alt code: Esc is a key of its own.
    push(kEscKey);
    feed_byte(byte);
    return;
  }
  if (introducer == 'O') {
    if (byte >= '0' && byte <= '9') return;
    if (byte == ';') return;
    pending_length_ = 0;
    finish_ss3(byte);
    return;
  }
  // CSI. The Linux console sends F1-F5 as ESC [ [ A .. E.
  if (pending_length_ == 3 && byte == '[') return;
  if (pending_length_ == 4 && pending_[2] == '[') {
    pending_length_ = 0;
    if (byte >= 'A' && byte <= 'E')
      push_extended(static_cast<std::uint8_t>(scan::kF1 + (byte - 'A')));
    return;
  }
  if (is_parameter_byte(byte)) return;
  if (is_final_byte(byte)) {
    finish_csi();
    pending_length_ = 0;
    return;
  }
  pending_length_ = 0;  // a control byte broke the sequence: drop it, read the byte afresh
  feed_byte(byte);
}

void KeyDecoder::finish_csi() {
  const std::uint8_t final_byte = pending_[pending_length_ - 1];
  if (pending_length_ > 3 && (pending_[2] == '?' || pending_[2] == '<' || pending_[2] == '>'))
    return;  // private replies and mouse reports are not keys
  unsigned first = 0;
  for (std::size_t k = 2; k + 1 < pending_length_ && pending_[k] >= '0' && pending_[k] <= '9'; ++k)
    first = first * 10 + (pending_[k] - '0');
  std::uint8_t key = 0;
  if (final_byte == '~') {
    key = tilde_key(first);
  } else if (final_byte == 'Z') {
    key = kShiftTabScan;
  } else {
    key = cursor_key(final_byte);  // modifiers ("1;5A") are ignored
  }
  if (key != 0) push_extended(key);
}

void KeyDecoder::finish_ss3(std::uint8_t final_byte) {
  if (const std::uint8_t key = cursor_key(final_byte); key != 0) {
    push_extended(key);
  } else if (final_byte == 'M') {
    push(13);  // keypad Enter in application mode
  } else if (final_byte >= 'j' && final_byte <= 'y') {
    push(static_cast<std::uint8_t>("*+,-./0123456789"[final_byte - 'j']));  // keypad keys
  }
}

void KeyDecoder::expire() {
  if (pending_length_ > 0) {
    const std::size_t length = pending_length_;
    pending_length_ = 0;
    push(kEscKey);
    for (std::size_t k = 1; k < length; ++k) plain_byte(pending_[k]);
  }
  utf8_needed_ = 0;  // half a character never completes
}

std::uint8_t KeyDecoder::take_code() {
  if (count_ == 0) return 0;
  const std::uint8_t code = queue_[head_];
  head_ = (head_ + 1) % queue_.size();
  --count_;
  return code;
}

void KeyDecoder::clear() {
  head_ = count_ = 0;
  pending_length_ = 0;
  utf8_needed_ = 0;
}

void KeyDecoder::push(std::uint8_t code) {
  if (count_ == queue_.size()) return;
  queue_[(head_ + count_) % queue_.size()] = code;
  ++count_;
}

void KeyDecoder::push_extended(std::uint8_t scan_code) {
  if (count_ + 2 > queue_.size()) return;  // both codes or neither
  push(0);
  push(scan_code);
}

}  // namespace terminal
