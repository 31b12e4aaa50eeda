#pragma once
// Capture times as text, in the local time zone (TZ), to the millisecond:
//   text  "2026-12-22 19:43:09.123"
//   iso   "2026-12-22T19:43:09.123+01:00" (ISO 8601 with the zone's offset at that moment)
// A log's records come a few dozen a second, so the date, clock and offset of the last second
// asked for are kept and only the milliseconds are written anew.

#include <cstdint>
#include <string>

namespace dtcdump {

class TimeText {
 public:
  // Room that put_text and put_iso may use.
  static constexpr std::size_t kMaxLength = 48;

  // Write at `p` and return the end.
  char* put_text(char* p, std::int64_t time_us);
  char* put_iso(char* p, std::int64_t time_us);

  void append_text(std::string& out, std::int64_t time_us);
  void append_iso(std::string& out, std::int64_t time_us);
  // A length of time: "0:10:01.333" (hours, minutes, seconds and milliseconds).
  static void append_length(std::string& out, std::int64_t length_us);

 private:
  void load(std::int64_t second);
  char* put_date_time(char* p, std::int64_t time_us, char separator);

  bool loaded_ = false;
  std::int64_t second_ = 0;
  char date_time_[32] = {};  // "YYYY-MM-DD HH:MM:SS"
  std::size_t date_time_length_ = 0;
  char offset_[8] = {};  // "+01:00"
  std::size_t offset_length_ = 0;
};

}  // namespace dtcdump
