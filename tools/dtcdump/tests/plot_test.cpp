// The picture of the sample drive, checked by what it shows: the lanes' spans, and the PNG's
// pixels where the layout puts each record's bar, the run's line and the velocity.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "picture/plot_picture.h"
#include "drive/tests/log_fixture.h"
#include "tools/dtcdump/dump.h"

namespace dtcdump {
namespace {

// The sample log through the dump with --plot, with its index or without.
std::unique_ptr<Dump> plotted(bool with_index, std::uint32_t run = 0) {
  DumpOptions o;
  o.plot = "drive.png";
  o.run = run;
  auto dump = std::make_unique<Dump>(o, "sample.dat", with_index ? "sample.tim" : "");
  if (with_index) dump->times().add(drive::fixture::index_bytes(drive::fixture::sample_index()));
  const auto log = drive::fixture::sample_log();
  dump->feed(log);
  dump->finish();
  return dump;
}

// The noisy line's drive, where DTC 44 shows only in damaged replies, with its index.
std::unique_ptr<Dump> plotted_damaged() {
  DumpOptions o;
  o.plot = "drive.png";
  auto dump = std::make_unique<Dump>(o, "damaged.dat", "damaged.tim");
  dump->times().add(drive::fixture::index_bytes(drive::fixture::damaged_index()));
  dump->feed(drive::fixture::damaged_log());
  dump->finish();
  return dump;
}

std::vector<std::pair<double, double>> spans(const picture::PlotLane& lane) {
  std::vector<std::pair<double, double>> out;
  for (const picture::PlotSpan& s : lane.spans) out.emplace_back(s.from, s.to);
  return out;
}

TEST(DrivePlot, LanesHoldWhereTheCodesAndFlagsAreStored) {
  // Without an index, x is the record number: 21 stored in records 3-6 (cleared at 7), 35 and
  // 20 in record 6; flag 0x41 from record 3, every flag in record 6.
  const auto plain = plotted(false);
  const picture::DrivePlot& p = *plain->plot();
  ASSERT_EQ(p.dtc_lanes().size(), 3u);
  EXPECT_EQ(p.dtc_lanes()[0].label, "20");
  EXPECT_EQ(p.dtc_lanes()[1].label, "21 Left front wheel speed = 0");
  EXPECT_EQ(spans(p.dtc_lanes()[1]), (std::vector<std::pair<double, double>>{{3, 7}}));
  EXPECT_EQ(spans(p.dtc_lanes()[2]), (std::vector<std::pair<double, double>>{{6, 7}}));
  EXPECT_EQ(spans(p.flag_lanes()[0]), (std::vector<std::pair<double, double>>{{3, 7}}));  // brake
  EXPECT_EQ(spans(p.flag_lanes()[1]), (std::vector<std::pair<double, double>>{{6, 7}}));
  EXPECT_EQ(spans(p.flag_lanes()[5]), (std::vector<std::pair<double, double>>{{3, 7}}));  // ABS
  EXPECT_TRUE(p.run_starts().empty());
  EXPECT_EQ((std::pair{p.x_min(), p.x_max()}), (std::pair{1.0, 7.0}));

  // With the index, recorded time: run 2 follows run 1 directly, its hour of silence left out.
  const auto timed = plotted(true);
  const picture::DrivePlot& t = *timed->plot();
  constexpr double kPoll = drive::fixture::kPollUs;
  ASSERT_EQ(t.run_starts().size(), 2u);
  EXPECT_EQ(t.run_starts()[1].x, 4 * kPoll);  // record 4 (run 1, poll 5) stands at 4 polls
  EXPECT_EQ(t.run_starts()[1].time_us, drive::fixture::kSampleStartUs + 3'600'000'000 + 61'000);
  // Run 2 begins with record 5, damaged: 21 is stored again only from record 6 on.
  EXPECT_EQ(spans(t.dtc_lanes()[1]), (std::vector<std::pair<double, double>>{
                                         {3 * kPoll, 4 * kPoll}, {5 * kPoll, 6 * kPoll}}));
  const auto only_run2 = plotted(true, 2);
  const picture::DrivePlot& run2 = *only_run2->plot();
  EXPECT_EQ(run2.records(), 3u);
  // Record 6 holds 21; record 7 (a poll later) has it cleared.
  EXPECT_EQ(spans(run2.dtc_lanes()[1]),
            (std::vector<std::pair<double, double>>{{kPoll, 2 * kPoll}}));
}

// A noisy line where DTC 44 shows only in damaged replies: no red bar for it, a lane of its
// own after the stored codes with marks where the damaged replies showed it, and the link's
// lane naming the damaged records and the polls that brought none. The flags and the velocity
// follow the sound records only.
TEST(DrivePlot, ACodeOnlyInDamagedRepliesIsMarkedApartAndTheLinkShowsWhy) {
  const auto dump = plotted_damaged();
  const picture::DrivePlot& p = *dump->plot();
  constexpr double k = drive::fixture::kPollUs;
  using Spans = std::vector<std::pair<double, double>>;
  ASSERT_EQ(p.dtc_lanes().size(), 2u);
  EXPECT_EQ(p.dtc_lanes()[0].label, "21 Left front wheel speed = 0");
  EXPECT_TRUE(p.dtc_lanes()[0].stored);
  EXPECT_EQ(spans(p.dtc_lanes()[0]), (Spans{{0, 11 * k}}));
  const picture::PlotLane& only_damaged = p.dtc_lanes()[1];
  EXPECT_EQ(only_damaged.label, "44 Left front ABS channel will not move");
  EXPECT_FALSE(only_damaged.stored);
  EXPECT_TRUE(only_damaged.spans.empty());
  // Records 4-6 (polls 4-6) own the stretch from record 3 on; record 8 came after two silent
  // polls, so only its own moment is its.
  const auto pairs = [](const std::vector<picture::PlotSpan>& v) {
    Spans out;
    for (const picture::PlotSpan& s : v) out.emplace_back(s.from, s.to);
    return out;
  };
  EXPECT_EQ(pairs(only_damaged.damaged), (Spans{{2 * k, 5 * k}, {9 * k, 9 * k}}));
  EXPECT_EQ(pairs(p.link().damaged), (Spans{{2 * k, 5 * k}, {9 * k, 9 * k}}));
  EXPECT_EQ(pairs(p.link().silent), (Spans{{6 * k, 9 * k}}));
  EXPECT_EQ(pairs(p.link().replies), (Spans{{0, 11 * k}}));
  EXPECT_EQ((std::pair{p.link().damaged_records, p.link().silent_polls}),
            (std::pair{std::uint64_t{4}, std::uint64_t{2}}));
  for (const picture::VelocityPoint& v : p.velocity()) EXPECT_EQ(v.kmh, 28) << v.x;
}

// A drive whose codes and velocity change in every record: the lanes keep no more than a
// picture can show, and still show all of it (every lane's first and last change, the lowest
// and the highest velocity).
TEST(DrivePlot, MemoryIsBoundedByTheDetailAPictureShowsNotByTheChanges) {
  constexpr std::uint64_t kRecords = 400'000;
  const auto log = drive::fixture::drive_log(kRecords, 1);
  picture::DrivePlot plot(false, 0);
  drive::LogScanner scanner;
  scanner.feed(log, [&](const drive::LogRecord& r) { plot.add(r, {}); });
  plot.finish();
  ASSERT_FALSE(plot.dtc_lanes().empty());
  for (const picture::PlotLane& lane : plot.dtc_lanes()) {
    EXPECT_LE(lane.spans.size(), picture::DrivePlot::kMaxSpans) << lane.label;
    EXPECT_LT(lane.spans.front().from, 100) << lane.label;
    EXPECT_GT(lane.spans.back().to, kRecords - 100) << lane.label;
  }
  for (const picture::PlotLane& lane : plot.flag_lanes())
    EXPECT_LE(lane.spans.size(), picture::DrivePlot::kMaxSpans);
  EXPECT_LE(plot.velocity().size(), picture::DrivePlot::kMaxVelocityPoints);
  double low = 1e9, high = 0;
  for (const picture::VelocityPoint& p : plot.velocity()) {
    low = std::min(low, p.kmh);
    high = std::max(high, p.kmh);
  }
  EXPECT_EQ((std::pair{low, high}), (std::pair{0.0, 446.25}));
  EXPECT_EQ(plot.x_max(), static_cast<double>(kRecords));
}

// A drive of `log` with `entries` as its index, through the dump with --plot.
std::unique_ptr<Dump> plotted_with(const std::vector<std::uint8_t>& log,
                                   const std::vector<drive::TimeEntry>& entries) {
  DumpOptions o;
  o.plot = "drive.png";
  auto dump = std::make_unique<Dump>(o, "drive.dat", "drive.tim");
  dump->times().add(drive::fixture::index_bytes(entries));
  dump->feed(log);
  dump->finish();
  return dump;
}

// `runs` runs of `records` records each, polls 61 ms apart, an hour between two runs; the last
// run only `last` records long.
// Runs of the given numbers of records, polls 61 ms apart, an hour between two runs.
std::vector<drive::TimeEntry> runs_of(const std::vector<std::uint32_t>& lengths) {
  std::vector<drive::TimeEntry> entries;
  for (std::uint32_t run = 1; run <= lengths.size(); ++run) {
    const std::int64_t start = drive::fixture::kSampleStartUs + 3'600'000'000LL * run;
    for (std::uint32_t poll = 1; poll <= lengths[run - 1]; ++poll)
      entries.push_back({start + drive::fixture::kPollUs * poll, run, poll});
  }
  return entries;
}
std::vector<std::uint32_t> lengths(std::uint32_t runs, std::uint32_t records, std::uint32_t last) {
  std::vector<std::uint32_t> out(runs, records);
  out.back() = last;
  return out;
}
std::vector<drive::TimeEntry> runs_of(std::uint32_t runs, std::uint32_t records,
                                      std::uint32_t last) {
  return runs_of(lengths(runs, records, last));
}

// The labels of the runs and the axis, however many runs and however short: none overlaps
// another in its row or runs off the picture, and the axis says what x is.
TEST(PlotLayoutTest, RunLabelsNeitherOverlapNorRunOffAndTheAxisSaysWhatXIs) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> lengths;  // records of each run
    std::size_t labelled;                // runs with a label
    bool side_by_side;                   // the axis line speaks of runs side by side
  } cases[] = {
      {"one run", {500}, 1, false},
      {"three runs, a long one between short ones", lengths(3, 300, 20), 3, true},
      {"a last run of two records at the right edge", lengths(2, 2000, 2), 2, true},
      // The cable plugged and pulled three times between two drives: the long last run too.
      {"a long run, three short ones, a long one", {3000, 15, 10, 12, 4000}, 5, true},
      {"a hundred short runs", lengths(100, 60, 60), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto entries = runs_of(c.lengths);
    const auto dump = plotted_with(drive::fixture::drive_log(entries.size(), 50), entries);
    const picture::PlotLayout l = picture::plot_layout(*dump->plot());
    ASSERT_EQ(dump->plot()->run_starts().size(), c.lengths.size());
    EXPECT_EQ(l.run_labels.size() + l.unlabelled_runs, c.lengths.size());
    if (c.labelled > 0) {
      EXPECT_EQ(l.run_labels.size(), c.labelled);
    }
    for (const auto* texts : {&l.run_labels, &l.run_times}) {
      for (std::size_t i = 0; i < texts->size(); ++i) {
        const picture::PlacedText& t = (*texts)[i];
        EXPECT_GE(t.left, 0) << t.text;
        EXPECT_LE(t.left + t.width, l.width) << t.text;
        for (std::size_t j = 0; j < i; ++j) {
          const picture::PlacedText& u = (*texts)[j];
          if (u.baseline == t.baseline) {
            EXPECT_TRUE(u.left + u.width < t.left || t.left + t.width < u.left)
                << u.text << " / " << t.text;
          }
        }
      }
    }
    EXPECT_EQ(l.axis_note.find("nebeneinander") != std::string::npos, c.side_by_side);
    EXPECT_EQ(l.axis_note.find("zu nah") != std::string::npos, l.unlabelled_runs > 0);
  }
}

// A damaged index: the picture draws what the index holds up to the damage and names the rest.
TEST(PlotLayoutTest, ADamagedIndexIsNamedOnThePicture) {
  auto entries = runs_of(2, 50, 50);
  entries[59].run = 1;  // run 2's tenth record says run 1: runs go down
  const auto dump = plotted_with(drive::fixture::drive_log(entries.size(), 7), entries);
  const picture::DrivePlot& plot = *dump->plot();
  EXPECT_EQ(plot.index_note().entry, 60u);
  EXPECT_EQ(plot.index_note().reason, "Aufnahme 1 nach Aufnahme 2");  // the run's language
  EXPECT_EQ(plot.index_note().ignored, 41u);
  EXPECT_EQ(plot.records(), 59u);  // the ignored ones have no time to stand at
  EXPECT_EQ(plotted_with(drive::fixture::drive_log(100, 7), runs_of(2, 50, 50))
                ->plot()
                ->index_note()
                .entry,
            0u);
}

// A damaged index can put the runs anywhere from year 1 to year 9999: the axis stays in range
// and every tick reads as an elapsed time, in order.
TEST(PlotLayoutTest, AbsurdTimesKeepTheAxisInRange) {
  std::vector<drive::TimeEntry> entries;
  for (std::uint32_t run = 1; run <= 50; ++run) {
    entries.push_back({drive::kEarliestTimeUs, run, 1});
    entries.push_back({drive::kLatestTimeUs, run, 2});
  }
  const auto dump = plotted_with(drive::fixture::drive_log(entries.size(), 7), entries);
  const picture::PlotLayout l = picture::plot_layout(*dump->plot());
  EXPECT_LE(l.x_max, picture::DrivePlot::kMaxX);
  ASSERT_GE(l.axis_ticks.size(), 2u);
  for (std::size_t i = 0; i < l.axis_ticks.size(); ++i) {
    const std::string& text = l.axis_ticks[i].text;
    EXPECT_EQ(text.find('-'), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), ':'), 2) << text;
    if (i > 0) {
      EXPECT_GT(l.axis_ticks[i].left, l.axis_ticks[i - 1].left);
    }
  }
  EXPECT_GE(l.axis_ticks.back().left, l.plot_left);
  EXPECT_LE(l.axis_ticks.back().left, l.plot_right + 1);
}

class PlotFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("dtcdump_plot_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

struct Pixel {
  unsigned r, g, b;
};

Pixel pixel_at(cairo_surface_t* png, double x, double y) {
  const unsigned char* data = cairo_image_surface_get_data(png);
  const int stride = cairo_image_surface_get_stride(png);
  const auto* p = reinterpret_cast<const std::uint32_t*>(data + static_cast<int>(y) * stride) +
                  static_cast<int>(x);
  return {(*p >> 16) & 0xFFu, (*p >> 8) & 0xFFu, *p & 0xFFu};
}

// Lines are drawn smooth and the run's line dashed: look a few pixels up and down.
template <class Pred>
bool near(cairo_surface_t* png, double x, double y, double reach, Pred pred) {
  for (double dy = -reach; dy <= reach; ++dy) {
    if (pred(pixel_at(png, x, y + dy))) return true;
  }
  return false;
}

bool reddish(Pixel p) {
  return p.r > 150 && p.g < 80 && p.b < 80;
}
bool bluish(Pixel p) {
  return p.b > 150 && p.r < 100;
}
bool greenish(Pixel p) {
  return p.g > 100 && p.r < 80 && p.b < 100;
}
bool pale_green(Pixel p) {
  return p.g > 200 && p.r > 150 && p.r < 200 && p.b < 200;
}
bool dark_grey(Pixel p) {
  return p.r < 80 && p.r == p.g && p.g == p.b;
}
bool orange(Pixel p) {
  return p.r > 220 && p.g > 110 && p.g < 160 && p.b < 40;
}
bool white(Pixel p) {
  return p.r > 240 && p.g > 240 && p.b > 240;
}

TEST_F(PlotFile, ThePngShowsTheBarsTheRunAndTheVelocityWhereTheRecordsAre) {
  const auto dump = plotted(true);
  const picture::DrivePlot& plot = *dump->plot();
  const std::string path = (dir_ / "drive.png").string();
  ASSERT_EQ(picture::draw_plot(plot, picture::PlotKind::png, path, "sample"), "");
  cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  const picture::PlotLayout l = picture::plot_layout(plot);
  EXPECT_EQ(cairo_image_surface_get_width(png), static_cast<int>(l.width));
  EXPECT_EQ(cairo_image_surface_get_height(png), static_cast<int>(l.height));

  constexpr double kPoll = drive::fixture::kPollUs;
  const auto lane_middle = [&](std::size_t lane) { return l.lane_top(lane) + l.lane_height / 2; };
  const double before_21 = l.px(1.5 * kPoll);  // between records 2 and 3
  const double with_21 = l.px(3.5 * kPoll);    // between records 3 and 4
  const double with_35 = l.px(5.5 * kPoll);    // between records 6 and 7
  // Lanes: 0 = the link, 1 = DTC 20, 2 = DTC 21, 3 = DTC 35, then the flags from 4 on (ABS
  // MODE is 4 + 5).
  EXPECT_TRUE(white(pixel_at(png, before_21, lane_middle(2))));
  EXPECT_TRUE(reddish(pixel_at(png, with_21, lane_middle(2))));
  EXPECT_TRUE(white(pixel_at(png, with_21, lane_middle(3))));
  EXPECT_TRUE(reddish(pixel_at(png, with_35, lane_middle(3))));
  EXPECT_TRUE(white(pixel_at(png, before_21, lane_middle(4 + 5))));
  EXPECT_TRUE(bluish(pixel_at(png, with_21, lane_middle(4 + 5))));
  EXPECT_TRUE(white(pixel_at(png, with_21, lane_middle(4 + 1))));  // circuit open: only in 6
  EXPECT_TRUE(bluish(pixel_at(png, with_35, lane_middle(4 + 1))));
  // The link: a sound reply between records 1 and 2, poll 3 brought nothing before record 3,
  // record 4 came damaged.
  EXPECT_TRUE(pale_green(pixel_at(png, l.px(0.5 * kPoll), lane_middle(0))));
  EXPECT_TRUE(dark_grey(pixel_at(png, before_21, lane_middle(0))));
  EXPECT_TRUE(orange(pixel_at(png, with_21, lane_middle(0))));
  // Counted as the summary counts them: poll 3 of run 1, and poll 1 of run 2 before its first.
  EXPECT_EQ(plot.link().silent_polls, 2u);
  // The velocity: 28 km/h from record 3, 446.25 km/h in record 6.
  EXPECT_TRUE(near(png, with_21, l.velocity_y(28), 1, greenish));
  EXPECT_FALSE(near(png, with_21, l.velocity_y(446.25), 1, greenish));
  EXPECT_TRUE(near(png, with_35, l.velocity_y(446.25), 1, greenish));
  EXPECT_FALSE(near(png, before_21, l.velocity_y(28), 3, greenish));  // no last DTC yet
  // Run 2's line, grey, in the gap below the last lane, at record 5's x; none a bit beside.
  const auto grey = [](Pixel p) { return p.r < 200 && p.r == p.g && p.g == p.b; };
  const double below_lanes = l.velocity_top - l.lane_height / 2;
  EXPECT_TRUE(near(png, std::round(l.px(4 * kPoll)), below_lanes, 4, grey));
  EXPECT_FALSE(near(png, std::round(l.px(4 * kPoll)) + 5, below_lanes, 4, grey));
  cairo_surface_destroy(png);
}

// The code seen only in damaged replies: orange where they showed it, red nowhere in its lane.
TEST_F(PlotFile, ThePngDrawsNoRedForACodeOnlyDamagedRepliesShowed) {
  const auto dump = plotted_damaged();
  const std::string path = (dir_ / "damaged.png").string();
  ASSERT_EQ(picture::draw_plot(*dump->plot(), picture::PlotKind::png, path, "damaged"), "");
  cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  const picture::PlotLayout l = picture::plot_layout(*dump->plot());
  constexpr double k = drive::fixture::kPollUs;
  const double lane_44 = l.lane_top(2) + l.lane_height / 2;  // the link, 21, then 44
  for (double x = l.plot_left; x < l.plot_right; ++x)
    ASSERT_FALSE(reddish(pixel_at(png, x, lane_44))) << x;
  EXPECT_TRUE(orange(pixel_at(png, l.px(3.5 * k), lane_44)));
  EXPECT_TRUE(white(pixel_at(png, l.px(7.5 * k), lane_44)));
  EXPECT_TRUE(reddish(pixel_at(png, l.px(7.5 * k), l.lane_top(1) + l.lane_height / 2)));
  cairo_surface_destroy(png);
}

TEST_F(PlotFile, SvgAndPdfFromTheSameDrawingAndAFailureLeavesNoFile) {
  const auto dump = plotted(true);
  struct Case {
    picture::PlotKind kind;
    const char* name;
    std::string starts;
  } cases[] = {{picture::PlotKind::svg, "d.svg", "<?xml"}, {picture::PlotKind::pdf, "d.pdf", "%PDF-"}};
  for (const Case& c : cases) {
    const std::string path = (dir_ / c.name).string();
    ASSERT_EQ(picture::draw_plot(*dump->plot(), c.kind, path, "sample"), "");
    std::ifstream in(path, std::ios::binary);
    std::string head(c.starts.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, c.starts) << c.name;
    if (c.kind == picture::PlotKind::pdf) {
      // One A4 landscape page, whatever the drawing's size.
      std::ifstream pdf(path, std::ios::binary);
      const std::string all((std::istreambuf_iterator<char>(pdf)),
                            std::istreambuf_iterator<char>());
      EXPECT_NE(all.find("/MediaBox [ 0 0 841.89 595.28 ]"), std::string::npos);
      EXPECT_EQ(all.find("/MediaBox [ 0 0 1600"), std::string::npos);
    }
  }
  const std::string missing = (dir_ / "no-such-dir" / "d.png").string();
  EXPECT_EQ(picture::draw_plot(*dump->plot(), picture::PlotKind::png, missing, "sample"),
            "cannot write '" + missing + "': no such file or directory");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            2);  // d.svg and d.pdf, nothing half-written
}

// cairo and fontconfig keep their font caches for the life of the process; give them back at
// the end so that the leak checker of the sanitized build sees only our own memory.
class FontCaches : public testing::Environment {
 public:
  void TearDown() override {
    cairo_debug_reset_static_data();
    FcFini();
  }
};
const testing::Environment* const kFontCaches = testing::AddGlobalTestEnvironment(new FontCaches);

}  // namespace
}  // namespace dtcdump
