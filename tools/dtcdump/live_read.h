#pragma once
// dtcdump --live: one report straight from the controller, for a job card or a script.
//
// The device is $ALDL_PORT (or /dev/ttyS0), locked and opened as every program opens it, so a
// running datrak is never disturbed: the read is refused and the holder named. The program's own
// terminal named as the port is refused as by the other programs. It polls as
// aldlprobe probes (the same line code, probe/probe_line.h), up to kLiveTries times,
// until one reply is sound (the echo, then 38 bytes with the right header and checksum); that
// reply is printed in the chosen format with the wall-clock time it came, and the exit status
// is 0. Without a sound reply, the last poll's fault is named as aldlprobe names it, on
// standard error, and the exit status is 1 (also when the device cannot be opened). Mode 9
// gives the line back to the controller's normal traffic on every way out.

#include "tools/dtcdump/dump_options.h"

namespace dtcdump {

inline constexpr int kLiveTries = 5;
inline constexpr int kLivePauseMs = 100;  // between two tries

// The whole --live run; returns the exit status.
int run_live(const DumpOptions& options);

}  // namespace dtcdump
