#pragma once
// datrak's clear desk: the socket on which dtcweb asks the recorder to clear the controller's
// stored codes, since the recorder holds the cable.
//
// The desk listens in its runtime folder (clearing/clear_protocol.h names it and the words). A
// connection is taken only from our user, root or our group (SO_PEERCRED); any other gets
// "another_user" and is closed. A request must come as one line of at most kRequestMost bytes
// within kRequestTime, else "too_long" or "too_slow"; a line that is no request gets
// "malformed". One request at a time: while one runs, another gets "busy". Every wait is the
// recorder's own loop (process/host_loop.h): the desk's sockets are sources in it, so a request
// is read while a poll waits for its reply, and nothing here sleeps or spins.
//
// The clear itself goes out between two polls (between_polls): the request's report must still
// be the latest sound one and that reply at most kFreshReply old; the report is kept in the
// clear record first (clearing/clear_log.h, as dtcview keeps it); then the nine clear frames go
// out as dtcview sends them, and the recorder polls on. The next sound replies tell whether the
// codes are gone (clearing/clear_check.h), and that is the answer. Each request, its peer and
// its outcome make one line of the journal.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "aldl/frames.h"
#include "clearing/clear_check.h"
#include "clearing/clear_protocol.h"
#include "clearing/local_socket.h"
#include "process/host_loop.h"

namespace logger {

// What the recorder last saw of the controller's report.
struct SoundReport {
  std::uint64_t record = 0;  // the latest sound record in the log (1-based); 0: none this run
  std::uint64_t since = 0;   // the first of the sound records since which all held `frame`
  aldl::Message4Frame frame{};
  process::Nanos at = 0;     // monotonic, when it came
  std::int64_t wall_us = 0;  // and by the wall clock
  std::uint32_t poll = 0;    // the poll of the run that brought it
};

// Why `request` may not be sent now (no_reply, newer), nullopt when it may. Pure.
std::optional<clearing::ClearAnswer> refusal(const clearing::ClearRequest& request,
                                             const SoundReport& latest, process::Nanos now);

// The journal's words for an outcome ("cleared at 14:02:31 and checked: no code stored").
std::string outcome_text(const clearing::ClearAnswer& answer);

struct ClearDeskOptions {
  std::string folder;         // the runtime folder; the socket is folder/clear.sock
  std::string clear_log_dir;  // the clear record's folder; "" when none is known
  std::function<void(const std::string&)> journal;
  std::function<std::int64_t()> wall_clock;  // empty: the real one
  // On a terminal the marks stand alone: the socket's start (taken, or why not) is told only
  // to a journal.
  bool quiet_start = false;
  uid_t uid = 0;  // ours: a peer must share the user or the group, or be root
  gid_t gid = 0;
};

// The socket's folder and the clear record's, from the environment (RUNTIME_DIRECTORY or
// XDG_RUNTIME_DIR; XDG_STATE_HOME or HOME), and the running user and group.
ClearDeskOptions clear_desk_options_from_environment();

class ClearDesk {
 public:
  ClearDesk(process::HostLoop& loop, ClearDeskOptions options);
  ~ClearDesk();
  ClearDesk(const ClearDesk&) = delete;
  ClearDesk& operator=(const ClearDesk&) = delete;

  // Makes the socket; false (and one journal line saying why) when it cannot, or when no
  // folder is known.
  bool open();
  std::string path() const;

  // After each poll: the frame when a sound reply came (appended as `record`), else nothing.
  // `judged` is false when a key cut the poll short: it tells nothing of the line.
  void after_poll(const std::optional<aldl::Message4Frame>& sound, std::uint64_t record,
                  std::int64_t wall_us, std::uint32_t poll, bool judged, process::Nanos now);
  // Between two polls: a waiting request is decided, its report kept and `send_clear` called
  // (the nine frames). Returns true when the frames went out.
  bool between_polls(process::Nanos now, const std::function<void()>& send_clear);
  // The recording ends: a request still waiting is answered ("ended", or "unchecked" once its
  // frames went out), and the socket is closed and removed.
  void end();

  bool busy() const { return stage_ != Stage::kIdle; }

 private:
  enum class Stage : std::uint8_t { kIdle, kWaiting, kChecking };

  class Listener final : public process::EventSource {
   public:
    explicit Listener(ClearDesk& desk) : desk_(desk) {}
    int poll_fd() const override { return fd; }
    void on_ready(short revents) override;
    int fd = -1;

   private:
    ClearDesk& desk_;
  };

  class Slot final : public process::EventSource {
   public:
    int poll_fd() const override { return reading ? fd : -1; }
    void on_ready(short revents) override;
    std::optional<process::Nanos> next_timer() const override {
      return reading ? std::optional<process::Nanos>(deadline) : std::nullopt;
    }
    void on_timer(process::Nanos now) override;
    ClearDesk* desk = nullptr;
    int fd = -1;
    bool reading = false;
    clearing::Peer peer;
    process::Nanos deadline = 0;
    std::array<char, clearing::kRequestMost> buffer{};
    std::size_t used = 0;
  };

  void accept_waiting();
  void line_came(Slot& slot, std::string_view line);
  void answer(Slot& slot, const clearing::ClearAnswer& answer, const std::string& about,
              const std::string& after = "");
  void close_slot(Slot& slot);
  void answer_ended();
  void close_socket();
  std::string who(const clearing::Peer& peer) const;
  std::int64_t wall_now() const;

  process::HostLoop& loop_;
  ClearDeskOptions options_;
  Listener listener_{*this};
  static constexpr std::size_t kSlots = 4;
  std::array<Slot, kSlots> slots_;
  std::string path_;
  bool bound_ = false;
  ino_t bound_inode_ = 0;

  SoundReport latest_;
  Stage stage_ = Stage::kIdle;
  Slot* active_ = nullptr;
  clearing::ClearRequest request_;
  std::string about_;  // "uid 0 (root), pid 42, for record 57"
  clearing::ClearCheck check_;
  std::int64_t sent_us_ = 0;
  std::string kept_;  // the journal's words on where the report before the clear was kept
};

}  // namespace logger
