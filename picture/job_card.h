#pragma once
// The job card: one A4 page of a drive for the workshop's file, drawn with cairo as a PDF.
// From the top: the title, when it was printed and which drive it is (the log, the run, its
// start and length), empty fields for the van, its mileage and the customer, the report of the
// drive's last sound record as the screen words it (the codes with their texts and counters,
// then the last stored code with the flags, their labels whole, and the velocity), the link's
// health (records, damaged records, polls that brought none), and the drive's picture. The
// words are in the run's language (process/language.h).

#include <cstdint>
#include <optional>
#include <string>

#include "aldl/frames.h"
#include "picture/drive_plot.h"

namespace picture {

struct JobCard {
  std::string log_name;            // as the card names the log: "abs_4.dat"
  std::uint32_t run = 0;           // 0: the whole log
  std::int64_t first_time_us = 0;  // the drive's first and last record; 0: unknown
  std::int64_t last_time_us = 0;
  std::int64_t printed_us = 0;
  std::uint64_t records = 0;
  std::uint64_t damaged = 0;                          // records whose header or checksum is wrong
  std::optional<std::uint64_t> polls_without_record;  // known with the time index
  bool last_record_sound = true;
  // The last sound record of the drive; none when no record is sound.
  std::optional<aldl::Message4Frame> report;
  std::uint64_t report_record = 0;
  std::int64_t report_time_us = 0;
};

// Writes the card with `plot` as its picture to `path` (replaced only when whole). Returns ""
// or why it could not be written.
std::string draw_job_card(const JobCard& card, const DrivePlot& plot, const std::string& path);

}  // namespace picture
