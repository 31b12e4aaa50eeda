#include "tools/ebcmsim/line_model.h"

#include <algorithm>

#include "aldl/frames.h"
#include "tools/ebcmsim/scenario.h"

namespace ebcmsim {

LineModel::LineModel(SimOptions options, std::vector<std::uint8_t> reply, Nanos start)
    : options_(options),
      reply_(std::move(reply)),
      line_free_at_(start),
      last_heard_at_(start),
      rng_(options.seed) {
  chatter_active_ = options_.chatter;
  next_chatter_at_ = start;
  // Zero unplugs at the first advance, a positive value after that many replies, and a negative
  // one never.
  if (options_.hangup_after == 0) hangup_at_ = start;
}

double LineModel::random() {
  // splitmix64: the same sequence for a seed on every machine.
  std::uint64_t z = (rng_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // The top 53 bits over 2^53 give a value from 0 up to but not including 1, which the scaling in
  // maybe_noise relies on.
  return static_cast<double>(z >> 11) / 9007199254740992.0;
}

Nanos LineModel::transmit(Nanos start, const std::vector<std::uint8_t>& bytes, bool may_drop) {
  Nanos t = std::max(start, line_free_at_);
  for (std::uint8_t b : bytes) {
    t += byte_time();
    // A lost byte still takes its time on the line. No number is drawn when dropping is off, so
    // the random sequence is not shifted.
    if (may_drop && options_.drop > 0 && random() < options_.drop) {
      ++faults_.dropped_bytes;  // lost on the wire
      continue;
    }
    out_.emplace_back(t, b);
  }
  line_free_at_ = t;
  return t;
}

bool LineModel::maybe_noise(Nanos& start) {
  if (options_.noise <= 0 || random() >= options_.noise) return false;
  ++faults_.noise_bursts;
  // One to three bytes: a draw of 0.99 gives 1 + 2.
  std::vector<std::uint8_t> junk(1 + static_cast<std::size_t>(random() * 3));
  for (auto& b : junk) b = static_cast<std::uint8_t>(random() * 256);
  // Moves the caller's start to the end of the noise, so its frame follows directly.
  start = transmit(start, junk, false);
  return true;
}

void LineModel::heard(std::span<const std::uint8_t> bytes, Nanos now) {
  if (hung_up_) return;
  for (std::uint8_t b : bytes) {
    last_heard_at_ = now;
    // The echo: the byte is back at the tool once it has crossed the line.
    transmit(now, {b}, false);
    // Comes after the echo is queued, so a reply triggered here waits for the echo to finish.
    split(b, now);
  }
}

void LineModel::split(std::uint8_t b, Nanos now) {
  pending_.push_back(b);
  pending_at_ = now;
  while (pending_.size() >= 2) {
    // The second byte carries the whole frame's length plus 0x52, so 0x56 means 4 bytes in all.
    const int n = pending_[1] - 0x52;
    if (n < 3 || n > 64) {
      // There is no search for a later frame start: everything pending is recorded as unknown.
      flush_unknown(now);
      return;
    }
    if (pending_.size() < static_cast<std::size_t>(n)) return;
    std::span<const std::uint8_t> frame(pending_.data(), static_cast<std::size_t>(n));
    if (!aldl::follows_frame_rule(frame)) {
      flush_unknown(now);
      return;
    }
    // Copies the bytes, because frame points into pending_, which is erased below. The name stays
    // "frame" if no known command matches.
    TraceEntry e{now, {frame.begin(), frame.end()}, "frame"};
    for (const aldl::CommandFrame* c : aldl::kCommandFrames) {
      if (std::ranges::equal(c->view(), frame)) e.name = c->name;
    }
    pending_.erase(pending_.begin(), pending_.begin() + n);
    trace_.push_back(e);
    on_frame(e, now);
  }
}

void LineModel::flush_unknown(Nanos at) {
  if (pending_.empty()) return;
  trace_.push_back({at, pending_, "unknown"});
  pending_.clear();
}

void LineModel::on_frame(const TraceEntry& e, Nanos now) {
  // A tool sends a clear as several frames in a row (dtcview and datrak nine): an ignored
  // clear is all of them, up to the next frame of another kind.
  if (ignoring_clear_ && e.name != "clear") {
    ignoring_clear_ = false;
    --clears_to_ignore_;
  }
  if (e.name == "mode8") {
    chatter_active_ = false;
  } else if (e.name == "mode9") {
    if (options_.chatter && !chatter_active_) {
      chatter_active_ = true;
      next_chatter_at_ = now;
    }
  } else if (e.name == "clear") {
    if (clears_to_ignore_ > 0) {
      ignoring_clear_ = true;
    } else if (!options_.ignore_clear) {
      clear_stored_codes(reply_);
    }
  } else if (e.name == "message4" && !options_.silent && !hangup_at_) {
    std::vector<std::uint8_t> bytes = reply_;
    if (options_.bad_checksum && !bytes.empty())
      bytes.back() = static_cast<std::uint8_t>(bytes.back() + 1);
    if (options_.cut_after >= 0 && static_cast<std::size_t>(options_.cut_after) < bytes.size())
      bytes.resize(static_cast<std::size_t>(options_.cut_after));
    Nanos start = std::max(now, line_free_at_) + options_.reply_delay;
    const bool noisy = maybe_noise(start);
    const long long dropped_before = faults_.dropped_bytes;
    const Nanos end = transmit(start, bytes, true);
    ++replies_;
    ++faults_.replies;
    if (!noisy && faults_.dropped_bytes == dropped_before) ++faults_.intact;
    // The cable comes out just after the reply, once the tool has had time to read it.
    if (options_.hangup_after > 0 && replies_ == options_.hangup_after)
      hangup_at_ = end + kHangupLag;
  }
}

void LineModel::advance(Nanos now, std::vector<std::uint8_t>& out) {
  if (hung_up_) return;
  // A silence in mid-frame ends it. The trace gets the time of the last byte, not of this call.
  if (!pending_.empty() && now - pending_at_ >= kSplitGap) flush_unknown(pending_at_);
  if (options_.chatter && !chatter_active_ && now - last_heard_at_ >= kQuietResume) {
    chatter_active_ = true;
    // Chatter is placed when the quiet period ended, even if this call comes later.
    next_chatter_at_ = std::max(next_chatter_at_, last_heard_at_ + kQuietResume);
  }
  // A late call catches up by queueing each frame that was due.
  while (chatter_active_ && next_chatter_at_ <= now) {
    if (line_free_at_ > next_chatter_at_) {
      next_chatter_at_ = line_free_at_ + kChatterInterval / 10;  // wait for a free line
      continue;
    }
    Nanos start = next_chatter_at_;
    maybe_noise(start);
    const Nanos end = transmit(start, {std::begin(kChatterFrame), std::end(kChatterFrame)}, false);
    next_chatter_at_ = end + kChatterInterval;
  }
  while (!out_.empty() && out_.front().first <= now) {
    out.push_back(out_.front().second);
    out_.pop_front();
  }
  // Checked after delivery, so bytes that arrived by now still reach the tool in this call, and
  // later ones are lost.
  if (hangup_at_ && now >= *hangup_at_) {
    hung_up_ = true;
    ++faults_.hangups;
    out_.clear();
    pending_.clear();
  }
}

std::optional<Nanos> LineModel::next_wakeup() const {
  if (hung_up_) return std::nullopt;
  std::optional<Nanos> t;
  // Keeps the earliest of the candidate times.
  auto take = [&t](Nanos at) {
    if (!t || at < *t) t = at;
  };
  // The front is enough, because transmit queues bytes in time order.
  if (!out_.empty()) take(out_.front().first);
  if (!pending_.empty()) take(pending_at_ + kSplitGap);
  if (chatter_active_) take(next_chatter_at_);
  if (options_.chatter && !chatter_active_) take(last_heard_at_ + kQuietResume);
  if (hangup_at_) take(*hangup_at_);
  return t;
}

void LineModel::set_faults(const LineFaults& f) {
  options_.silent = f.silent;
  options_.cut_after = f.cut_after;
  options_.bad_checksum = f.bad_checksum;
  options_.noise = f.noise;
  options_.drop = f.drop;
}

std::vector<TraceEntry> LineModel::take_trace() {
  // Leaves the trace empty, so each entry is handed out once.
  return std::exchange(trace_, {});
}

// Restarts the line and the reply count, so hangup_after applies afresh. The random sequence,
// fault totals, trace and stored reply carry on.
void LineModel::replug(Nanos now) {
  out_.clear();
  pending_.clear();
  hung_up_ = false;
  hangup_at_.reset();
  replies_ = 0;
  line_free_at_ = now;
  last_heard_at_ = now;
  chatter_active_ = options_.chatter;
  next_chatter_at_ = now;
  if (options_.hangup_after == 0) hangup_at_ = now;
}

}  // namespace ebcmsim
