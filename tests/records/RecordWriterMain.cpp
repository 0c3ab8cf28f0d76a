// A station in a batch, as far as its records go: opens the store, begins a
// batch of two units, sends one file to the first, then says "ready" on
// standard output and waits to be killed.
#include "records/RecordStore.h"

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  records::RecordStore store;
  if (!store.Open(argv[1])) {
    std::fprintf(stderr, "%s\n", store.LastError().c_str());
    return 1;
  }
  const std::int64_t batch = store.BeginBatch("KT-B2");
  const std::int64_t first = store.BeginUnit(batch, "No 1.", "/units/unit-00", "");
  const std::int64_t second = store.BeginUnit(batch, "No 2.", "/units/unit-01", "");
  records::FileEntry db;
  db.kind = "DB";
  db.path = "/data/db.tbn";
  db.size = 128;
  db.sha256 = "ab";
  db.blocksSent = db.blocksAnnounced = 2;
  db.result = "Complete";
  if (batch == 0 || first == 0 || second == 0 || !store.AddFile(first, db)) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
