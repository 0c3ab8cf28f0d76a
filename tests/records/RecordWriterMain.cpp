// A station in a batch, as far as its records go: opens the store, begins a
// batch of two units, sends one file to the first, then says "ready" on
// standard output and waits to be killed. Given a second file, it waits for
// that file to appear before it opens the store, so that many writers can be
// let go at one moment.
#include "records/SqliteStore.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  if (argc == 3)
    while (!std::filesystem::exists(argv[2])) std::this_thread::sleep_for(std::chrono::microseconds(50));
  records::SqliteStore store;
  if (!store.Open(argv[1])) {
    std::printf("%s\n", store.LastError().c_str());
    return 1;
  }
  const std::int64_t batch = store.BeginBatch("KT-B2");
  const std::int64_t first = store.BeginUnit(batch, "No 1.", "/units/unit-00", "");
  const std::int64_t second = store.BeginUnit(batch, "No 2.", "/units/unit-01", "");
  records::FileEntry db{"DB", "/data/db.tbn", 128, "ab", 2, 2, "Complete", "ffab", 128};
  if (batch == 0 || first == 0 || second == 0 || !store.AddFile(first, db)) {
    std::printf("%s\n", store.LastError().c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
