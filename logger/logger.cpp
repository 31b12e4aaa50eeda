#include "logger/logger.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "files/file_names.h"
#include "files/file_replace.h"
#include "files/io_result.h"
#include "process/clock.h"
#include "process/exit_chain.h"
#include "process/language.h"

namespace logger {
namespace {

using process::tr;

constexpr int kBlack = 0;
constexpr int kGreen = 2;
constexpr int kRed = 4;

const std::string kRule(terminal::LineConsole::kColumns, '=');

// Why a log cannot be created, where the folder itself is the cause: for a service, its
// journal is the only place that says so.
std::string folder_advice(const std::string& dir, int err) {
  // The result is appended straight to the error text, so it brings its own "; " and is empty for
  // errors the folder does not explain.
  if (err == EROFS) return "; the folder " + dir + " is on a read-only file system";
  if (err != EACCES && err != EPERM) return "";
  // The effective user is the one whose rights count when a file is created. An id without a
  // passwd entry gives a null pw, and then the number stands alone.
  const uid_t uid = geteuid();
  const passwd* pw = getpwuid(uid);
  const std::string who =
      "uid " + std::to_string(uid) + (pw ? " (" + std::string(pw->pw_name) + ")" : "");
  return "; the folder " + dir + " must let " + who +
         " create files: check its owner and mode (ls -ld " + dir + ")";
}

}  // namespace

std::string header_title_row() {
  std::string row = "ABS-LOGGER PONTIAC TRANSSPORT" + std::string(21, ' ') + "by dtcview";
  row.resize(terminal::LineConsole::kColumns, ' ');
  return row;
}

Logger::Logger(terminal::LineConsole& console, LoggerLink& link,
               const aldl::FrameReceiver& receiver, drive::LogFile& log,
               std::string drive_directory, LoggerOptions options)
    : console_(console),
      link_(link),
      receiver_(receiver),
      log_(log),
      drive_directory_(std::move(drive_directory)),
      options_(std::move(options)) {
  if (!options_.wall_clock) options_.wall_clock = process::realtime_micros;
}

Logger::~Logger() {
  // index_ is a member and is destroyed after this body, while the log belongs to the caller and
  // lives on. Without the detach it would keep a descriptor number that is closed and may be
  // reused.
  log_.attach_companion(-1);  // before the index's descriptor goes
}

int Logger::run() {
  if (!start_up()) return start_failure_;
  poll_loop();
  shutdown();
  // Read only after shutdown(), which can still set failed_ when the final sync fails.
  return failed_ ? kExitFailure : 0;
}

void Logger::write_header() {
  using files::or_fail;
  // Rows of 80 characters end themselves at the right edge; the others need a line end.
  or_fail(console_.write(header_title_row()));
  or_fail(console_.write(kRule));
  or_fail(console_.write(tr("erzeugt Logdatei \"ABS_4.DAT\" auf Laufwerk A:.")));
  or_fail(console_.line_end());
  or_fail(console_.write(tr("An eine bereits vorhandene Datei wird angehaengt.")));
  or_fail(console_.line_end());
  or_fail(console_.write(tr("Bildschirmausgabe: X = gueltiger ALDL-Datastream.")));
  or_fail(console_.line_end());
  or_fail(console_.write(kRule));
}

bool Logger::start_up() {
  console_.set_background(kBlack);
  files::or_fail(console_.clear());
  write_header();
  link_.select_com_port();

  const drive::OpenResult opened = log_.open(drive_directory_);
  const std::string& name = log_.path().empty() ? drive_directory_ : log_.path();
  switch (opened.outcome) {
    case drive::OpenOutcome::kOpened:
    case drive::OpenOutcome::kCreated:
      break;
    case drive::OpenOutcome::kNoDiskette:
      console_.write(tr("Diskette einlegen!"));
      console_.line_end();
      process::diagnostic("datrak: " + name + ": " + files::os_reason(opened.os_error));
      return false;
    case drive::OpenOutcome::kRefused:
      process::diagnostic("datrak: " + name + " " + log_.refusal() + "; not recording");
      return false;
    case drive::OpenOutcome::kLocked:
      process::diagnostic("datrak: " + name + ": another datrak is recording to this log" +
                          (log_.lock_holder().empty() ? "" : " (" + log_.lock_holder() + ")") +
                          "; not recording");
      start_failure_ = kExitLogLocked;
      return false;
    case drive::OpenOutcome::kCreateFailed:
      // The log is not open, so the move to its end cannot run: "file not open".
      process::diagnostic("datrak: cannot create " + name + ": " +
                          files::os_reason(opened.os_error) +
                          folder_advice(drive_directory_, opened.os_error));
      process::runtime_error(files::io::kFileNotOpen);
  }
  if (const std::string note = files::case_choice_note(drive_directory_, drive::kLogFileName);
      !note.empty()) {
    process::diagnostic("datrak: " + note);
  }
  // The last run beside the log, whether or not it stored a record: its number is taken, and
  // whether it ended tells the repair whether a power cut can have torn its last record.
  const std::string state_path =
      files::find_companion(log_.path(), drive::link_state_name(log_.path()));
  before_ = drive::read_link_state(state_path);
  files::or_fail(log_.seek_end(index_path(), drive::last_run(before_)));
  if (log_.no_log() && log_.displaced()) {
    // An older recorder's log: every byte is kept, and the way to a copy to record to named.
    const drive::LinedUp& d = *log_.displaced();
    std::uint64_t stray = 0;
    for (const drive::StrayBytes& s : d.stray) stray += s.length;
    const std::string places =
        d.stray.size() == 1 ? "" : " (in " + std::to_string(d.stray.size()) + " places)";
    process::diagnostic(
        "datrak: " + log_.path() + ": its records stop lining up at byte " +
        std::to_string(d.stray.front().offset) + ": " + std::to_string(stray) +
        " stray bytes" + places + ", and the " + std::to_string(d.displaced) +
        " whole replies behind them are displaced (an older recorder appended behind a full "
        "disk's incomplete record); nothing was changed; not recording; dtcdump --realign " +
        log_.path() + " COPY writes a copy to record to");
    log_.close();
    return false;
  }
  if (log_.no_log()) {
    // Something else stands at the log's name; cutting it would destroy it.
    process::diagnostic("datrak: " + log_.path() +
                        " is no log: its last bytes are neither replies nor what a power cut "
                        "leaves (zeros, a torn last record); nothing was changed; not recording");
    log_.close();
    return false;
  }
  // A cut during a replacement of the state file leaves its temporary file; under the log's
  // lock no other recorder can be writing one (without a lock, nothing is removed).
  if (const int n = log_.unlocked() ? 0 : files::remove_stale_replacements(state_path); n > 0) {
    console_.before_message();
    process::diagnostic("datrak: " + state_path + ": removed " + std::to_string(n) +
                        (n == 1 ? " temporary file" : " temporary files") +
                        " that a cut left beside it");
  }
  if (log_.unlocked()) {
    process::diagnostic("datrak: warning: " + name +
                        ": this file system cannot lock the log; nothing keeps a second datrak "
                        "from recording into it meanwhile");
  }
  if (const std::uint64_t n = log_.non_replies_cut(); n > 0) {
    console_.before_message();
    process::diagnostic("datrak: " + log_.path() + ": " + std::to_string(n) +
                        (n == 1 ? " record" : " records") +
                        " at the end cannot be replies (zeros, as a power cut leaves them); cut "
                        "off with their time-index entries");
  }
  if (log_.torn_cut()) {
    console_.before_message();
    process::diagnostic("datrak: " + log_.path() +
                        ": the last record was torn by a power cut (a header, then zeros at a "
                        "sector's edge, written by the run the cut ended); cut off");
  }
  records_before_ = static_cast<std::uint64_t>(log_.end_offset()) / aldl::kMessage4Length;
  if (!open_time_index()) return false;
  link_.open_serial_link();
  // Clear requests only once there is a log to record the clear's replies in.
  if (options_.clear_desk && !options_.clear_desk->open()) options_.clear_desk = nullptr;
  stop_ = false;
  frame_counter_ = 0;
  poll_number_ = 0;
  return true;
}

std::string Logger::index_path() const {
  // abs_4.tim in any letter case, as ever; beside another spelling of the log, only the index
  // that shares the name of the log being recorded (ABS_4.TIM for ABS_4.DAT).
  const bool several = files::case_variants(drive_directory_, drive::kLogFileName).size() > 1;
  return several ? files::find_companion(log_.path(), drive::time_index_name(log_.path()))
                 : files::find_case_insensitive(drive_directory_, drive::kTimeIndexFileName);
}

bool Logger::open_time_index() {
  const auto records = static_cast<std::uint64_t>(log_.end_offset()) / aldl::kMessage4Length;
  const std::uint32_t runs_seen = before_.state ? before_.state->run : 0;
  const int err = index_.open_at(index_path(), records, log_.lock_function(), runs_seen);
  if (err == drive::TimeIndexFile::kRefused) {
    // Something planted in the index's place: the user must see to it, as for the log.
    process::diagnostic("datrak: " + index_.path() + " " + index_.refusal() + "; not recording");
    return false;
  }
  if (err != 0) {
    index_failed(err);
    return true;
  }
  if (const std::uint64_t n = index_.cleared(); n > 0) {
    console_.before_message();
    process::diagnostic("datrak: " + index_.path() + ": " + std::to_string(n) +
                        (n == 1 ? " entry" : " entries") +
                        " at the end of a damaged index named a run no run can follow; set to "
                        "unknown, this is run " +
                        std::to_string(index_.run()));
  }
  log_.attach_companion(index_.fd(), index_.created());
  return true;
}

void Logger::stamp(std::uint64_t record, std::int64_t time_us) {
  if (!index_.is_open()) return;
  // The poll number also counts polls that brought no full frame, so a gap shows them: if poll 2
  // of three fails, the entries carry 1 and 3.
  if (const int err = index_.write(record, {time_us, index_.run(), poll_number_}); err != 0) {
    index_failed(err);
    return;
  }
  log_.companion_written();
  if (const int err = log_.companion_sync_error(); err != 0) index_failed(err);
}

void Logger::index_failed(int err) {
  if (index_reported_) return;
  index_reported_ = true;
  console_.before_message();
  process::diagnostic("datrak: " + index_.path() + ": the time index is not kept up (" +
                      files::os_reason(err) + "); the recording goes on");
}

PollSeen Logger::judge_poll(bool complete, const aldl::Message4Frame& frame) {
  const aldl::ProbeRecord* exchange = link_.last_exchange();
  aldl::Judgement j;
  if (exchange) {
    // The adapter's echo is learnt as aldlprobe and the viewer learn it.
    j = aldl::judge_probe(*exchange, reply_without_echo_ && !echo_seen_);
    echo_seen_ = echo_seen_ || j.echo_heard;
    reply_without_echo_ = reply_without_echo_ || (!j.echo_heard && j.reply_bytes > 0);
  } else {
    const std::uint16_t got = receiver_.write_index();
    j.verdict = got == 0 ? aldl::Verdict::kEchoNoReply : aldl::Verdict::kReplyCutShort;
    j.reply_bytes = got;
  }
  return poll_seen(complete, link_.line_open(), frame, j);
}

drive::LinkState Logger::link_state() const {
  drive::LinkState s;
  s.pid = ::getpid();
  s.device = link_.device();
  s.run = index_.run();
  s.started_us = started_us_;
  s.records_before = records_before_;
  const Condition& c = watch_.condition();
  s.link = c.kind;
  s.fault = c.kind == drive::LinkCondition::kFault ? c.fault : aldl::Verdict::kOk;
  s.reply_bytes = static_cast<std::uint32_t>(c.reply_bytes);
  s.since_us = since_us_;
  s.last_sound_us = last_sound_us_;
  return s;
}

void Logger::state_file_failed(int err) {
  if (err == 0 || state_file_reported_) return;
  state_file_reported_ = true;
  console_.before_message();
  process::diagnostic("datrak: " + state_file_.path() + ": the link's state is not kept up (" +
                      files::replacement_reason(err) + "); the recording goes on");
}

// The fault on red among the marks, in the words of the viewer's status row.
void Logger::write_fault_mark() {
  const Condition& c = watch_.condition();
  std::string text;
  switch (c.fault) {
    case aldl::Verdict::kOk:
      return;
    case aldl::Verdict::kNoEcho:
      text = tr("kein Echo");
      break;
    case aldl::Verdict::kEchoDiffers:
      text = tr("Echo verfaelscht");
      break;
    case aldl::Verdict::kEchoNoReply:
      text = tr("keine Antwort");
      break;
    case aldl::Verdict::kReplyCutShort:
      text = tr("abgebrochen nach ") + std::to_string(c.reply_bytes) + tr("/38 Bytes");
      break;
    case aldl::Verdict::kBadHeader:
      text = tr("falscher Kopf");
      break;
    case aldl::Verdict::kBadChecksum:
      text = tr("Pruefsumme falsch");
      break;
  }
  console_.set_background(kRed);
  files::or_fail(console_.write("[" + text + "]"));
}

void Logger::link_changed(process::Nanos now, std::int64_t wall_us) {
  const drive::LinkCondition kind = watch_.condition().kind;
  // A fault began with the first poll that brought no sound reply; the rest at this poll.
  since_us_ = kind == drive::LinkCondition::kFault ? stretch_start_us_ : wall_us;
  if (kind == drive::LinkCondition::kFault && !options_.status_lines) write_fault_mark();
  state_file_failed(state_file_.update(link_state(), now));
}

const process::Clock& Logger::clock() const {
  static const process::MonotonicClock real_clock;
  return options_.clock ? *options_.clock : real_clock;
}

void Logger::poll_loop() {
  using files::or_fail;
  const process::Clock& clock = this->clock();
  std::optional<StatusLines>& lines = lines_;
  if (options_.status_lines) {
    lines.emplace(link_.device(), clock.now());
    const std::optional<std::uint32_t> run =
        index_.run() != 0 ? std::optional<std::uint32_t>(index_.run()) : std::nullopt;
    or_fail(console_.write_line(lines->start_line(log_.path(), run)));
  }
  started_us_ = options_.wall_clock();
  since_us_ = started_us_;
  state_file_failed(
      state_file_.start(files::find_companion(log_.path(), drive::link_state_name(log_.path())),
                        link_state(), clock.now()));
  while (!stop_ && !console_.key_waiting() && !stop_requested()) {
    ++poll_number_;
    link_.poll_message4();
    const std::uint16_t got = receiver_.write_index();
    const aldl::Message4Frame frame =
        receiver_.frame_copy();  // later bytes may overwrite the buffer
    const bool complete = got >= aldl::kMessage4Length;
    // The moment the poll ended on the frame's last byte.
    const std::int64_t captured_at = complete ? options_.wall_clock() : 0;
    if (complete) ++frame_counter_;
    PollSeen seen = judge_poll(complete, frame);
    // A key that ended the poll early is no fault of the line.
    seen.judged = complete || !console_.key_waiting();
    const process::Nanos now = clock.now();
    const bool sound = seen.verdict == aldl::Verdict::kOk;
    if (!sound && watch_.polls_without_sound() == 0)
      stretch_start_us_ = complete ? captured_at : options_.wall_clock();
    const bool changed = watch_.add(seen);
    if (sound) last_sound_us_ = captured_at;
    if (lines) {
      for (const std::string& line : lines->after_poll(seen, watch_, changed, now))
        or_fail(console_.write_line(line));
      console_.act_on_interrupt();  // Ctrl-C need not wait for the next line
    } else {
      mark_poll(got);
    }
    if (changed) {
      link_changed(now, complete ? captured_at : options_.wall_clock());
    } else {
      state_file_failed(state_file_.tick(now));
    }
    if (!complete) {
      serve_clear_desk(false, frame, 0, seen.judged);
      continue;
    }
    if (const int code = log_.append(frame); code != files::io::kOk) {
      // With marks still on green, as the mark before it; these writes are not tested.
      console_.write(tr("Fehler beim Schreiben auf Disk: "));
      console_.write_number(code);
      console_.line_end();
      log_.close();
      stop_ = true;
      failed_ = true;
    } else {
      ++appended_;
      stamp(static_cast<std::uint64_t>(log_.end_offset()) / aldl::kMessage4Length, captured_at);
      serve_clear_desk(sound, frame, captured_at, seen.judged);
    }
  }
  if (options_.clear_desk) options_.clear_desk->end();
}

void Logger::serve_clear_desk(bool sound, const aldl::Message4Frame& frame,
                              std::int64_t captured_at, bool judged) {
  ClearDesk* desk = options_.clear_desk;
  if (!desk) return;
  const auto record = static_cast<std::uint64_t>(log_.end_offset()) / aldl::kMessage4Length;
  desk->after_poll(sound ? std::optional<aldl::Message4Frame>(frame) : std::nullopt, record,
                   captured_at, poll_number_, judged, clock().now());
  // Between this poll and the next, as dtcview sends them: the controller does not answer
  // mode 10, so nine go out and one surely lands.
  desk->between_polls(clock().now(), [this] {
    for (int k = 0; k < 9; ++k) {
      link_.send_frame(aldl::kClearCodesFrame);
      link_.busy_pause(10);
    }
  });
}

// The count of bytes on red, or the running count of complete frames and "#" on green.
void Logger::mark_poll(std::uint16_t got) {
  using files::or_fail;
  if (got < aldl::kMessage4Length) {
    console_.set_background(kRed);
    or_fail(console_.write_number(got));
    return;
  }
  console_.set_background(kGreen);
  // The count right-justified in 5 and "#", in one write.
  std::string mark = std::to_string(frame_counter_);
  if (mark.size() < 5) mark.insert(0, 5 - mark.size(), ' ');
  mark += '#';
  or_fail(console_.write(mark));
}

void Logger::shutdown() {
  link_.send_frame(aldl::kMode9Frame);
  drive::LinkState ended = link_state();
  ended.recorder = drive::RecorderState::kEnded;
  ended.ended_us = options_.wall_clock();
  // "ended" only once the last records are synced: the next start then knows none is torn.
  log_.close();
  state_file_failed(state_file_.finish(ended));
  if (const int err = log_.companion_sync_error(); err != 0) index_failed(err);
  index_.close();
  if (const int err = log_.sync_error(); err != 0) {
    failed_ = true;
    console_.before_message();
    process::diagnostic("datrak: " + log_.path() +
                        ": records may be lost: " + files::os_reason(err));
  }
  const std::string end = StatusLines::end_line(appended_, log_.path(), failed_);
  if (options_.status_lines) {
    // The program ends anyway: not tested.
    if (lines_) {
      if (const std::optional<std::string> last = lines_->closing_summary(clock().now()))
        console_.write_line(*last);
    }
    console_.write_line(end);
  } else {
    console_.before_message();
    process::diagnostic("datrak: " + end);
  }
}

}  // namespace logger
