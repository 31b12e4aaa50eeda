#pragma once
// dtcview as a whole: builds the program's parts (terminal console, serial link, replay
// source, fault texts), runs the viewer and ends the program. main() only calls this.

namespace viewer {

// Never returns normally: ends the program through its exit work with the exit code.
// --help and --version as the first argument print to standard output and exit 0 without
// touching the terminal or the port.
int run_dtcview(int argc, char** argv);

}  // namespace viewer
