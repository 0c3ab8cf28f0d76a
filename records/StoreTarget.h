#pragma once
// What a station's --records or records= names: a file for the embedded
// SQLite store, or a line's shared PostgreSQL database by a libpq connection
// string (a URI, postgresql://... or postgres://..., or keyword=value pairs).
// A file whose name looks like keyword=value is given as ./NAME.
#include <string>
#include <vector>

namespace records {

class StoreTarget {
 public:
  enum class Kind { File, Postgres };

  // `option` (--records) when given, else records= in plenwick.conf, else
  // DefaultPath().
  static StoreTarget Choose(const std::string& option);
  static StoreTarget Of(const std::string& text);

  // plenwick/records.sqlite in the user's data folder (UserFolders.h); "" when
  // there is none.
  static std::string DefaultPath();
  // The spool of a shared store: spool= in plenwick.conf, else
  // plenwick/spool.sqlite in the user's data folder; "" when there is none.
  static std::string SpoolPath();
  // The name every record of this station carries: station= in plenwick.conf,
  // else the host name.
  static std::string StationName();

  // A connection string as messages show it: every password it holds
  // replaced by ***.
  static std::string Masked(const std::string& connection);
  // The passwords a connection string holds, so that messages from elsewhere
  // can be cleared of them.
  static std::vector<std::string> Passwords(const std::string& connection);
  // `message` with every one of `passwords` replaced by ***.
  static std::string Scrubbed(std::string message, const std::vector<std::string>& passwords);

  Kind kind = Kind::File;
  std::string text;
  // As messages name the store.
  std::string Name() const { return kind == Kind::File ? text : Masked(text); }
};

}  // namespace records
