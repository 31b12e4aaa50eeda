#include "process/standard_streams.h"
#include "viewer/dtcview.h"

int main(int argc, char** argv) {
  process::open_standard_streams();  // before anything else takes descriptor 0, 1 or 2
  return viewer::run_dtcview(argc, argv);
}
