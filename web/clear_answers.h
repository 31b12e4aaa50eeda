#pragma once
// Clearing the controller's codes from the page, through the recorder: dtcweb never opens the
// cable, it asks datrak on its clear socket (clearing/clear_protocol.h) and tells the page what
// came of it.
//
//   GET  /api/clear/question          the question for the latest sound report: its record,
//                                     the codes that will go and a one-time value
//   POST /api/clear?once=V&stands=1   the answer "Ja": V from the question, and the mechanic's
//                                     word that the van stands with the ignition on
//
// Only a page opened with the access token gets either (request_rules.h refuses them without
// one, and a POST whose Origin is not this server's). The one-time value names the record the
// question showed, so the request to the recorder names that report and no other; it is taken
// at the first answer and lasts kQuestionLife. What the recorder answers is said in the page's
// language; a newer report, or a report before the clear that cannot be kept, comes back with a
// new question.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "aldl/frames.h"
#include "clearing/clear_protocol.h"
#include "clearing/local_socket.h"
#include "process/clock.h"
#include "web/answers.h"
#include "web/drive_log.h"
#include "web/request_rules.h"

namespace web {

// A question left open longer than this is no longer the mechanic's answer to what was shown.
inline constexpr process::Nanos kQuestionLife = 5 * 60 * 1'000'000'000LL;
// Open questions kept at most (a few phones); the oldest goes first.
inline constexpr std::size_t kQuestionsKept = 8;
// The recorder answers once the next replies tell (up to 5 s) after the next gap between polls.
inline constexpr process::Nanos kRecorderAnswerTime = 15 * 1'000'000'000LL;

// The socket a recorder run by hand listens on: $XDG_RUNTIME_DIR/datrak/clear.sock ("" unknown).
std::string default_clear_socket(const char* xdg_runtime_dir);

class ClearQuestions {
 public:
  struct Asked {
    std::uint64_t record = 0;
    aldl::Message4Frame frame{};
    bool unrecorded_ok = false;  // the second question: clear although it cannot be kept
  };
  // A new one-time value for `asked`; nullopt when no random bytes can be had.
  std::optional<std::string> ask(const Asked& asked, process::Nanos now);
  // The question `once` was given for, taken (a second take finds nothing); nullopt when it is
  // unknown or older than kQuestionLife.
  std::optional<Asked> take(std::string_view once, process::Nanos now);

 private:
  struct Open {
    std::string once;
    Asked asked;
    process::Nanos given = 0;
  };
  std::vector<Open> open_;
};

// GET /api/clear/question.
Answer clear_question_answer(const DriveLog& log, ClearQuestions& questions, process::Nanos now,
                             std::int64_t now_us);

// A request on its way to the recorder: `work` runs on a pool thread (it waits for the
// recorder in poll(2)), and touches nothing else.
struct ClearJob {
  std::string socket;
  clearing::ClearRequest request;
  clearing::Exchange exchange;
  void work();
};

// POST /api/clear: a refusal at once (an unknown or spent question, the van not said to stand),
// or the job that asks the recorder.
std::variant<Answer, ClearJob> prepare_clear(const Route& route, ClearQuestions& questions,
                                             const std::string& socket, process::Nanos now,
                                             std::int64_t now_us);

// The page's answer to what the recorder said (on the event thread, after the job).
Answer clear_outcome_answer(const ClearJob& job, ClearQuestions& questions, process::Nanos now,
                            std::int64_t now_us);

// The page's part for clearing under the live report: for a token holder the button, the
// question's frame and the script; elsewhere the note that the page only reads.
void append_clear_html(std::string& out, bool can_clear);

// The answer while another clear from this server is on its way.
Answer clear_busy_answer();

}  // namespace web
