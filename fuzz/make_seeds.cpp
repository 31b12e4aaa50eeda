// Writes a small seed corpus for each fuzz target, made from the project's own pieces (the
// simulator's fault memory, the command frames, real key sequences), so no input is copied
// from anywhere.
//
//   fuzz_seeds DIR      creates DIR/<target>/seed-N for every target
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "aldl/frames.h"
#include "tools/ebcmsim/scenario.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

Bytes frame_bytes(const aldl::Message4Frame& f) {
  return Bytes(reinterpret_cast<const char*>(f.data()), f.size());
}

void write_seeds(const fs::path& dir, const std::string& target, const std::vector<Bytes>& seeds) {
  fs::create_directories(dir / target);
  int n = 0;
  for (const Bytes& s : seeds) {
    std::ofstream(dir / target / ("seed-" + std::to_string(++n)), std::ios::binary) << s;
  }
}

Bytes words(const std::vector<std::string>& list) {
  Bytes out;
  for (std::size_t k = 0; k < list.size(); ++k) out += (k ? std::string(1, '\0') : "") + list[k];
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  const fs::path dir = argv[1];
  std::string error;
  const auto scenario = ebcmsim::parse_scenario(ebcmsim::default_scenario_text(), error);
  if (!scenario) return 1;
  const Bytes reply = frame_bytes(ebcmsim::encode(*scenario));
  Bytes cleared = reply;
  {
    std::vector<std::uint8_t> v(cleared.begin(), cleared.end());
    ebcmsim::clear_stored_codes(v);
    cleared.assign(v.begin(), v.end());
  }
  auto command = [](const aldl::CommandFrame& f) {
    const auto v = f.view();
    return Bytes(reinterpret_cast<const char*>(v.data()), v.size());
  };

  // The line: echoes of the commands, then the reply; noise before it; a cut reply.
  const Bytes poll = command(aldl::kMode8Frame) + command(aldl::kMessage4Request);
  write_seeds(dir, "fuzz_frame_receiver",
              {poll + reply, "\x12\xF9" + reply + reply, reply.substr(0, 20) + reply,
               Bytes("\xF9\x78\x01\x05", 4) + reply.substr(4)});

  // Logs: a few records, a change of the codes, a bad header, an incomplete tail. The first
  // byte picks the chunk sizes.
  write_seeds(dir, "fuzz_log_scanner",
              {"\x01" + reply + reply + cleared, "\x25" + reply + reply + reply.substr(0, 11),
               "\x60" + Bytes(38, '\0') + reply, Bytes("\x07", 1)});

  // Ends of files for the repair: the first byte places them and names the index entries.
  // Replies, zeros behind them, a torn last reply, a reply's first bytes, and text.
  Bytes torn = reply.substr(0, 24) + Bytes(14, '\0');
  write_seeds(
      dir, "fuzz_log_repair",
      {"\x00" + reply + reply + Bytes(76, '\0'), "\x03" + reply + torn, "\x02" + Bytes(114, '\0'),
       "\x05" + reply + reply.substr(0, 7), "\x00" + Bytes("Werkstattnotiz: ABS-Lampe an\n")});

  // Time indexes: 2 bytes of the log's record count, 2 of the index's length, the index, then
  // the bytes the log is made of. A sound index of two runs, one ending in a run no run can
  // follow, the log given as its index, and a long log with a short index.
  const auto entry = [](std::int64_t time, std::uint32_t run, std::uint32_t number) {
    Bytes e(16, '\0');
    for (int i = 0; i < 8; ++i)
      e[i] = static_cast<char>(static_cast<std::uint64_t>(time) >> (8 * i));
    for (int i = 0; i < 4; ++i) e[8 + i] = static_cast<char>(run >> (8 * i));
    for (int i = 0; i < 4; ++i) e[12 + i] = static_cast<char>(number >> (8 * i));
    return e;
  };
  const auto index_seed = [](std::uint32_t records, const Bytes& index, const Bytes& log) {
    Bytes head(4, '\0');
    head[0] = static_cast<char>(records);
    head[1] = static_cast<char>(records >> 8);
    head[2] = static_cast<char>(index.size());
    head[3] = static_cast<char>(index.size() >> 8);
    return head + index + log;
  };
  constexpr std::int64_t t = 1'780'308'000'000'000;
  const Bytes two_runs = entry(t, 1, 1) + entry(t + 61'000, 1, 2) + entry(t + 3'600'000'000, 2, 1);
  write_seeds(dir, "fuzz_time_index",
              {index_seed(3, two_runs, reply + reply + cleared),
               index_seed(3, entry(t, 7, 3) + entry(t, 0xFFFFFFFF, 1) + Bytes(16, '\0'), reply),
               index_seed(6, reply + reply + cleared + reply, reply + cleared),
               index_seed(60000, two_runs + entry(t, 1, 1), reply + reply + reply + cleared)});

  write_seeds(dir, "fuzz_scenario",
              {Bytes(ebcmsim::default_scenario_text()),
               "slot1 = 0x21 3 15 1\nlast = 21\nflags = brake_switch_on abs_mode\n"
               "velocity_kmh = 28\ndata = 00 00 00 00 00 00 00 00 00\n",
               "# comment\nslot5 = empty\nlast = empty\n",
               "0 store 21\n1.5 count 33\n2 flags abs_mode 0x01\n3 velocity 61.25\n"
               "4 link cut 30 drop 0.05 noise 0.2 silent bad_checksum\n5 link ok\n"
               "6 ignore_clear once\n"});

  // Keys: one control byte (length in the low bits, 0x10 the Esc wait ending, 0x20 taking
  // the codes), then the bytes: PgUp, PgDn, Del, F1, an umlaut, a lone Esc, Ctrl-C.
  write_seeds(dir, "fuzz_key_decoder",
              {Bytes("\x24\x1b[5~", 5), Bytes("\x24\x1b[6~\x34\x1b[3~", 10), Bytes("\x33\x1bOP", 4),
               Bytes("\x32\xc3\xa4", 3), Bytes("\x31\x1b", 2), Bytes("\x21\x03\x23jJ\x0d", 6),
               Bytes("\x26\x1b[1;5A", 7)});

  write_seeds(dir, "fuzz_command_lines",
              {words({"0.5"}), words({"--help"}), words({"--format", "csv", "--changes", "-"}),
               words({"--count=20", "--interval", "50", "--json"}), words({"-V"}),
               words({"1e12", "--summary", "--", "abs_4.DAT"}),
               words({"--noise", "0.05", "--drop=0.001", "--hangup-after", "100", "--replug-after",
                      "200", "--seed", "7", "--no-pace"})});
  write_seeds(dir, "fuzz_request_rules",
              {words({"GET", "/", "127.0.0.1:8080", ""}),
               words({"GET", "/?token=" + std::string(64, 'c'), "vanpi:8080", ""}),
               words({"HEAD", "/runs/12/moment?at=1500000", "[::1]:8080",
                      "a=1; dtcweb=" + std::string(64, 'c')}),
               words({"GET", "/runs/3/plot.svg", "192.168.4.1:8080", "dtcweb=x"}),
               words({"POST", "/%2e%2e/", "evil.example:8080", ""}),
               words({"GET", "/../../etc/passwd", "localhost:8080", ""}),
               words({"GET", "/api/runs", "0.0.0.0:0", "--listen"}),
               words({"GET", "/api/clear/question", "vanpi:8080", "dtcweb=" + std::string(64, 'c')}),
               words({"POST", "/api/clear?once=1&stands=1", "vanpi:8080",
                      "dtcweb=" + std::string(64, 'c'), "http://vanpi:8080"})});
  return 0;
}
