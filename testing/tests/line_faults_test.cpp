// Every fault of the line reads the same in the three line programs: aldlprobe's verdict, the
// fault dtcview names on its status row (row 49), and datrak's mark for each poll (the byte
// count on red, a complete frame on green) with the fault it names among them. Each program gets a
// module of its own with the same faults and seed, so its k-th poll meets the same k-th reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/sim_process.h"
#include "testing/terminal_harness.h"

namespace {

using testsupport::SimProcess;
using testsupport::TerminalHarness;

struct FaultCase {
  std::string name;
  std::vector<std::string> flags;
  int polls = 3;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

// What aldlprobe found in one probe, as a class the status row can be read back to: "ok",
// "cut K", "gone" (the device went away), or the verdict's key.
struct Probe {
  std::string key;
  int reply_bytes = 0;
  bool gone = false;
  std::string row_class() const {
    if (gone) return "gone";
    if (key == "reply_cut_short") return "cut " + std::to_string(reply_bytes);
    return key;
  }
};

std::vector<Probe> probe(const FaultCase& c) {
  SimProcess sim(c.flags);
  EXPECT_TRUE(sim.ok());
  const testsupport::Outcome o = testsupport::run_to_end(
      {ALDLPROBE_PATH, "--json", "--interval", "0", "--count", std::to_string(c.polls + 1)},
      {"ALDL_PORT=" + sim.link()});
  std::vector<Probe> probes;
  const std::regex line(R"re("key":"(\w+)".*"reply_bytes":(\d+))re");
  std::smatch m;
  std::size_t start = 0;
  while (start < o.out.size()) {
    const std::size_t end = o.out.find('\n', start);
    const std::string l = o.out.substr(start, end == std::string::npos ? end : end - start);
    start = end == std::string::npos ? o.out.size() : end + 1;
    if (l.rfind("{\"probe\"", 0) != 0 || !std::regex_search(l, m, line)) continue;
    probes.push_back({m[1], std::stoi(m[2]), l.find("the device is gone") != std::string::npos});
  }
  EXPECT_EQ(probes.size(), static_cast<std::size_t>(c.polls + 1)) << o.out << o.err;
  return probes;
}

// The fault row 49 names, in the classes of Probe::row_class; "" for a row that names none of
// them (the menu, the news of a device back).
std::string row_class(const std::string& row) {
  const auto has = [&](const char* s) { return row.find(s) != std::string::npos; };
  static const std::regex cut("Antwort nach (\\d+) von 38 Bytes abgebrochen");
  std::smatch m;
  if (has(" ist weg") || has("nicht zu oeffnen")) return "gone";
  if (std::regex_search(row, m, cut)) return "cut " + m[1].str();
  if (has("kein Echo")) return "no_echo";
  if (has("Echo verfaelscht")) return "echo_differs";
  if (has("Echo, keine Antwort")) return "echo_no_reply";
  if (has("falschem Kopf")) return "bad_header";
  if (has("Pruefsumme")) return "bad_checksum";
  if (has("gueltige Antwort")) return "ok";
  return "";
}

std::size_t requests(const SimProcess& sim) {
  const auto trace = sim.trace();
  return static_cast<std::size_t>(std::count_if(
      trace.begin(), trace.end(), [](const auto& t) { return t.name == "message4"; }));
}

// Reads the program's output, calling `note` after each piece of it, until the module has heard
// more than `polls` requests and the program's output after them has come.
bool until_requests(TerminalHarness& term, const SimProcess& sim, std::size_t polls,
                    const std::function<void()>& note) {
  for (int round = 0; round < 600; ++round) {
    const bool enough = requests(sim) > polls;
    term.wait_for(
        [&] {
          note();
          return false;
        },
        std::chrono::milliseconds(100));
    note();
    if (enough) return true;
  }
  return false;
}

class LineFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(LineFaults, ViewerAndRecorderNameWhatTheProbeFinds) {
  const FaultCase& c = GetParam();
  const std::vector<Probe> probes = probe(c);
  ASSERT_FALSE(probes.empty());
  const auto n = static_cast<std::size_t>(c.polls);

  // dtcview, live: every fault row 49 names during the first polls is one the probe found, and
  // every fault the probe found in them is named.
  {
    SimProcess sim(c.flags);
    ASSERT_TRUE(sim.ok());
    testsupport::TerminalOptions o;
    o.argv = {DTCVIEW_PATH};
    o.env = {"ALDL_PORT=" + sim.link()};
    o.cwd = sim.dir();
    TerminalHarness term(o);
    ASSERT_TRUE(term.wait_for_text("M E N U E"));
    term.send(testsupport::keys::kPgDn);
    std::vector<std::string> seen;
    const auto note = [&] {
      const std::string k = row_class(term.row_text(49));
      if (!k.empty() && (seen.empty() || seen.back() != k)) seen.push_back(k);
    };
    // An unchanged screen is not drawn again: the screen is read as output comes, the
    // module's trace between whiles of quiet.
    EXPECT_TRUE(until_requests(term, sim, n, note));
    std::set<std::string> found;
    for (std::size_t k = 0; k < probes.size(); ++k) found.insert(probes[k].row_class());
    for (const std::string& k : seen)
      EXPECT_TRUE(found.count(k)) << "row 49 named " << k << ", which aldlprobe never found";
    for (std::size_t k = 0; k + 1 < n && k < probes.size(); ++k)
      EXPECT_NE(std::find(seen.begin(), seen.end(), probes[k].row_class()), seen.end())
          << "poll " << k + 1 << ": aldlprobe found " << probes[k].row_class()
          << ", row 49 never named it";
    term.send(testsupport::keys::kEsc);
    EXPECT_EQ(term.wait_exit(), 0);
  }

  // datrak: its marks, poll by poll, as far as the probe's verdicts tell them (a reply behind
  // noise or with its header broken may still be found by the recorder). A fault that has held
  // for three polls without a sound reply is named on red after the mark, as row 49 names it in
  // brief; another is named once it has held for three polls in a row.
  struct Cell {
    char c;
    int bg;
  };
  std::vector<Cell> marks;
  std::size_t known_polls = 0;
  int frames = 0;
  int without_sound = 0;
  std::string named;         // the fault datrak named last, while no sound reply came
  std::string same_as_last;  // the run of one fault, and its length
  int same = 0;
  for (std::size_t k = 0; k < n && k < probes.size(); ++k) {
    const Probe& p = probes[k];
    std::string text;
    int bg = 1;  // red
    if (p.gone || p.key == "bad_header" || p.key == "no_echo" || p.key == "echo_differs") break;
    if (p.key == "ok" || p.key == "bad_checksum") {
      text = std::to_string(++frames);
      text = std::string(5 - std::min<std::size_t>(5, text.size()), ' ') + text + "#";
      bg = 2;  // green
    } else {
      text = std::to_string(p.key == "reply_cut_short" ? p.reply_bytes : 0);
    }
    for (char ch : text) marks.push_back({ch, bg});
    ++known_polls;
    if (p.key == "ok") {
      without_sound = same = 0;
      named.clear();
      continue;
    }
    ++without_sound;
    same = p.key == same_as_last && same > 0 ? same + 1 : 1;
    same_as_last = p.key;
    if (named.empty() ? without_sound < 3 : p.key == named || same < 3) continue;
    named = p.key;
    const std::string note =
        p.key == "bad_checksum" ? "[Pruefsumme falsch]"
        : p.key == "echo_no_reply"
            ? "[keine Antwort]"
            : "[abgebrochen nach " + std::to_string(p.reply_bytes) + "/38 Bytes]";
    for (char ch : note) marks.push_back({ch, 1});
  }
  // A case whose first poll the probe cannot tell datrak's mark for would check nothing of
  // datrak: that is a failure of the case, not a pass.
  ASSERT_FALSE(marks.empty()) << "poll 1: aldlprobe found " << probes[0].row_class()
                              << ", which says nothing of datrak's mark";
  ASSERT_LE(marks.size(), 80u) << "the marks of " << known_polls << " polls run past row 8";
  SimProcess sim(c.flags);
  ASSERT_TRUE(sim.ok());
  testsupport::TerminalOptions o;
  o.argv = {DATRAK_PATH};
  o.env = {"ALDL_PORT=" + sim.link(), "ALDL_DRIVE_A=" + sim.dir()};
  o.cwd = sim.dir();
  TerminalHarness term(o);
  EXPECT_TRUE(until_requests(term, sim, known_polls, [] {}));
  std::string want, got;
  for (std::size_t k = 0; k < marks.size(); ++k) {
    const testsupport::ScreenCell cell = term.cell(static_cast<int>(k) + 1, 8);
    want += marks[k].c;
    got += cell.utf8;
    EXPECT_EQ(cell.bg, marks[k].bg) << "column " << k + 1 << " of " << term.row_text(8);
  }
  EXPECT_EQ(got, want) << term.row_text(8);
  term.send("k");
  EXPECT_EQ(term.wait_exit(), 0);
}

std::vector<FaultCase> cases() {
  std::vector<FaultCase> all;
  for (int k = 0; k <= 37; ++k)
    all.push_back({"cut_after_" + std::to_string(k), {"--cut-after", std::to_string(k)}});
  const std::vector<FaultCase> more = {
      {"drop", {"--drop", "0.05"}, 6},
      {"noise", {"--noise", "0.5"}, 6},
      {"bad_checksum", {"--bad-checksum"}},
      {"silent", {"--silent"}},
      {"reply_delay_50", {"--reply-delay", "50"}},
      {"reply_delay_200", {"--reply-delay", "200"}},
      {"chatter", {"--chatter"}},
      {"hangup_replug", {"--hangup-after", "2", "--replug-after", "600"}, 6},
      // Together.
      {"slow_adapter_cut", {"--reply-delay", "50", "--cut-after", "37"}},
      {"slow_adapter_cut_20", {"--reply-delay", "200", "--cut-after", "20"}},
      {"slow_adapter_drop", {"--reply-delay", "50", "--drop", "0.05"}, 6},
      {"drop_noise", {"--drop", "0.02", "--noise", "0.2"}, 6},
      {"noise_cut", {"--noise", "0.5", "--cut-after", "30"}, 6},
      {"chatter_cut", {"--chatter", "--cut-after", "37"}},
      {"chatter_bad_checksum", {"--chatter", "--bad-checksum"}},
      {"chatter_silent", {"--chatter", "--silent"}},
      {"slow_adapter_bad_checksum", {"--reply-delay", "100", "--bad-checksum"}},
      {"hangup_replug_cut",
       {"--hangup-after", "2", "--replug-after", "600", "--cut-after", "30"},
       6},
  };
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

INSTANTIATE_TEST_SUITE_P(EveryFlag, LineFaults, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<FaultCase>& i) { return i.param.name; });

}  // namespace
