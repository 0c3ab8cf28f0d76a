// station_bench: the station's throughput and responsiveness against the
// bare pipes of this machine, as one table with the targets checked.
//   station_bench          the full run; exit status 1 when a target is missed
//   station_bench --smoke  every mode once on a small file, checking the bytes only
#include "bench/Benchmark.h"
#include "bench/ResultTable.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <exception>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const bool smoke = argc == 2 && std::strcmp(argv[1], "--smoke") == 0;
  if (argc > 2 || (argc == 2 && !smoke)) {
    std::fprintf(stderr, "usage: station_bench [--smoke]\n");
    return 2;
  }
  try {
    bench::Benchmark benchmark;
    if (smoke) return benchmark.RunSmoke() ? 0 : 1;
    bench::ResultTable table;
    benchmark.RunFull(table);
    table.Print(stdout);
    const int failures = table.Failures();
    std::printf("%s\n", failures == 0 ? "all targets PASS" : "some targets FAIL");
    return failures == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "station_bench: %s\n", e.what());
    return 1;
  }
}
