#include <csignal>

#include "process/standard_streams.h"
#include "viewer/dtcview.h"

int main(int argc, char** argv) {
  process::open_standard_streams();  // before anything else takes descriptor 0, 1 or 2
  // A file-size limit (ulimit -f) must end in a failed write that we report, not a killed program.
  std::signal(SIGXFSZ, SIG_IGN);
  return viewer::run_dtcview(argc, argv);
}
