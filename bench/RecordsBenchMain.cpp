// records_bench: the unit records on a line's shared store, against a
// PostgreSQL server the benchmark starts itself; one table with the targets
// checked, exit status 1 when one is missed.
#include "bench/ResultTable.h"
#include "bench/SharedStoreBench.h"

#include <QApplication>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 1) {
    std::fprintf(stderr, "usage: records_bench\n");
    return 2;
  }
  try {
    bench::ResultTable table;
    {
      bench::SharedStoreBench benchmark;
      benchmark.Run(table);
    }
    table.Print(stdout);
    const int failures = table.Failures();
    std::printf("%s\n", failures == 0 ? "all targets PASS" : "some targets FAIL");
    return failures == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "records_bench: %s\n", e.what());
    return 1;
  }
}
