#include "viewer/row_fit.h"

#include <algorithm>
#include <array>

namespace viewer {
namespace {

constexpr std::string_view kEllipsis = "...";
// A part shortened below this many characters says too little: it is left off instead
// (a kept part is shortened further, down to a character and the ellipsis).
constexpr std::size_t kMinShortened = 12;

enum class Form : std::uint8_t { kFull, kBrief, kShort, kOff };

struct State {
  Form form = Form::kFull;
  std::size_t target = 0;  // kShort: the most characters its text may take
  bool of_brief = false;   // kShort: the brief form is the one shortened
};

bool is_kept(const RowPart& p) {
  return p.keep || p.rank <= 0;
}

std::string_view base_text(const RowPart& p, const State& s) {
  return s.form == Form::kBrief || (s.form == Form::kShort && s.of_brief) ? p.brief : p.text;
}

// How much of `text` a word cut to `target` characters (ellipsis included) keeps.
std::size_t words_kept(std::string_view text, std::size_t target) {
  const std::size_t room = target - kEllipsis.size();
  std::size_t kept = room;
  const std::size_t space = text.substr(0, room + 1).rfind(' ');
  if (space != std::string_view::npos && space >= room / 2) kept = space;
  while (kept > 0 && std::string_view(" ,;:-(/").find(text[kept - 1]) != std::string_view::npos)
    --kept;
  return kept;
}

std::size_t content_length(const RowPart& p, const State& s) {
  switch (s.form) {
    case Form::kFull:
      return p.text.size();
    case Form::kBrief:
      return p.brief.size();
    case Form::kShort: {
      const std::string_view text = base_text(p, s);
      if (s.target >= text.size()) return text.size();
      if (p.shortening == Shortening::kWords)
        return words_kept(text, s.target) + kEllipsis.size();
      return s.target;
    }
    case Form::kOff:
      return 0;
  }
  return 0;
}

void append_content(std::string& out, const RowPart& p, const State& s) {
  const std::string_view text = base_text(p, s);
  if (s.form != Form::kShort || s.target >= text.size()) {
    out += text;
  } else if (p.shortening == Shortening::kWords) {
    out += text.substr(0, words_kept(text, s.target));
    out += kEllipsis;
  } else {
    out += kEllipsis;
    out += text.substr(text.size() - (s.target - kEllipsis.size()));
  }
}

class Fitter {
 public:
  Fitter(std::span<const RowPart> parts, std::size_t width)
      : parts_(parts.first(std::min(parts.size(), kMaxRowParts))), width_(width) {
    for (std::size_t k = 0; k < parts_.size(); ++k)
      if (parts_[k].text.empty()) states_[k].form = Form::kOff;
  }

  void fit() {
    if (fits()) return;
    int highest = 0;
    for (const RowPart& p : parts_) highest = std::max(highest, p.rank);
    for (int rank = highest; rank >= 0 && !fits(); --rank) {
      // Every part of the rank takes its brief form before any of them is cut or left off.
      for (std::size_t k = parts_.size(); k-- > 0 && !fits();) {
        if (parts_[k].rank == rank) take_brief(k);
      }
      for (std::size_t k = parts_.size(); k-- > 0 && !fits();) {
        if (parts_[k].rank != rank || states_[k].form == Form::kOff) continue;
        give_up(k);
      }
    }
    take_back();
  }

  void write(std::string& out) const {
    out.clear();
    bool first = true;
    for (std::size_t k = 0; k < parts_.size(); ++k) {
      if (states_[k].form == Form::kOff) continue;
      if (!first) out += parts_[k].joint;
      first = false;
      append_content(out, parts_[k], states_[k]);
      out += parts_[k].close;
    }
    if (out.size() > width_) out.resize(width_);  // only kept parts too long on their own
    while (!out.empty() && out.back() == ' ') out.pop_back();
  }

 private:
  std::size_t total() const {
    std::size_t n = 0;
    bool first = true;
    for (std::size_t k = 0; k < parts_.size(); ++k) {
      if (states_[k].form == Form::kOff) continue;
      if (!first) n += parts_[k].joint.size();
      first = false;
      n += content_length(parts_[k], states_[k]) + parts_[k].close.size();
    }
    return n;
  }
  bool fits() const { return total() <= width_; }

  void take_brief(std::size_t k) {
    const RowPart& p = parts_[k];
    if (states_[k].form == Form::kFull && !p.brief.empty() && p.brief.size() < p.text.size())
      states_[k].form = Form::kBrief;
  }

  // One part, step by step, until the row fits: shortened, then left off.
  void give_up(std::size_t k) {
    const RowPart& p = parts_[k];
    State& s = states_[k];
    if (p.shortening != Shortening::kNone) {
      const std::size_t now = content_length(p, s);
      const std::size_t excess = total() - width_;
      const std::size_t least = is_kept(p) ? kEllipsis.size() + 1 : kMinShortened;
      if (now > excess && now - excess >= least) {
        const State before = s;
        s = {Form::kShort, now - excess, before.form == Form::kBrief};
        // A word cut may keep less than asked, never more: the row now fits.
        if (fits()) return;
        s = before;
      } else if (is_kept(p) && now > least) {
        s = {Form::kShort, least, s.form == Form::kBrief};
      }
    }
    if (!is_kept(p)) s.form = Form::kOff;
  }

  // Whatever was given up comes back, most important first, as far as it fits.
  void take_back() {
    int highest = 0;
    for (const RowPart& p : parts_) highest = std::max(highest, p.rank);
    for (int rank = 0; rank <= highest; ++rank) {
      for (std::size_t k = 0; k < parts_.size(); ++k) {
        const RowPart& p = parts_[k];
        if (p.rank != rank || p.text.empty() || states_[k].form == Form::kFull) continue;
        const State before = states_[k];
        for (Form f : {Form::kFull, Form::kBrief}) {
          if (f == Form::kBrief && (p.brief.empty() || before.form == Form::kBrief)) continue;
          states_[k] = {f, 0, false};
          if (fits()) break;
          states_[k] = before;
        }
      }
    }
  }

  std::span<const RowPart> parts_;
  std::size_t width_;
  std::array<State, kMaxRowParts> states_{};
};

}  // namespace

void fit_row(std::span<const RowPart> parts, std::string& out, std::size_t width) {
  Fitter fitter(parts, width);
  fitter.fit();
  fitter.write(out);
}

}  // namespace viewer
