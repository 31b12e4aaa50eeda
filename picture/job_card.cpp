#include "picture/job_card.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include "drive/append_text.h"
#include "picture/plot_picture.h"
#include "drive/time_text.h"
#include "dtc/dtc_texts.h"
#include "dtc/flag_labels.h"
#include "dtc/report_words.h"
#include "dtc/stored_dtc.h"
#include "files/file_replace.h"
#include "process/language.h"

namespace picture {
namespace {

using process::tr;

// A4 portrait, in points.
constexpr double kPageWidth = 595.28;
constexpr double kPageHeight = 841.89;
constexpr double kMargin = 40;
constexpr double kLine = 11;  // the report's rows
constexpr double kReportFont = 8.5;
constexpr double kTextFont = 10;

class Page {
 public:
  explicit Page(cairo_t* cr) : cr_(cr) {}
  void font(bool mono, double size, bool bold = false) {
    cairo_select_font_face(cr_, mono ? "DejaVu Sans Mono" : "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, size);
  }
  void text(double x, double y, const std::string& s) {
    cairo_move_to(cr_, x, y);
    cairo_show_text(cr_, s.c_str());
  }
  double width_of(const std::string& s) {
    cairo_text_extents_t e{};
    cairo_text_extents(cr_, s.c_str(), &e);
    return e.x_advance;
  }
  // `s` broken between words into lines no wider than `width`; returns the y below them.
  double wrapped(double x, double y, double width, const std::string& s, double line) {
    std::string row;
    std::size_t at = 0;
    while (at <= s.size()) {
      std::size_t end = s.find(' ', at);
      if (end == std::string::npos) end = s.size();
      const std::string word = s.substr(at, end - at);
      const std::string next = row.empty() ? word : row + " " + word;
      if (!row.empty() && width_of(next) > width) {
        text(x, y, row);
        y += line;
        row = word;
      } else {
        row = next;
      }
      at = end + 1;
    }
    if (!row.empty()) {
      text(x, y, row);
      y += line;
    }
    return y;
  }
  void rule(double x0, double x1, double y) {
    cairo_set_line_width(cr_, 0.6);
    cairo_move_to(cr_, x0, y);
    cairo_line_to(cr_, x1, y);
    cairo_stroke(cr_);
  }
  cairo_t* cr() { return cr_; }

 private:
  cairo_t* cr_;
};

std::string time_text(std::int64_t time_us) {
  if (time_us == 0) return tr("Zeit unbekannt");
  std::string out;
  drive::TimeText().append_text(out, time_us);
  return out.substr(0, 19);  // to the second
}

std::string length_text(std::int64_t us) {
  const std::int64_t s = us / 1'000'000;
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min";
  const std::string hours = std::to_string(s / 3600) + " h";
  return s / 60 % 60 == 0 ? hours : hours + " " + std::to_string(s / 60 % 60) + " min";
}

std::string counted(const char* one, const char* other, std::uint64_t n) {
  return process::with_number(process::trn(one, other, static_cast<unsigned long>(n)), n);
}

// The report as the screen words it, slots in the left column, the last code, its flags and
// the velocity in the right; returns the y below the taller column.
double draw_report(Page& p, const aldl::Message4Frame& frame, double top) {
  const dtc::StoredDtcRecord d = dtc::decode_stored_dtcs(frame);
  const dtc::DtcTextTable& texts = dtc::standard_dtc_texts();
  const double column = (kPageWidth - 2 * kMargin - 16) / 2;
  const double right = kMargin + column + 16;
  double y = top;
  const auto code_line = [&](double x, double& yy, std::uint8_t code, bool colon) {
    std::string s = std::to_string(code) + "=" + std::string(texts.dtc_text(code));
    if (colon) s += ":";
    p.font(true, kReportFont, true);
    yy = p.wrapped(x, yy, column, s, kLine);
    p.font(true, kReportFont);
  };
  p.font(true, kReportFont);
  for (const dtc::DtcSlot& s : d.slots) {
    switch (dtc::dtc_slot_state(s.code_byte)) {
      case dtc::DtcSlotState::empty:
        p.text(kMargin, y, tr("keine weiteren ABS-DTCs gespeichert !"));
        y += kLine;
        break;
      case dtc::DtcSlotState::unlisted:
        break;
      case dtc::DtcSlotState::listed: {
        code_line(kMargin, y, s.code, true);
        std::string line = "  ";
        dtc::append_times_occurred(line, s.occurrences);
        p.text(kMargin, y, line);
        line = "  ";
        dtc::append_first_occurred(line, s.first_starts_ago);
        if (line.back() == ',') line.pop_back();
        p.text(kMargin, y + kLine, line);
        line = "  ";
        dtc::append_last_occurred(line, s.last_starts_ago);
        p.text(kMargin, y + 2 * kLine, line);
        y += 3.5 * kLine;
        break;
      }
    }
  }
  double r = top;
  p.text(right, r, tr("letzter gespeicherter ABS-DTC:"));
  r += kLine;
  switch (dtc::dtc_slot_state(d.last_code_byte)) {
    case dtc::DtcSlotState::empty:
      p.text(right, r, tr("kein ABS-DTC gespeichert !"));
      r += kLine;
      break;
    case dtc::DtcSlotState::unlisted:
      break;
    case dtc::DtcSlotState::listed: {
      code_line(right, r, d.last_code, false);
      std::string line = "  ";
      dtc::append_last_occurred(line, d.last_dtc_starts_ago);
      p.text(right, r, line);
      r += 1.5 * kLine;
      p.text(right, r, tr("Status bei zuletzt gespeichertem DTC:"));
      r += kLine;
      for (std::size_t i = 0; i < dtc::kStatusFlags.size(); ++i) {
        const dtc::StatusFlag& f = dtc::kStatusFlags[i];
        p.text(right, r, std::string(dtc::kWholeFlagLabels[i]));
        p.font(true, kReportFont, true);
        const std::string word(d.flag(f.mask) ? f.set_word : f.clear_word);
        p.text(right + column - p.width_of(word), r, word);
        p.font(true, kReportFont);
        r += kLine;
      }
      p.text(right, r, "ABS REFERENCE VELOCITY");
      const std::string kmh = std::to_string(drive::rounded_kmh(d.velocity_byte)) + " KMH";
      p.text(right + column - p.width_of(kmh), r, kmh);
      r += kLine;
      break;
    }
  }
  return std::max(y, r);
}

struct Output {
  int fd = -1;
  int error = 0;  // the errno of a failed write
};

cairo_status_t to_file(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<Output*>(closure);
  while (length > 0) {
    const ssize_t n = ::write(out->fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out->error = n < 0 ? errno : EIO;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    data += n;
    length -= static_cast<unsigned int>(n);
  }
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string draw_job_card(const JobCard& card, const DrivePlot& plot, const std::string& path) {
  // Written beside the card's name and renamed over it only when whole.
  files::FileReplacement file(path);
  if (file.error() != 0)
    return "cannot write '" + path + "': " + files::replacement_reason(file.error());
  Output out{file.fd()};
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
      cairo_pdf_surface_create_for_stream(to_file, &out, kPageWidth, kPageHeight),
      cairo_surface_destroy);
  std::unique_ptr<cairo_t, void (*)(cairo_t*)> cr(cairo_create(surface.get()), cairo_destroy);
  Page p(cr.get());
  cairo_set_source_rgb(cr.get(), 0, 0, 0);
  const double width = kPageWidth - 2 * kMargin;

  double y = kMargin + 14;
  p.font(false, 17, true);
  p.text(kMargin, y, tr("Auftragskarte ABS"));
  y += 20;
  p.font(false, kTextFont);
  std::string drive = card.log_name;
  if (card.run != 0) drive += ", " + std::string(tr("Aufnahme")) + " " + std::to_string(card.run);
  if (card.first_time_us != 0) {
    drive += " · " + time_text(card.first_time_us);
    if (card.last_time_us != 0)
      drive += " · " + length_text(card.last_time_us - card.first_time_us);
  }
  y = p.wrapped(kMargin, y, width,
                std::string(tr("gedruckt")) + ": " + time_text(card.printed_us) + " · " +
                    tr("Fahrt") + ": " + drive,
                13);
  // The fields the workshop fills in by hand.
  y += 26;
  const char* fields[] = {tr("Fahrzeug / Kennzeichen"), tr("Kilometerstand"), tr("Kunde")};
  const double field = (width - 2 * 12) / 3;
  p.font(false, 7.5);
  for (int i = 0; i < 3; ++i) {
    const double x = kMargin + i * (field + 12);
    p.rule(x, x + field, y);
    p.text(x, y + 9, fields[i]);
  }
  y += 28;

  p.font(false, 11, true);
  std::string heading = tr("Bericht");
  if (card.report) {
    heading += " · " + time_text(card.report_time_us) + " · " + tr("Datensatz") + " " +
               std::to_string(card.report_record);
  }
  p.text(kMargin, y, heading);
  y += 14;
  if (card.report) {
    y = draw_report(p, *card.report, y);
  } else {
    p.font(false, kTextFont);
    p.text(kMargin, y, tr("noch keine gültige Antwort"));
    y += 13;
  }

  y += 10;
  p.font(false, 11, true);
  p.text(kMargin, y, tr("Verbindung"));
  y += 14;
  p.font(false, kTextFont);
  std::string link = counted("%u Datensatz", "%u Datensätze", card.records) + ", " +
                     counted("%u beschädigt", "%u beschädigt", card.damaged);
  if (card.polls_without_record)
    link += ", " + counted("%u Abfrage ohne Antwort", "%u Abfragen ohne Antwort",
                           *card.polls_without_record);
  if (!card.last_record_sound)
    link += " · " + std::string(tr("Bericht aus einer Antwort mit falscher Prüfsumme"));
  y = p.wrapped(kMargin, y, width, link, 13);

  y += 8;
  draw_plot_in(cr.get(), plot, "", kMargin, y, width, kPageHeight - kMargin - y);
  cairo_show_page(cr.get());
  cairo_surface_finish(surface.get());
  std::string error;
  if (out.error != 0) {
    error = files::replacement_reason(out.error);
  } else if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    error = cairo_status_to_string(cairo_surface_status(surface.get()));
  }
  if (error.empty()) {
    if (const int e = file.commit(); e != 0) error = files::replacement_reason(e);
  }
  return error.empty() ? "" : "cannot write '" + path + "': " + error;
}

}  // namespace picture
