/*
 * Turns a StoreTarget into an opened store, chosen by the target's kind and by whether
 * PLENWICK_SHARED_STORE is defined. The caller gets an object in every case, never null: a failed
 * open shows in the store itself, and a connection string that cannot be used gives a RefusedStore
 * carrying the reason.
 */
#include "records/StoreFactory.h"

#include "records/RefusedStore.h"
#include "records/SqliteStore.h"

#ifdef PLENWICK_SHARED_STORE
#include "records/PostgresStore.h"
#include "records/SpoolStore.h"
#endif

namespace records {

namespace {

#ifndef PLENWICK_SHARED_STORE
constexpr const char* NO_SHARED_STORE = "this build of the station has no shared store: give a file";
#endif

}  // namespace

// `notice` goes only to the SpoolStore, so a file target ignores it and a build without the shared
// store leaves it unused.
std::unique_ptr<RecordStore> StoreFactory::ForStation(const StoreTarget& target, [[maybe_unused]] Notice notice) {
  if (target.kind == StoreTarget::Kind::File) {
    auto store = std::make_unique<SqliteStore>();
    // The result is not checked here: the store is returned either way, and IsOpen and LastError
    // tell the caller.
    store->Open(target.text);
    return store;
  }
#ifdef PLENWICK_SHARED_STORE
  if (const std::string error = PostgresStore::ConnectionError(target.text); !error.empty())
    return std::make_unique<RefusedStore>(target.Name(), error);
  auto store = std::make_unique<SpoolStore>(target.text, StoreTarget::SpoolPath(), StoreTarget::StationName(),
                                            std::move(notice));
  store->Open();
  return store;
#else
  return std::make_unique<RefusedStore>(target.Name(), NO_SHARED_STORE);
#endif
}

std::unique_ptr<RecordHistory> StoreFactory::ForHistory(const StoreTarget& target) {
  if (target.kind == StoreTarget::Kind::File) {
    auto store = std::make_unique<SqliteStore>();
    store->OpenForReading(target.text);
    return store;
  }
#ifdef PLENWICK_SHARED_STORE
  if (const std::string error = PostgresStore::ConnectionError(target.text); !error.empty())
    return std::make_unique<RefusedStore>(target.Name(), error);
  // Unlike ForStation, this reads the shared database directly, with no spool in between.
  auto store = std::make_unique<PostgresStore>(target.text);
  store->Connect(false);
  return store;
#else
  return std::make_unique<RefusedStore>(target.Name(), NO_SHARED_STORE);
#endif
}

}  // namespace records
