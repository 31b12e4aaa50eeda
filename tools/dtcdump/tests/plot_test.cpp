// The picture of the sample drive, checked by what it shows: the lanes' spans, and the PNG's
// pixels where the layout puts each record's bar, the run's line and the velocity.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drive/plot_picture.h"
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
  if (with_index) dump->times().add(fixture::index_bytes(fixture::sample_index()));
  const auto log = fixture::sample_log();
  dump->feed(log);
  dump->finish();
  return dump;
}

std::vector<std::pair<double, double>> spans(const PlotLane& lane) {
  std::vector<std::pair<double, double>> out;
  for (const PlotSpan& s : lane.spans) out.emplace_back(s.from, s.to);
  return out;
}

TEST(DrivePlot, LanesHoldWhereTheCodesAndFlagsAreStored) {
  // Without an index, x is the record number: 21 stored in records 3-6 (cleared at 7), 35 and
  // 20 in record 6; flag 0x41 from record 3, every flag in record 6.
  const auto plain = plotted(false);
  const DrivePlot& p = *plain->plot();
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
  const DrivePlot& t = *timed->plot();
  constexpr double kPoll = fixture::kPollUs;
  ASSERT_EQ(t.run_starts().size(), 2u);
  EXPECT_EQ(t.run_starts()[1].x, 4 * kPoll);  // record 4 (run 1, poll 5) stands at 4 polls
  EXPECT_EQ(t.run_starts()[1].time_us, fixture::kSampleStartUs + 3'600'000'000 + 61'000);
  EXPECT_EQ(spans(t.dtc_lanes()[1]), (std::vector<std::pair<double, double>>{
                                         {3 * kPoll, 4 * kPoll}, {4 * kPoll, 6 * kPoll}}));
  const auto only_run2 = plotted(true, 2);
  const DrivePlot& run2 = *only_run2->plot();
  EXPECT_EQ(run2.records(), 3u);
  // Records 5 and 6 hold 21; record 7 (two polls later) has it cleared.
  EXPECT_EQ(spans(run2.dtc_lanes()[1]), (std::vector<std::pair<double, double>>{{0, 2 * kPoll}}));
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
bool white(Pixel p) {
  return p.r > 240 && p.g > 240 && p.b > 240;
}

TEST_F(PlotFile, ThePngShowsTheBarsTheRunAndTheVelocityWhereTheRecordsAre) {
  const auto dump = plotted(true);
  const DrivePlot& plot = *dump->plot();
  const std::string path = (dir_ / "drive.png").string();
  ASSERT_EQ(draw_plot(plot, PlotKind::png, path, "sample"), "");
  cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  const PlotLayout l = plot_layout(plot);
  EXPECT_EQ(cairo_image_surface_get_width(png), static_cast<int>(l.width));
  EXPECT_EQ(cairo_image_surface_get_height(png), static_cast<int>(l.height));

  constexpr double kPoll = fixture::kPollUs;
  const auto lane_middle = [&](std::size_t lane) { return l.lane_top(lane) + l.lane_height / 2; };
  const double before_21 = l.px(1.5 * kPoll);  // between records 2 and 3
  const double with_21 = l.px(3.5 * kPoll);    // between records 3 and 4
  const double with_35 = l.px(5.5 * kPoll);    // between records 6 and 7
  // Lanes: 0 = DTC 20, 1 = DTC 21, 2 = DTC 35, then the flags from 3 on (ABS MODE is 3 + 5).
  EXPECT_TRUE(white(pixel_at(png, before_21, lane_middle(1))));
  EXPECT_TRUE(reddish(pixel_at(png, with_21, lane_middle(1))));
  EXPECT_TRUE(white(pixel_at(png, with_21, lane_middle(2))));
  EXPECT_TRUE(reddish(pixel_at(png, with_35, lane_middle(2))));
  EXPECT_TRUE(white(pixel_at(png, before_21, lane_middle(3 + 5))));
  EXPECT_TRUE(bluish(pixel_at(png, with_21, lane_middle(3 + 5))));
  EXPECT_TRUE(white(pixel_at(png, with_21, lane_middle(3 + 1))));  // circuit open: only in 6
  EXPECT_TRUE(bluish(pixel_at(png, with_35, lane_middle(3 + 1))));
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

TEST_F(PlotFile, SvgAndPdfFromTheSameDrawingAndAFailureLeavesNoFile) {
  const auto dump = plotted(true);
  struct Case {
    PlotKind kind;
    const char* name;
    std::string starts;
  } cases[] = {{PlotKind::svg, "d.svg", "<?xml"}, {PlotKind::pdf, "d.pdf", "%PDF-"}};
  for (const Case& c : cases) {
    const std::string path = (dir_ / c.name).string();
    ASSERT_EQ(draw_plot(*dump->plot(), c.kind, path, "sample"), "");
    std::ifstream in(path, std::ios::binary);
    std::string head(c.starts.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, c.starts) << c.name;
  }
  const std::string missing = (dir_ / "no-such-dir" / "d.png").string();
  EXPECT_EQ(draw_plot(*dump->plot(), PlotKind::png, missing, "sample"),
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
