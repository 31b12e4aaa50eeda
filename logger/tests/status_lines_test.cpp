// The journal's lines: runs of polls with their times, and the lines each poll gives.
#include "logger/status_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace logger {
namespace {

constexpr PollResult R = PollResult::kRecord;
constexpr PollResult N = PollResult::kNothing;
constexpr PollResult D = PollResult::kNoDevice;

struct Step {
  PollResult result;
  process::Nanos at_ms;
  std::vector<std::string> lines;
};

TEST(StatusLines, OneLinePerChangeOfTheLinkAndASummaryEachMinute) {
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"a single lost reply is no news",
       {{R, 0, {"replies coming"}}, {N, 400, {}}, {R, 450, {}}, {N, 850, {}}, {R, 900, {}}}},
      {"replies stop after three empty polls and come back with the count",
       {{R, 0, {"replies coming"}},
        {N, 400, {}},
        {N, 800, {}},
        {N, 1200, {"replies stopped"}},
        {N, 1600, {}},
        {R, 1650, {"replies back after 4 polls without a record"}},
        {N, 2050, {}},
        {R, 2100, {}}}},
      // The device's coming and going is the port's own line (with its reason), never twice.
      {"a pulled cable: the replies back with all polls that brought nothing",
       {{R, 0, {"replies coming"}},
        {D, 400, {}},
        {D, 800, {}},
        {D, 1200, {}},
        {D, 1600, {}},
        {N, 2000, {}},
        {R, 2050, {"replies back after 5 polls without a record"}}}},
      {"no device at the start",
       {{D, 0, {}},
        {D, 400, {}},
        {D, 800, {}},
        {R, 850, {"replies coming after 3 polls without a record"}}}},
      {"a silent controller from the start",
       {{N, 400, {}},
        {N, 800, {}},
        {N, 1200, {"no replies yet"}},
        {N, 1600, {}},
        {R, 1650, {"replies coming after 4 polls without a record"}}}},
      {"the summary counts the minute just past",
       {{R, 0, {"replies coming"}},
        {R, 30'000, {}},
        {N, 59'999, {}},
        {R, 60'000, {"last minute: 3 records stored, 1 poll without a record"}},
        {R, 119'999, {}},
        {R, 120'000, {"last minute: 2 records stored, 0 polls without a record"}},
        // A clock that stood still (a suspended machine) gives one summary, not many.
        {R, 400'000, {"last minute: 1 record stored, 0 polls without a record"}},
        {R, 459'999, {}},
        {R, 460'000, {"last minute: 2 records stored, 0 polls without a record"}}}},
  };
  for (const auto& c : cases) {
    StatusLines lines("/dev/x", 0);
    for (const Step& s : c.steps) {
      EXPECT_EQ(lines.after_poll(s.result, s.at_ms * process::kNanosPerMilli), s.lines)
          << c.what << ", at " << s.at_ms << " ms";
    }
  }
}

TEST(StatusLines, FirstAndLastLine) {
  const StatusLines lines("/dev/ttyUSB0", 0);
  EXPECT_EQ(lines.start_line("/var/lib/datrak/ttyUSB0/abs_4.dat", std::nullopt),
            "recording from /dev/ttyUSB0 into /var/lib/datrak/ttyUSB0/abs_4.dat");
  EXPECT_EQ(lines.start_line("abs_4.dat", 12),
            "recording from /dev/ttyUSB0 into abs_4.dat, run 12");
  EXPECT_EQ(StatusLines::end_line(1, "abs_4.dat", false),
            "recording ended: 1 record appended to abs_4.dat");
  EXPECT_EQ(StatusLines::end_line(140, "abs_4.dat", true),
            "recording ended by a failed write: 140 records appended to abs_4.dat");
}

}  // namespace
}  // namespace logger
