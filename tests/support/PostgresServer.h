#pragma once
// A real PostgreSQL server of the test's own: Debian's PostgreSQL 15, made
// with initdb in a folder of its own and run with pg_ctl, reached only
// through a Unix socket in that folder. Run as the unprivileged user when the
// test runs as root, as PostgreSQL requires. Its database "records" and its
// roles:
// - postgres: the superuser, for the test's own statements;
// - station: a login in the role plenwick_station once GrantStation has run
//   the shipped plenwick-station-role.sql: SELECT and INSERT on the
//   station's tables, nothing else;
// - maker: may also create schemas in "records";
// - refused: logs in only with the password "right-secret".
#include <string>
#include <vector>

namespace testsupport {

class PostgresServer {
 public:
  static constexpr const char* PASSWORD = "right-secret";

  // Makes the server's files; it does not run yet.
  PostgresServer();
  // Stops it (immediate) and removes its folder.
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // Both wait until pg_ctl says it is done; a failure fails the test.
  void Start();
  // `immediate`: the postmaster and every backend end at once, no checkpoint
  // and no goodbye to the clients, as in a crash.
  void Stop(bool immediate);

  // A connection URI for `role` on `database` through the socket; `password`
  // goes into the URI when given.
  std::string Uri(const std::string& role, const std::string& password = "",
                  const std::string& database = "records") const;
  const std::string& SocketFolder() const { return sockets_; }

  // Runs statements as `role` (the superuser unless told); the rows of the
  // last, their columns joined with "|". Throws with the server's words when
  // they fail.
  std::vector<std::string> Sql(const std::string& sql, const std::string& database = "records",
                               const std::string& role = "postgres") const;
  // The station's schema from its file, as the database's owner would load it.
  void LoadSchema() const;
  // The shipped role of the stations, and the login "station" in it.
  void GrantStation() const;

 private:
  void PgCtl(const std::vector<std::string>& args) const;

  std::string folder_;
  std::string data_;
  std::string sockets_;
  bool running_ = false;
};

}  // namespace testsupport
