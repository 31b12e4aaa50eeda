#include "viewer/dtcview.h"

int main(int argc, char** argv) {
  return viewer::run_dtcview(argc, argv);
}
