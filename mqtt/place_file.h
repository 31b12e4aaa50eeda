#pragma once
// Where the publisher is in the log, kept in its own state folder so that a restart, a power
// cut or a broker that drops the link mid-way sends nothing twice that the broker acknowledged
// and skips nothing: "all messages of records before `record` and the first `delivered` of
// `record`'s own were acknowledged, and every run up to `run_summarized` had its summary".
// Written whole and renamed over the old one after each round of acknowledgements (a handful a
// minute), and synced with its folder once the backlog is sent, or at least every 5 s while
// it drains.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace mqtt {

struct Place {
  ino_t log_inode = 0;  // the log it belongs to: another log starts from its beginning
  std::uint64_t record = 1;
  std::uint32_t delivered = 0;
  std::uint32_t run_summarized = 0;
  bool operator==(const Place&) const = default;
};

std::string place_text(const Place& p);
std::optional<Place> parse_place(std::string_view text);

// The place file in `dir`: nullopt when there is none (or it is damaged: said in `error`).
std::optional<Place> load_place(const std::string& dir, std::string& error);
// 0 or the errno of the failure. Without `durable` nothing is synced (a power cut may leave an
// older place: messages told again, never skipped).
int save_place(const std::string& dir, const Place& p, bool durable = true);

// The state folder: made (0700) when missing; refused unless it belongs to the running user
// (or root) and others cannot write it. "" or the reason.
std::string prepare_state_dir(const std::string& dir);

}  // namespace mqtt
