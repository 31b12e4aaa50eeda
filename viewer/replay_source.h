#pragma once
// Replay of a recorded drive: the log file's 38-byte records, one per main-loop pass.
//
// The log is a plain sequence of 38-byte message-4 frames, no header, in the order the logger
// captured them. Each pass either copies the next record into the capture buffer (and counts
// it in record_number) or, at the end of the file, reopens the file at its start, sets
// record_number to 0 and leaves the buffer as the caller filled it (all 0xFF: an empty report).
// An incomplete record at the end (a full disk or a pulled cable while the logger wrote) is
// treated as the end of the file, so the complete records before it still replay.
//
// The viewer only reads the log, so it opens it read-only: a log on a read-only medium replays.
// The name matches a file of the directory without regard to letter case.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace viewer {

class ReplaySource {
 public:
  static constexpr std::size_t kMaxNameLength = 20;
  using PauseFn = std::function<void(std::int32_t)>;  // busy_pause

  // directory: where the log is looked for; factor: the replay pacing factor; names given to
  // open_replay are cut to max_name_length (a log named on the command line is kept whole).
  ReplaySource(std::string directory, double factor, PauseFn pause,
               std::size_t max_name_length = kMaxNameLength);
  ~ReplaySource();
  ReplaySource(const ReplaySource&) = delete;
  ReplaySource& operator=(const ReplaySource&) = delete;

  // Names the file (cut to max_name_length, kept even when the open fails) and opens it at its
  // start. Returns 0, or the I/O result code of the failed open (replay state unchanged).
  int open_replay(std::string_view name);
  // One pass: the next record into buffer[0..37], or the end-of-file reopen; then the pacing
  // pause. A read or reopen that fails is a run-time error that ends the program; so is a
  // factor whose pause count does not fit 32 bits (207).
  void replay_step(std::span<std::uint8_t> buffer);
  // Starts replay over: the file is opened again from its first byte and record_number keeps
  // counting on from where it was. Returns 0, or the code of the failed reopen (102 when no
  // name was ever given); on failure replay is off.
  int rewind_replay();
  // Replay off and record_number 0; the file stays open.
  void stop_replay();
  // Closes the file if it is open; reports nothing.
  void close_replay();

  bool replay_active() const { return replay_active_; }
  std::int32_t record_number() const { return record_number_; }
  bool named() const { return named_; }
  // As of the last replay_step: the 1-based place in the file of the record it read (0 for the
  // end-of-file pass), and the number of complete records in the file.
  std::int64_t record_in_file() const { return record_in_file_; }
  std::int64_t records_in_file() const { return records_in_file_; }
  const std::string& replay_file_name() const { return name_; }
  // The file last opened (the name as it stands in the folder, which may differ from
  // replay_file_name in letter case); "" before the first open that succeeded.
  const std::string& opened_path() const { return opened_path_; }
  std::string opened_file_name() const;
  const std::string& directory() const { return directory_; }

 private:
  int reopen();

  std::string directory_;
  double factor_;
  PauseFn pause_;
  std::size_t max_name_length_;
  std::string name_;
  std::string opened_path_;
  bool named_ = false;
  int fd_ = -1;
  bool replay_active_ = false;
  std::int32_t record_number_ = 0;
  std::int64_t record_in_file_ = 0;
  std::int64_t records_in_file_ = 0;
};

}  // namespace viewer
