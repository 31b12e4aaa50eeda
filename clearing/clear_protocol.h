#pragma once
// The words between dtcweb and the recorder on the recorder's clear socket: one request line,
// one answer line, then the recorder closes. Pure: text in, values out.
//
//   request   clear <record> <frame>            the report the question was asked about: its
//             clear <record> <frame> unrecorded   record in the log (1-based) and its 38 bytes
//                                                 as 76 hex digits; "unrecorded": the clear may
//                                                 go out although its record cannot be kept
//                                                 (the second question was answered yes)
//   answers   cleared <time_us> <codes>          sent, and the next sound reply held no code
//             still_stored <time_us> <codes>     sent, and sound replies still hold <codes>
//             unchecked <time_us>                sent, and no sound reply came to tell
//             no_reply <last_sound_us>           refused: no sound reply within kFreshReply
//                                                 (0: none in this run)
//             newer <record> <frame>             refused: the report changed; this is the newest
//             unrecorded <why>                   refused: the report before cannot be kept
//             busy                               refused: another request is running
//             another_user <uid>                 refused: the peer is no user of ours
//             malformed | too_long | too_slow    refused: the request was not one
//             ended                              the recorder stopped before it could send
// Times are the wall clock in microseconds since 1970 (UTC); <time_us> is when the clear
// frames went out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "aldl/frames.h"
#include "process/clock.h"

namespace clearing {

// The socket's name in the recorder's runtime folder.
inline constexpr const char* kSocketName = "clear.sock";
// The longest request line, its line end included ("clear", a record, 76 digits, a word).
inline constexpr std::size_t kRequestMost = 128;
// A request's whole line must come within this of the connection: a peer that dawdles holds
// the recorder's only request place.
inline constexpr process::Nanos kRequestTime = 2'000 * process::kNanosPerMilli;
// The clear goes out only while the last sound reply is at most this old.
inline constexpr process::Nanos kFreshReply = 2'000 * process::kNanosPerMilli;

struct ClearRequest {
  std::uint64_t record = 0;
  aldl::Message4Frame frame{};
  bool unrecorded_ok = false;
};

// A request line without its line end; nullopt when it is none.
std::optional<ClearRequest> parse_request(std::string_view line);
// The line, with its line end.
std::string request_line(const ClearRequest& request);

enum class Outcome : std::uint8_t {
  kCleared,
  kStillStored,
  kUnchecked,
  kNoReply,
  kNewer,
  kUnrecorded,
  kBusy,
  kAnotherUser,
  kMalformed,
  kTooLong,
  kTooSlow,
  kEnded,
};

struct ClearAnswer {
  Outcome outcome = Outcome::kMalformed;
  std::int64_t time_us = 0;  // cleared, still_stored, unchecked: sent; no_reply: last sound
  int codes = 0;             // cleared: taken away (-1 unknown); still_stored: left
  std::uint64_t record = 0;  // newer
  aldl::Message4Frame frame{};  // newer
  std::string why;           // unrecorded
  std::uint32_t uid = 0;     // another_user
};

// The answer's line, with its line end.
std::string answer_line(const ClearAnswer& answer);
// An answer line without its line end; nullopt when it is none.
std::optional<ClearAnswer> parse_answer(std::string_view line);
// The outcome's first word ("cleared").
std::string_view outcome_word(Outcome outcome);

// 76 upper-case hex digits, and back (nullopt unless exactly 76 hex digits).
std::string frame_hex(const aldl::Message4Frame& frame);
std::optional<aldl::Message4Frame> parse_frame_hex(std::string_view hex);

// The recorder's socket folder: $RUNTIME_DIRECTORY (a unit's RuntimeDirectory=; the first when
// it names several) when absolute, else $XDG_RUNTIME_DIR/datrak; "" when neither is known.
std::string socket_directory(const char* runtime_directory, const char* xdg_runtime_dir);

}  // namespace clearing
