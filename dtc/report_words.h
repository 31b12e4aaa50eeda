#pragma once
// The report's sentences that carry a count, in the run's language (process/language.h). The
// catalogue places the number and picks the plural ("occurred 1 time", "occurred 7 times");
// the German ones are the screen's own words, whatever the count. Each English sentence is no
// longer than its German one, so it fits the field the German fills on the 80 x 50 screen.
// Each appends to `out`, so a caller that keeps its string costs no allocation.

#include <string>

namespace dtc {

// "3 mal aufgetreten"
void append_times_occurred(std::string& out, unsigned n);
// "zuerst  aufgetreten vor 15 Starts," (the screen's comma included)
void append_first_occurred(std::string& out, unsigned n);
// "zuletzt aufgetreten vor 1 Starts"
void append_last_occurred(std::string& out, unsigned n);

}  // namespace dtc
