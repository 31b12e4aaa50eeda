#pragma once
// Standard input, output and error as every program expects them: open.
//
// A program started with one of descriptors 0 to 2 closed (`datrak <&- >&- 2>&-`, or a careless
// parent) would hand that number to the next file it opens: the signal pipe, the serial device,
// the log. A diagnostic meant for standard error would then be written into the log. Each main
// calls this first, before it opens anything, so every closed one of the three is /dev/null.

namespace process {

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed. If even that fails the
// program cannot run safely: it ends at once with exit code 1 (nothing can be said).
void open_standard_streams();

}  // namespace process
