#include "viewer/viewer_app.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "aldl/link_judge.h"
#include "drive/link_state.h"
#include "drive/log_file.h"
#include "drive/time_index.h"
#include "dtc/stored_dtc.h"
#include "files/file_lock.h"
#include "files/file_names.h"
#include "files/io_result.h"
#include "probe/recorder_view.h"
#include "process/exit_chain.h"
#include "process/language.h"
#include "clearing/clear_log.h"
#include "viewer/report_screen.h"
#include "viewer/row_fit.h"
#include "viewer/shown_report.h"

namespace viewer {
namespace {

using process::tr;

constexpr int kColumns = 80;
constexpr int kYellow = 14, kBlue = 1, kRed = 4, kBlack = 0, kWhite = 15;
constexpr std::uint8_t kUpArrow = 24, kDownArrow = 25;

std::string padded(std::string text) {
  text.resize(kColumns, ' ');
  return text;
}

// The key a question names in its closing "<J><N>" (or "<Y><N>"): that one, in either case,
// confirms, whatever language the text came in.
bool confirms(std::string_view question, std::uint8_t key) {
  const std::size_t at = question.rfind("><");
  if (at == std::string_view::npos || at < 2 || question[at - 2] != '<') return false;
  const auto yes = static_cast<std::uint8_t>(question[at - 1]);
  return key == yes || key == (yes ^ 0x20);
}

}  // namespace

ViewerApp::ViewerApp(ViewerParts parts)
    : p_(std::move(parts)), times_(p_.replay.directory(), drive::time_index_name(p_.log_name)) {}

void ViewerApp::show_banner() {
  auto& c = p_.console;
  // Rows 1-5 and 7 are written as 80 characters with no line end: a full row wraps the cursor
  // to column 1 below, which is all the line end they need.
  c.write_text(padded("DELCO VI ABS U-VANS 92-95" + std::string(8, ' ') + "by dtcview"));
  c.write_text(padded(std::string(59, ' ') + "dtcview@example.org"));
  c.write_text(std::string(kColumns, '='));
  // Padded, so that a shorter English row still fills its screen row.
  c.write_text(padded(tr("gibt die ersten fuenf und den letzten im ABS-Modul gespeicherten ABS-Fehler aus,")));
  c.write_text(padded(tr("d.h. die aktuellen Fehler werden erst nach dem naechsten Start angezeigt !")));
  c.write_text(tr("Nicht aktuelle DTCs bleiben die naechsten 100 Starts gespeichert."));
  c.line_end();
  c.write_text(std::string(kColumns, '='));
}

void ViewerApp::show_open_error() {
  auto& c = p_.console;
  c.set_text_colour(kYellow);
  c.set_background(kRed);
  constexpr int kLeft = 20, kRight = 60, kTextColumn = 7;
  p_.screen.draw_box(kLeft, 20, kRight, 30, " E R R O R ", tr(" weiter mit Taste "));
  c.goto_xy(kTextColumn, 5);
  // The text ends inside the frame: a long name gives up its start, as on the status row.
  const std::string name = p_.replay.replay_file_name();
  const RowPart parts[] = {{.text = name, .shortening = Shortening::kStart, .joint = ""},
                           {.text = tr(" nicht gefunden !"), .keep = true, .joint = ""}};
  std::string text;
  fit_row(parts, text, static_cast<std::size_t>(kRight - 1 - (kLeft + kTextColumn) + 1));
  c.write_text(text);
  status_.notice = searched_folder_text(p_.search_folder);
  notice_until_.reset();
  draw_status();
  (void)p_.keys.read_key();  // any key; an extended key leaves its scan code waiting
  status_.notice.clear();
  c.set_window(1, 1, kColumns, 50);
  c.set_background(kBlue);
  c.set_text_colour(kYellow);
  c.clear_window();
}

void ViewerApp::open_log() {
  if (p_.replay.open_replay(p_.log_name) != 0) {
    show_open_error();
    return;
  }
  // The times of the file actually opened, from the index that shares its name.
  times_.follow_log(p_.replay.opened_path());
  const std::string note = files::case_choice_note(p_.replay.directory(), p_.log_name);
  if (!note.empty()) process::diagnostic("dtcview: " + note);
}

void ViewerApp::show_menu(std::uint8_t x, std::uint8_t y) {
  auto& c = p_.console;
  c.set_text_colour(kYellow);
  c.set_background(kBlue);
  p_.screen.draw_box(x, y, static_cast<std::uint8_t>(x + 30), static_cast<std::uint8_t>(y + 8),
                     tr(" M E N U E "), "");
  c.goto_xy(2, 2);
  c.write_text(tr("<BILD"));
  c.write_char(static_cast<char>(kUpArrow));
  c.write_text(tr("> DATEI NEU LADEN"));
  c.goto_xy(2, 4);
  c.write_text(tr("<BILD"));
  c.write_char(static_cast<char>(kDownArrow));
  c.write_text(tr("> ECHTZEIT-DIAGNOSE"));
  c.goto_xy(2, 6);
  c.write_text(tr("<ESC>   BEENDEN"));
  status_.mode = StatusRowState::Mode::kMenu;
  note_device();
  draw_status();
  menu_key_ = p_.keys.read_key();
  handle_menu_key();
  c.set_window(1, 1, kColumns, 50);
  c.set_text_colour(kYellow);
  c.set_background(kBlue);
  c.clear_window();
}

void ViewerApp::handle_menu_key() {
  if (menu_key_ != 0) return;
  menu_key_ = p_.keys.read_key();
  if (menu_key_ == kPgUpScan) {
    open_log();
  } else if (menu_key_ == kPgDnScan) {
    p_.replay.stop_replay();
  }
}

// PgUp in the main loop. A log that will not open (never chosen at the menu, or still missing)
// gets the menu's error box and the viewer carries on live, instead of ending the program.
void ViewerApp::replay_again() {
  p_.receiver.mark_frame_present();
  if (!p_.replay.named()) {
    open_log();
  } else if (p_.replay.rewind_replay() != 0) {
    show_open_error();
  }
}

void ViewerApp::follow_replay_state() {
  const bool replaying = p_.replay.replay_active();
  p_.link.set_line_bytes_dropped(replaying);
  if (replaying) p_.receiver.mark_frame_present();
}

void ViewerApp::show_notice(std::string text) {
  status_.notice = std::move(text);
  notice_until_ = p_.clock.now() + kNoticeTime;
  device_back_shown_ = false;
}

void ViewerApp::note_device() {
  // Built only when the row will name it: this runs on every pass.
  const auto device = [this] {
    return std::string(p_.link.port_label()) + " = " + p_.link.device_path();
  };
  const serial::SerialPort::Trouble t = p_.link.device_trouble();
  using Trouble = serial::SerialPort::Trouble;
  if (t == Trouble::kNone) {
    if (status_.device_trouble != DeviceTrouble::kNone && p_.link.line_open()) {
      show_notice(device_back_text(device()));
      device_back_shown_ = true;
    }
    status_.device_trouble = DeviceTrouble::kNone;
    holder_looked_at_.reset();  // a holder seen next time is looked up at once
    line_was_open_ = line_was_open_ || p_.link.line_open();
    return;
  }
  // The device back is old news once it has gone again: the row must name that at once.
  if (device_back_shown_) {
    status_.notice.clear();
    notice_until_.reset();
    device_back_shown_ = false;
  }
  status_.device = device();
  status_.device_reason = files::os_reason(p_.link.device_errno());
  switch (t) {
    case Trouble::kNone:
    case Trouble::kCannotOpen:
      // A device that was open in this run and now cannot be opened has gone away.
      status_.device_trouble = line_was_open_ ? DeviceTrouble::kGone : DeviceTrouble::kCannotOpen;
      break;
    case Trouble::kInUse:
      status_.device_trouble = DeviceTrouble::kInUse;
      note_holder();
      break;
    case Trouble::kNotSerial:
      status_.device_trouble = DeviceTrouble::kNotSerial;
      break;
    case Trouble::kRate:
      status_.device_trouble = DeviceTrouble::kRate;
      break;
    case Trouble::kGone:
      status_.device_trouble = DeviceTrouble::kGone;
      break;
  }
}

// Who holds the device and, for a recording datrak, what it sees: looked up again once a
// second, since datrak rewrites its state file whenever its view of the line changes.
void ViewerApp::note_holder() {
  const process::Nanos now = p_.clock.now();
  if (holder_looked_at_ && now - *holder_looked_at_ < kHolderLookEvery) return;
  holder_looked_at_ = now;
  const std::string& device = p_.link.device_path();
  DeviceHolder& h = status_.holder;
  h = DeviceHolder{};
  h.who = files::lock_holder(device);
  if (h.who.empty()) return;
  const probe::RecorderLookup found = probe::find_recorder_view(device, drive::drive_a_directory());
  if (!found.state) return;
  using Sees = DeviceHolder::Sees;
  switch (found.state->link) {
    case drive::LinkCondition::kWaiting:
      h.sees = Sees::kWaiting;
      break;
    case drive::LinkCondition::kSound:
      h.sees = Sees::kSound;
      break;
    case drive::LinkCondition::kNoDevice:
      h.sees = Sees::kNoDevice;
      break;
    case drive::LinkCondition::kFault:
      h.sees = Sees::kFault;
      h.fault.verdict = found.state->fault;
      h.fault.reply_bytes = found.state->reply_bytes;
      break;
  }
}

void ViewerApp::note_live_poll(std::uint16_t index, bool key) {
  status_.mode = StatusRowState::Mode::kLive;
  if (index >= aldl::kMessage4Length) {
    const aldl::FrameCheck check = aldl::check_frame(p_.receiver.frame_copy());
    if (check.header_ok && check.checksum_ok) last_valid_at_ = p_.clock.now();
  } else if (key) {
    return;  // the key ended the poll: the line is not to blame
  }
  // The adapter's echo is learnt as aldlprobe learns it.
  const aldl::Judgement j =
      aldl::judge_probe(p_.link.last_exchange(), reply_without_echo_ && !echo_seen_);
  echo_seen_ = echo_seen_ || j.echo_heard;
  reply_without_echo_ = reply_without_echo_ || (!j.echo_heard && j.reply_bytes > 0);
  if (j.verdict == aldl::Verdict::kOk) {
    status_.live.fault.reset();
  } else {
    status_.live.fault = j;
  }
}

void ViewerApp::note_replay_step() {
  status_.mode = StatusRowState::Mode::kReplay;
  ReplayStatus& r = status_.replay;
  r.file_name = p_.replay.opened_path().empty() ? p_.replay.replay_file_name()
                                                : p_.replay.opened_file_name();
  r.record = p_.replay.record_in_file();
  r.records = p_.replay.records_in_file();
  r.check =
      r.record > 0 ? aldl::check_frame(p_.receiver.frame_copy()) : aldl::FrameCheck{true, true};
  r.dropped_line_bytes = line_news_.shown(p_.link.dropped_line_bytes(), p_.clock.now());
  times_.particulars(r.record, particulars_);
  r.time = particulars_.time;  // copied into storage kept from the last pass
  r.run = particulars_.run;
  r.index_damaged = particulars_.index_damaged;
}

void ViewerApp::draw_status() {
  const process::Nanos now = p_.clock.now();
  if (notice_until_ && now >= *notice_until_) {
    status_.notice.clear();
    notice_until_.reset();
  }
  if (clear_shown_until_ && now >= *clear_shown_until_) forget_clear();
  status_.live.valid_reply_age.reset();
  if (last_valid_at_) status_.live.valid_reply_age = now - *last_valid_at_;
  status_row_text(status_, status_text_);
  p_.screen.draw_status_row(status_text_);
}

// Live: a report only from a complete frame. A key that cut the poll short shows the last one
// again (or the no-connection text) instead of a report made of the buffer's 0xFF fill.
void ViewerApp::show_live_frame(std::uint16_t index, bool key) {
  if (index >= aldl::kMessage4Length) {
    last_good_frame_ = p_.receiver.frame_copy();
    last_good_wall_us_ = p_.wall_clock ? p_.wall_clock() : process::realtime_micros();
  } else if (!key) {
    if (index == 0) {
      draw_no_connection(p_.console);
      status_.live.report_checksum_bad = false;
    }
    return;  // 1..37 bytes: the screen stays as it was
  }
  if (last_good_frame_) {
    draw_report_once(
        p_.console, shown_report_,
        {*last_good_frame_, p_.replay.record_number(), &p_.texts, ClearingHint::kShown});
    // A complete reply is drawn even when its checksum failed; row 49 then says so.
    status_.live.report_checksum_bad = !aldl::check_frame(*last_good_frame_).checksum_ok;
  } else {
    draw_no_connection(p_.console);
    status_.live.report_checksum_bad = false;
  }
}

void ViewerApp::main_loop_pass() {
  auto buffer = p_.receiver.capture_buffer();
  std::fill(buffer.begin(), buffer.end(), 0xFF);
  const bool replaying = p_.replay.replay_active();
  if (replaying) {
    p_.replay.replay_step(buffer);
  } else {
    p_.link.poll_message4(aldl::kViewerPollSettings);
  }

  // Decide on a copy: line bytes may still arrive while the report is drawn.
  const std::uint16_t index = p_.receiver.write_index();
  const bool key = p_.keys.key_waiting();
  if (replaying) {
    note_replay_step();
    if (index >= aldl::kMessage4Length || key) {
      draw_report_once(
          p_.console, shown_report_,
          {p_.receiver.frame_copy(), p_.replay.record_number(), &p_.texts, ClearingHint::kLeftOff});
    } else if (index == 0) {
      draw_no_connection(p_.console);
    }
  } else {
    ++live_polls_;
    note_live_poll(index, key);
    note_clear_check(index, key);
    note_device();
    show_live_frame(index, key);
  }
  draw_status();

  if (!p_.keys.key_waiting()) return;
  last_key_ = p_.keys.read_key();
  if (last_key_ == kEscKey) return;
  if (last_key_ != 0) {
    // Pause: the screen stays until one more key, which is discarded whole.
    status_.paused = true;
    draw_status();
    if (p_.keys.read_key() == 0) (void)p_.keys.read_key();
    status_.paused = false;
    draw_status();
    return;
  }
  last_key_ = p_.keys.read_key();
  switch (last_key_) {
    case kPgUpScan:
      forget_clear();
      replay_again();
      follow_replay_state();
      break;
    case kPgDnScan:
      forget_clear();
      p_.receiver.reset();
      p_.replay.stop_replay();
      last_good_frame_.reset();
      status_.live.report_checksum_bad = false;
      follow_replay_state();
      break;
    case kDelScan:
      if (p_.replay.replay_active()) {
        // A recording's codes are not the van's: nothing goes on the line.
        show_notice(std::string(tr("Loeschen nur in der Echtzeit-Diagnose: <BILD")) +
                    static_cast<char>(kDownArrow) + ">");
        draw_status();
      } else {
        clear_dialogue();
      }
      break;
    default:
      break;  // its scan code stays in last_key: a scan code of 27 ends the loop like Esc
  }
}

void ViewerApp::note_clear_check(std::uint16_t index, bool key) {
  if (clear_check_.stage() != clearing::ClearCheck::Stage::kWaiting) return;
  if (key && index < aldl::kMessage4Length) return;  // the key cut the poll short
  std::optional<aldl::Message4Frame> sound;
  if (index >= aldl::kMessage4Length) {
    const aldl::FrameCheck check = aldl::check_frame(p_.receiver.frame_copy());
    if (check.header_ok && check.checksum_ok) sound = p_.receiver.frame_copy();
  }
  const process::Nanos now = p_.clock.now();
  clear_check_.poll(sound, now);
  status_.clear.stage = clear_check_.stage();
  status_.clear.codes = clear_check_.codes();
  if (clear_check_.stage() != clearing::ClearCheck::Stage::kWaiting) clear_shown_until_ = now + kClearShownTime;
}

void ViewerApp::forget_clear() {
  clear_check_.reset();
  clear_shown_until_.reset();
  status_.clear = {};
}

std::string ViewerApp::record_before_clearing(UnrecordedWhy& why) {
  if (!last_good_frame_) {
    why = {"", tr("noch keine vollstaendige Antwort")};
    return "";
  }
  const clearing::ClearRecord r =
      clearing::record_before_clear(p_.clear_log_dir, *last_good_frame_, last_good_wall_us_, live_polls_);
  const std::string where = clearing::home_shortened(r.path, p_.home);
  if (!r.stored) why = {where, r.reason};
  return r.stored ? where : "";
}

void ViewerApp::clear_dialogue() {
  auto& c = p_.console;
  const char* question = tr("Wirklich alle gespeicherte ABS-DTCs loeschen <J><N>???");
  // Keys typed before the question stood on the screen were never meant as its answer.
  p_.keys.discard_typed_ahead();
  c.clear_window();
  c.write_text(question);
  draw_status();
  last_key_ = p_.keys.read_key();
  if (!confirms(question, last_key_)) return;
  // The report goes on record before anything is sent; a clear that nothing could record
  // needs a second J, asked on the status row.
  UnrecordedWhy why;
  const std::string record = record_before_clearing(why);
  if (record.empty()) {
    status_.notice = unrecorded_clear_question(why);
    notice_until_.reset();
    p_.keys.discard_typed_ahead();
    draw_status();
    last_key_ = p_.keys.read_key();
    const bool yes = confirms(status_.notice, last_key_);
    status_.notice.clear();
    if (!yes) {
      show_notice(unrecorded_clear_declined(why));
      draw_status();
      return;
    }
  }
  // The controller does not answer mode 10; it is sent nine times so one surely lands.
  for (int k = 0; k < 9; ++k) {
    p_.link.send_frame(aldl::kClearCodesFrame);
    p_.link.busy_pause(10);
  }
  c.line_end();
  c.write_text(tr("alle ABS-DTCs wurden geloescht !"));
  c.line_end();
  // Whether it took is told by the next replies.
  clear_check_.start(last_good_frame_, p_.clock.now());
  clear_shown_until_.reset();
  status_.clear = {clear_check_.stage(), clear_check_.codes(), record};
  draw_status();
}

void ViewerApp::shutdown() {
  auto& c = p_.console;
  c.set_background(kBlack);
  c.set_text_colour(kWhite);
  p_.screen.set_text_mode_80x25();
  p_.screen.restore_cursor();
}

int ViewerApp::run() {
  auto& c = p_.console;
  p_.screen.set_text_mode_80x50();
  p_.screen.hide_cursor();
  p_.texts.init_dtc_texts();
  c.set_text_colour(kYellow);
  c.set_background(kBlue);
  c.clear_window();
  show_banner();
  p_.link.select_com_port('1');  // "COM1" and a line end, under the banner
  p_.link.open_serial_link();
  line_was_open_ = p_.link.line_open();

  last_key_ = 0xFF;
  p_.receiver.mark_frame_present();
  p_.replay.stop_replay();  // replay off, record number 0
  do {
    show_menu(25, 20);
  } while (menu_key_ != kPgUpScan && menu_key_ != kPgDnScan && menu_key_ != kEscKey);
  follow_replay_state();

  if (menu_key_ != kEscKey) {
    while (last_key_ != kEscKey) main_loop_pass();
  }
  shutdown();
  return 0;
}

}  // namespace viewer
