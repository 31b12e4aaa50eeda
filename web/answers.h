#pragma once
// The answer to a request the rules have decided on: status, header fields and body, built
// from the log as it stands, with no socket. Event streams and downloads are only named here
// (the session sends them as they come); everything else is whole.
//
// Every answer carries the same guard fields: Content-Security-Policy: default-src 'self'
// (the page loads nothing from elsewhere and runs no inline script), no sniffing, no framing,
// no referrer, no caching. There are no CORS fields: no other site may read an answer.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "web/drive_log.h"
#include "web/request_rules.h"

namespace web {

struct Answer {
  enum class Kind { whole, event_stream, run_export };
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> fields;  // beyond the guard fields
  std::string body;
  Kind kind = Kind::whole;
  std::uint32_t run = 0;  // run_export
  drive::Format format = drive::Format::csv;
};

// Pictures of runs that have not changed since they were drawn, so a phone that asks again
// (or two phones) costs no second drawing. `reading` is DriveLog::reading(): a log read again
// from its start (replaced, cut, rewritten) draws anew, whatever its runs look like.
class PlotCache {
 public:
  const std::string* find(std::uint64_t reading, std::uint32_t run, std::uint64_t records) const;
  void put(std::uint64_t reading, std::uint32_t run, std::uint64_t records, std::string svg);

 private:
  static constexpr std::size_t kRuns = 4;
  struct Entry {
    std::uint64_t reading;
    std::uint32_t run;
    std::uint64_t records;
    std::string svg;
  };
  std::vector<Entry> entries_;  // newest last
};

Answer answer(const Decision& d, const DriveLog& log, std::int64_t now_us, PlotCache& plots,
              const std::string& token);

// A run's picture (as SVG or as lanes) or a moment of it, split in two: what the event thread looks
// up (the run, the cache) and what may take long, work(), which reads the log through the job's own
// descriptors and touches nothing else, so that any thread may run it.
struct RunJob {
  RouteKind kind = RouteKind::run_plot;
  RunSummary run;
  LogFiles files;
  std::uint64_t reading = 0;  // DriveLog::reading() when it was asked for
  std::optional<double> at;
  Answer answer;  // work()'s result
  void work();
};
// The answer at once (no such run, no at=, a picture in the cache), or the job that makes it.
// For the run_plot, run_lanes and run_moment routes.
std::variant<Answer, RunJob> prepare_run_answer(const Decision& d, const DriveLog& log,
                                                const PlotCache& plots);
// After work(): a picture drawn goes into the cache.
void keep_picture(const RunJob& job, PlotCache& plots);
// 503 with Retry-After: the answers that take long are all taken.
Answer busy_answer(unsigned retry_after_s);

// The page with its labels, the report as it stands and the script's words filled in.
// `can_clear`: the page is a token holder's, and offers to clear the codes through the recorder.
std::string render_page(const DriveLog& log, std::int64_t now_us, bool can_clear = false);

// The status line and header fields, ending with the empty line. `length`: the body's length,
// or -1 for a chunked body; 0 with no body for an event stream (then neither is sent).
std::string head_text(const Answer& a, bool keep_alive, long long length);

// "Not Found" for 404, and so on.
std::string_view reason_phrase(int status);

}  // namespace web
