#include "dtc/report_words.h"

#include "process/language.h"

namespace dtc {

using process::append_with_number;
using process::trn;

void append_times_occurred(std::string& out, unsigned n) {
  append_with_number(out, trn("%u mal aufgetreten", "%u mal aufgetreten", n), n);
}

void append_first_occurred(std::string& out, unsigned n) {
  append_with_number(
      out, trn("zuerst  aufgetreten vor %u Starts,", "zuerst  aufgetreten vor %u Starts,", n), n);
}

void append_last_occurred(std::string& out, unsigned n) {
  append_with_number(
      out, trn("zuletzt aufgetreten vor %u Starts", "zuletzt aufgetreten vor %u Starts", n), n);
}

}  // namespace dtc
