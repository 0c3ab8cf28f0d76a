// station_usb_bench: the USB rows of the benchmark, run under umockdev's
// preload library (scripts/bench does it). Exit status 1 when a target is missed.
#include "bench/ResultTable.h"
#include "bench/UsbBenchmark.h"

#include <cstdio>
#include <exception>

int main() {
  try {
    bench::UsbBenchmark benchmark;
    bench::ResultTable table;
    benchmark.Run(table);
    table.Print(stdout);
    const int failures = table.Failures();
    std::printf("%s\n", failures == 0 ? "all USB targets PASS" : "some USB targets FAIL");
    return failures == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "station_usb_bench: %s\n", e.what());
    return 1;
  }
}
