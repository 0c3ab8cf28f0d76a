#include "tests/records/SyncCountingVfs.h"

#include <cstddef>
#include <mutex>

namespace recordstest {

namespace {
std::mutex openMutex;
}

// Our handle first, the real file's handle right after it in the same block.
struct SyncCountingVfs::File {
  sqlite3_file base;
  SyncCountingVfs* owner;
  int slot;
  sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

SyncCountingVfs::File* SyncCountingVfs::Ours(sqlite3_file* file) { return reinterpret_cast<File*>(file); }

SyncCountingVfs::SyncCountingVfs() : real_(sqlite3_vfs_find(nullptr)) {
  vfs_ = *real_;
  vfs_.zName = "sync-counting";
  vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
  vfs_.pAppData = this;
  vfs_.xOpen = &SyncCountingVfs::Open;
  sqlite3_vfs_register(&vfs_, 1);
}

SyncCountingVfs::~SyncCountingVfs() {
  sqlite3_vfs_unregister(&vfs_);
  sqlite3_vfs_register(real_, 1);
}

int SyncCountingVfs::SyncsOf(const std::string& suffix) const {
  int total = 0;
  for (int i = 0; i < fileCount_.load(); ++i) {
    const std::string& name = names_[i];
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      total += syncs_[i].load();
  }
  return total;
}

int SyncCountingVfs::Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  auto* self = static_cast<SyncCountingVfs*>(vfs->pAppData);
  File* ours = Ours(file);
  ours->base.pMethods = nullptr;
  const int rc = self->real_->xOpen(self->real_, name, ours->Real(), flags, outFlags);
  if (rc != SQLITE_OK || ours->Real()->pMethods == nullptr) return rc;
  std::lock_guard lock(openMutex);
  if (self->realMethods_ == nullptr) {
    // Every method but the sync goes straight to the real file.
    self->realMethods_ = ours->Real()->pMethods;
    self->methods_ = *self->realMethods_;
    self->methods_.xClose = [](sqlite3_file* f) { return Ours(f)->Real()->pMethods->xClose(Ours(f)->Real()); };
    self->methods_.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
      return Ours(f)->Real()->pMethods->xRead(Ours(f)->Real(), b, n, o);
    };
    self->methods_.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
      return Ours(f)->Real()->pMethods->xWrite(Ours(f)->Real(), b, n, o);
    };
    self->methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
      return Ours(f)->Real()->pMethods->xTruncate(Ours(f)->Real(), size);
    };
    self->methods_.xSync = &SyncCountingVfs::Sync;
    self->methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
      return Ours(f)->Real()->pMethods->xFileSize(Ours(f)->Real(), size);
    };
    self->methods_.xLock = [](sqlite3_file* f, int l) { return Ours(f)->Real()->pMethods->xLock(Ours(f)->Real(), l); };
    self->methods_.xUnlock = [](sqlite3_file* f, int l) {
      return Ours(f)->Real()->pMethods->xUnlock(Ours(f)->Real(), l);
    };
    self->methods_.xCheckReservedLock = [](sqlite3_file* f, int* out) {
      return Ours(f)->Real()->pMethods->xCheckReservedLock(Ours(f)->Real(), out);
    };
    self->methods_.xFileControl = [](sqlite3_file* f, int op, void* arg) {
      return Ours(f)->Real()->pMethods->xFileControl(Ours(f)->Real(), op, arg);
    };
    self->methods_.xSectorSize = [](sqlite3_file* f) {
      return Ours(f)->Real()->pMethods->xSectorSize(Ours(f)->Real());
    };
    self->methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
      return Ours(f)->Real()->pMethods->xDeviceCharacteristics(Ours(f)->Real());
    };
    self->methods_.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
      return Ours(f)->Real()->pMethods->xShmMap(Ours(f)->Real(), page, size, extend, out);
    };
    self->methods_.xShmLock = [](sqlite3_file* f, int offset, int n, int lockFlags) {
      return Ours(f)->Real()->pMethods->xShmLock(Ours(f)->Real(), offset, n, lockFlags);
    };
    self->methods_.xShmBarrier = [](sqlite3_file* f) { Ours(f)->Real()->pMethods->xShmBarrier(Ours(f)->Real()); };
    self->methods_.xShmUnmap = [](sqlite3_file* f, int deleteFlag) {
      return Ours(f)->Real()->pMethods->xShmUnmap(Ours(f)->Real(), deleteFlag);
    };
    self->methods_.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** out) {
      return Ours(f)->Real()->pMethods->xFetch(Ours(f)->Real(), o, n, out);
    };
    self->methods_.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
      return Ours(f)->Real()->pMethods->xUnfetch(Ours(f)->Real(), o, p);
    };
  }
  const std::string fileName = name != nullptr ? name : "";
  int slot = -1;
  const int count = self->fileCount_.load();
  for (int i = 0; i < count && slot < 0; ++i)
    if (self->names_[i] == fileName) slot = i;
  if (slot < 0 && count < MAX_FILES) {
    slot = count;
    self->names_[slot] = fileName;
    self->fileCount_.store(count + 1);
  }
  ours->owner = self;
  ours->slot = slot;
  ours->base.pMethods = &self->methods_;
  return rc;
}

int SyncCountingVfs::Sync(sqlite3_file* file, int flags) {
  File* ours = Ours(file);
  if (ours->slot >= 0) ++ours->owner->syncs_[ours->slot];
  return ours->Real()->pMethods->xSync(ours->Real(), flags);
}

}  // namespace recordstest
