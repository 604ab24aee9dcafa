#pragma once
// How every bench program that is not a Google Benchmark one reports a figure: one line of JSON
// on standard output, {"name": value}, written and flushed at once, so that a run that fails
// while tearing down keeps what it measured. scripts/bench_table.py reads a program's lines as
// one object of figures, name -> number (a name given twice keeps its last value). A value that
// is not a number (NaN, infinity) is written as null, which the table refuses by name.
#include <cmath>
#include <cstdio>
#include <string>

namespace bench {

inline void result(const std::string& name, double value) {
  if (std::isfinite(value))
    std::printf("{\"%s\": %.10g}\n", name.c_str(), value);
  else
    std::printf("{\"%s\": null}\n", name.c_str());
  std::fflush(stdout);
}

}  // namespace bench
