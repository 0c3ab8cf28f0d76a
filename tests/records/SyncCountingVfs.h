#pragma once
// SQLite's own file layer with every sync counted per file: made the default
// while it lives, so a store opened meanwhile writes through it. A commit
// that is durable when it returns has synced its log by then.
#include <sqlite3.h>

#include <atomic>
#include <string>

namespace recordstest {

class SyncCountingVfs {
 public:
  SyncCountingVfs();
  ~SyncCountingVfs();
  SyncCountingVfs(const SyncCountingVfs&) = delete;
  SyncCountingVfs& operator=(const SyncCountingVfs&) = delete;

  // Syncs so far of the files whose names end in `suffix` ("-wal": the write-ahead logs).
  int SyncsOf(const std::string& suffix) const;

 private:
  struct File;
  static File* Ours(sqlite3_file* file);
  static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags);
  static int Sync(sqlite3_file* file, int flags);

  static constexpr int MAX_FILES = 64;
  sqlite3_vfs vfs_{};
  sqlite3_vfs* real_ = nullptr;
  sqlite3_io_methods methods_{};
  const sqlite3_io_methods* realMethods_ = nullptr;
  // The names of the files opened so far and their syncs; a name keeps its slot.
  std::string names_[MAX_FILES];
  std::atomic<int> syncs_[MAX_FILES] = {};
  std::atomic<int> fileCount_{0};
};

}  // namespace recordstest
