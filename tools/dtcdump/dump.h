#pragma once
// The dump itself: log bytes in, the chosen output out, with no file or terminal inside.
//
// Feed the log in chunks of any size; after each feed the caller writes out what output() holds
// and clears it, so memory stays bounded by the chunk size whatever the log's size. finish()
// adds what only the end can tell: the incomplete tail, or the whole summary.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "dtc/dtc_texts.h"
#include "tools/dtcdump/dump_options.h"
#include "tools/dtcdump/log_scanner.h"
#include "tools/dtcdump/log_summary.h"
#include "tools/dtcdump/record_formats.h"

namespace dtcdump {

class Dump {
 public:
  // `log_name` is how the summary names the log.
  Dump(const DumpOptions& options, std::string log_name,
       const dtc::DtcTextTable& texts = dtc::standard_dtc_texts());

  void feed(std::span<const std::uint8_t> bytes);
  void finish();

  std::string& output() { return out_; }
  // The incomplete tail (length 0 when none); final after finish().
  LogTail tail() const { return scanner_.tail(); }

 private:
  DumpOptions options_;
  std::string log_name_;
  const dtc::DtcTextTable& texts_;
  LogScanner scanner_;
  std::unique_ptr<RecordFormat> format_;
  LogSummary summary_;
  std::string out_;
};

}  // namespace dtcdump
