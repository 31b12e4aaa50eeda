#include <gtest/gtest.h>
#include "tools/dtcdump/dump.h"
#include "tools/dtcdump/tests/log_fixture.h"
#include <iostream>
int main(int argc, char**argv){ (void)argc;
  dtcdump::DumpOptions o;
  std::string a = argv[1];
  if (a=="csv") o.format=dtcdump::Format::csv;
  if (a=="json") o.format=dtcdump::Format::json;
  if (a=="sum") o.summary=true;
  if (a=="sumj") {o.summary=true;o.format=dtcdump::Format::json;}
  if (a=="chg") o.changes=true;
  dtcdump::Dump d(o, "sample.dat");
  auto log = dtcdump::fixture::sample_log();
  d.feed(log); d.finish(); std::cout << d.output();
}
