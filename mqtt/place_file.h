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

#include "drive/log_follow.h"

namespace mqtt {

struct Place {
  // The log it belongs to (its first record and entry, which a remount keeps, where vfat makes
  // up new inode numbers): another log starts from its beginning.
  drive::LogIdentity log;
  ino_t old_inode = 0;  // a place kept by an earlier version names its log by the inode only
  std::uint64_t record = 1;
  std::uint32_t delivered = 0;
  std::uint32_t run_summarized = 0;
  bool operator==(const Place&) const = default;
};

// Whether `p` is the place of the log `follow` has open now.
bool place_names_log(const Place& p, const drive::LogFollow& follow);

std::string place_text(const Place& p);
std::optional<Place> parse_place(std::string_view text);

// The place file in the state folder open as `folder` (files::make_state_folder holds it):
// nullopt when there is none, or it is damaged or not to be trusted (a link, another user's, one
// others may write: said in `error`).
std::optional<Place> load_place(int folder, std::string& error);
// 0 or the errno of the failure. Without `durable` nothing is synced (a power cut may leave an
// older place: messages told again, never skipped).
int save_place(int folder, const Place& p, bool durable = true);

}  // namespace mqtt
