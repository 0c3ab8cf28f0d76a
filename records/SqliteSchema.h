#pragma once
// The station's SQLite files: the record store and the spool of a shared
// store. Both carry the station's application_id, one for each kind, and the
// schema version in user_version; the first store the station shipped had
// neither id nor a version above 1. A file is judged from its header before
// anything opens it for writing, so one that is not the station's is never
// changed.
#include <cstdint>
#include <string>

struct sqlite3;

namespace records {

enum class SqliteKind { Store, Spool };

class SqliteSchema {
 public:
  static constexpr std::uint32_t STORE_APPLICATION_ID = 0x504C5752;  // "PLWR"
  static constexpr std::uint32_t SPOOL_APPLICATION_ID = 0x504C5753;  // "PLWS"

  struct Verdict {
    bool ours = false;
    SqliteKind kind = SqliteKind::Store;
    int version = 0;     // the schema version the file holds
    std::string reason;  // why it is not the station's, when it is not
  };

  // What the file at `path` (a name SQLite takes) is: one of the station's
  // files of either kind and a version this build knows, or not.
  static Verdict Judge(const std::string& path, const std::string& utf8Name);

  // The schema of a new file of `kind`, made inside the caller's transaction.
  static bool Create(sqlite3* db, SqliteKind kind, std::string& error);
  // Brings a file of `kind` at schema version `from` to this build's, inside
  // the caller's transaction.
  static bool Migrate(sqlite3* db, SqliteKind kind, int from, std::string& error);

  // Why a file of a schema newer than this build's is refused.
  static std::string NewerReason(int version);

  // The URI (SQLITE_OPEN_URI) that opens the file `name` read as it is: no
  // log, no locks, nothing made beside it.
  static std::string ImmutableUri(std::string name);

  // The application_id and user_version as the connection sees them now.
  static bool ReadIds(sqlite3* db, std::uint32_t& applicationId, int& version, std::string& error);

  static std::uint32_t ApplicationId(SqliteKind kind) {
    return kind == SqliteKind::Store ? STORE_APPLICATION_ID : SPOOL_APPLICATION_ID;
  }
  static const char* KindName(SqliteKind kind) { return kind == SqliteKind::Store ? "record store" : "spool"; }
};

}  // namespace records
