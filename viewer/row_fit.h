#pragma once
// Fits a line of text into the screen's 80 columns by giving up its least important parts
// first, so that no text (German or translated) runs off the row or loses its key facts.
//
// A row is a list of parts in the order they are shown. Each part has a rank: 0 for the facts
// that must stay (a replayed record and its time), higher for those given up sooner. While the
// row is too long, ranks are taken from the highest down, and within a rank from the right;
// each part in turn is first given its brief form (when it has one), then shortened (when it
// may be: at a word boundary with "...", or a path losing its start to "..."), then left off
// (unless it is kept). When the row fits, parts given up are tried again from the most
// important down, each as much as still fits. Only a row whose kept parts alone are too long
// is cut hard at the width, as a last resort.
//
// Pure and allocation-free beyond `out`, whose storage is used again.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace viewer {

inline constexpr std::size_t kRowWidth = 80;

enum class Shortening : std::uint8_t {
  kNone,
  kWords,  // a reason, a message: cut after a whole word, "..." added
  kStart,  // a path: its start gives way to "...", so its end (the device's name) stays
};

struct RowPart {
  std::string_view text = {};
  std::string_view brief = {};  // a shorter form of the same fact, tried first
  int rank = 0;                 // 0 most important; higher ranks are given up sooner
  bool keep = false;            // never left off (a rank-0 part is always kept)
  Shortening shortening = Shortening::kNone;
  std::string_view joint = " - ";  // before the part, when a part is shown before it
  std::string_view close = {};     // after the part (a closing bracket); stays when shortened
};

// The most parts one row may have; further ones are left off.
inline constexpr std::size_t kMaxRowParts = 16;

// The fitted row into `out`: at most `width` characters, no trailing blanks.
void fit_row(std::span<const RowPart> parts, std::string& out, std::size_t width = kRowWidth);

}  // namespace viewer
