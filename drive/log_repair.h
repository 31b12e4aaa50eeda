#pragma once
// What the start-up repair cuts from the end of a log, as a pure function of its last bytes.
//
// A power cut can store a log's new size before its data. What it leaves at the end is then:
// whole records of zeros (the blocks never written), the last reply torn (its header and first
// bytes written, the rest zeros up to or from a 512-byte sector's edge), and an incomplete
// record, of zeros or the first bytes of a reply (a full disk leaves that too). Those are cut
// before the first append, so new records always start at a multiple of 38 and no record is
// kept that the controller never sent.
//
// A reply with a bad checksum that ends in zeros is what a line held low gives too, and such a
// reply is kept. So a record is torn only when the index and the link-state file say it was
// the one being written when the power went (written_when_cut): a run that never ended wrote
// it, and its entry is missing, or unknown behind the records that run began with, or that
// run's. An entry of zeros that a start filled in for records of no known time is "time
// unknown", never "not written". And it is torn only behind a reply (or at the file's start).
//
// Only the last kRepairReach bytes are looked at. Everything else at the end means the file is
// no log of ours that a power cut damaged (a text file, another program's data, zeros reaching
// back further than any cut could leave): it is refused whole and left untouched. A file of
// zeros alone within reach is what a cut leaves of a first run: it is cut to nothing and
// recorded to.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace drive {

// 64 KiB of whole records (1724): more than a file system's block or cluster and more than the
// seconds between two syncs hold.
inline constexpr std::int64_t kRepairReach = 65536 / 38 * 38;

// A record's time-index entry, as far as the repair needs it.
enum class EntryState : std::uint8_t {
  kNoIndex,  // no index beside the log: nothing says the record was torn
  kMissing,  // beyond the index's end: the record was written, its entry not yet
  kUnknown,  // all zeros: time unknown, filled in by a start, or its bytes never reached the disk
  kWritten,  // datrak stamped it after writing the record whole, in run `run`
};
struct EntryRead {
  EntryState state = EntryState::kNoIndex;
  std::uint32_t run = 0;  // with kWritten
};

// How the last run of datrak beside the log ended, as its link-state file says.
struct LastRun {
  bool known = false;  // a state file was read
  bool ended = false;  // it ended: its records were synced, none can be torn
  std::uint32_t run = 0;
  // The log's whole records when the run began (its own follow them); unknown in a file of an
  // older datrak.
  std::optional<std::uint64_t> records_before;
};

// True when record `record` (1-based) was being written when the power went: `last` never
// ended, wrote the record, and `entry` is not another run's.
bool written_when_cut(const EntryRead& entry, std::uint64_t record, const LastRun& last);

struct EndRepair {
  bool no_log = false;             // refuse the file, change nothing
  std::uint64_t zero_records = 0;  // whole records of zeros at the end
  bool torn = false;               // the last reply was torn by a cut
  std::uint64_t cut_bytes = 0;     // bytes cut from the end: all of the above and the tail
};

// `end`: the file's last bytes, from `from` (a multiple of 38, at most kRepairReach before the
// last whole record; 0 when the file is that short) to its end. `being_written(k)`: record k
// (1-based) was the one being written when the power went (written_when_cut).
EndRepair plan_end_repair(std::span<const std::uint8_t> end, std::int64_t from,
                          const std::function<bool(std::uint64_t record)>& being_written);

}  // namespace drive
