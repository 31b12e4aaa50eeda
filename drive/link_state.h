#pragma once
// The recorder's view of the link: a small text file beside the log (abs_4.sta for abs_4.dat),
// which datrak replaces whole (written beside it, synced, renamed over it) each time its view
// changes, and never in between. The log and its time index say nothing about the polls that
// brought no record; this file says what datrak sees on the line right now, for dtcweb, for
// the refusal of a program that finds the port taken, and for a person with `cat`.
//
// One `key = value` per line, a line starting with '#' is a comment; readers skip keys they do
// not know:
//
//   recorder = recording               recording | ended
//   pid = 1234                         the recorder's process
//   device = /dev/ttyUSB0
//   run = 7                            the run in the time index (0: none)
//   started_us = 1767132000000000      wall clock, microseconds since 1970 (UTC)
//   records_before = 120               the log's whole records when the run began
//   link = fault                       waiting | sound | fault | no_device
//   fault = reply_cut_short            with link = fault: aldlprobe's verdict key
//   reply_bytes = 30                   with reply_cut_short: the bytes that came
//   text = reply cut short after 30 bytes     for a human; readers rebuild it
//   since_us = 1767132120000000        when the link came to this state (0: unknown)
//   last_sound_us = 1767132119950000   the last sound reply of the run (0: none yet)
//   ended_us = 0                       with recorder = ended: when
//
// A recorder that crashed leaves "recording": whether one runs is the log's lock (a reader
// asks files::lock_holder), not this file. The run is also what the next start looks at, so
// that a run that left no record still has its number taken, and, with records_before, which
// records a run that never ended wrote (the start's repair of a power cut's torn record).
// "ended" is written only once the log's last records are synced.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "aldl/link_judge.h"
#include "drive/log_repair.h"

namespace drive {

// The state file's name beside a log: the log's stem with ".sta" ("abs_4.sta" for
// "abs_4.DAT"), matched in any letter case as the time index is.
std::string link_state_name(std::string_view log_name);

enum class RecorderState : std::uint8_t { kRecording, kEnded };
enum class LinkCondition : std::uint8_t { kWaiting, kSound, kFault, kNoDevice };

struct LinkState {
  RecorderState recorder = RecorderState::kRecording;
  std::int64_t pid = 0;
  std::string device;
  std::uint32_t run = 0;
  std::int64_t started_us = 0;
  std::optional<std::uint64_t> records_before;  // unknown in a file of an older datrak
  LinkCondition link = LinkCondition::kWaiting;
  aldl::Verdict fault = aldl::Verdict::kOk;  // with kFault, never kOk
  std::uint32_t reply_bytes = 0;             // with kReplyCutShort
  std::int64_t since_us = 0;
  std::int64_t last_sound_us = 0;
  std::int64_t ended_us = 0;
  bool operator==(const LinkState&) const = default;
};

// The link's state as aldlprobe names it: "sound replies", "reply cut short after 30 bytes",
// "waiting for the first reply", "no device".
std::string link_text(const LinkState& s);

// The file's text, and back. parse_link_state is nullopt for text that is not such a file
// (no recorder or link line, a value out of its range).
std::string format_link_state(const LinkState& s);
std::optional<LinkState> parse_link_state(std::string_view text);

// The largest file read_link_state takes; a real one is a few hundred bytes.
inline constexpr std::size_t kMaxLinkStateBytes = 4096;

struct LinkStateRead {
  std::optional<LinkState> state;
  int error = 0;  // errno of the failed open or read; EINVAL for a file that is no state file
};
// Reads the file at `path`: a regular file only, and through a link only where the log would be
// (files/own_file.h: a link of the running user or root; another's gives EPERM). ENOENT: no
// recorder has run beside this log since it kept one. With `owner` (the log's owner: the
// recorder writes both), a file of anybody else is not its word either (EPERM): in a folder
// others may write, they could put one there.
LinkStateRead read_link_state(const std::string& path, std::optional<uid_t> owner = std::nullopt);

// What the state file says of the last run, for the repair of what a power cut left (a file
// that could not be read says nothing: not known).
LastRun last_run(const LinkStateRead& read);

// Replaces the file at `path` whole and durably, its folder synced too, so that the file's run
// survives a power cut right after (files/file_replace.h). Returns 0 or the errno.
int write_link_state(const std::string& path, const LinkState& s);

// One JSON object, for dtcweb and publishers: {"recorder":"recording","pid":1234,
// "device":"/dev/ttyUSB0","run":7,"started_us":...,"link":"fault","fault":"reply_cut_short",
// "reply_bytes":30,"text":"reply cut short after 30 bytes","since_us":...,"last_sound_us":...}
// ("fault" and "reply_bytes" only where they apply, "ended_us" only once ended).
std::string link_state_json(const LinkState& s);

}  // namespace drive
