#include "tests/support/PostgresServer.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDir.h"

#include <libpq-fe.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace testsupport {

namespace {

std::string Bin(const char* program) { return std::string(PLENWICK_POSTGRES_BIN) + "/" + program; }

// Runs a program as the server's user to its end; throws with what it said when it fails.
void RunToEnd(const std::vector<std::string>& argv) {
  ChildProcess child(argv, {"LC_ALL=C"}, true);
  const std::string out = child.ReadAll(ChildProcess::OUT);
  const std::string err = child.ReadAll(ChildProcess::ERR);
  const int status = child.Wait();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed: " + out + err);
}

// initdb is most of a server's start, and every server of a test starts from
// the same empty cluster: the first server of a build tree makes it once,
// under a lock that the tests' processes share, and each server copies it.
void CopyTemplateCluster(const std::string& data, const UserIds& user) {
  const std::string folder = PLENWICK_POSTGRES_TEMPLATE;
  const std::string cluster = folder + "/cluster";
  std::filesystem::create_directories(folder);
  if (::chown(folder.c_str(), user.uid, user.gid) != 0 || ::chmod(folder.c_str(), 0755) != 0)
    throw std::runtime_error("cannot give the server its template folder");
  const int lock = ::open((folder + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock the template cluster");
  try {
    if (!std::filesystem::exists(cluster)) {
      // Made aside and renamed whole, so that a run killed meanwhile leaves no half cluster to copy.
      const std::string made = folder + "/cluster.new";
      std::filesystem::remove_all(made);
      RunToEnd({Bin("initdb"), "-D", made, "-U", "postgres", "-A", "trust", "-E", "UTF8", "--no-locale", "-N"});
      std::filesystem::rename(made, cluster);
    }
    RunToEnd({"/bin/cp", "-a", cluster, data});
  } catch (...) {
    ::close(lock);
    throw;
  }
  ::close(lock);
}

}  // namespace

PostgresServer::PostgresServer() {
  std::string pattern = (std::filesystem::temp_directory_path() / "plenwick-pg-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  data_ = folder_ + "/data";
  sockets_ = folder_;
  // The server's user owns its folder; the test, root or not, reaches the socket in it.
  const UserIds user = UnprivilegedUser();
  if (::chown(folder_.c_str(), user.uid, user.gid) != 0 || ::chmod(folder_.c_str(), 0755) != 0)
    throw std::runtime_error("cannot give the server its folder");
  CopyTemplateCluster(data_, user);
  // A password is asked of "refused" only; every other role comes in through the socket.
  std::ofstream(data_ + "/pg_hba.conf", std::ios::trunc) << "local all refused scram-sha-256\n"
                                                         << "local all all trust\n";
  Start();
  Sql("CREATE DATABASE records", "postgres");
  Sql(std::string("CREATE ROLE station LOGIN; CREATE ROLE maker LOGIN; GRANT CREATE ON DATABASE records TO maker;"
                  "SET password_encryption = 'scram-sha-256'; CREATE ROLE refused LOGIN PASSWORD '") +
          PASSWORD + "'",
      "postgres");
}

PostgresServer::~PostgresServer() {
  try {
    if (running_) Stop(true);
  } catch (const std::exception&) {
    // A server that will not stop leaves its folder; nothing else to do.
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void PostgresServer::PgCtl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {Bin("pg_ctl"), "-D", data_, "-l", folder_ + "/server.log"};
  argv.insert(argv.end(), args.begin(), args.end());
  try {
    RunToEnd(argv);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(e.what() + ReadText(folder_ + "/server.log"));
  }
}

void PostgresServer::Start() {
  // A Unix socket only; no fsync, which a server killed (not a machine
  // losing power) does not need to keep what it committed.
  PgCtl({"-w", "-o", "-k " + sockets_ + " -c listen_addresses= -c fsync=off", "start"});
  running_ = true;
}

void PostgresServer::Stop(bool immediate) {
  PgCtl({"-w", "-m", immediate ? "immediate" : "fast", "stop"});
  running_ = false;
}

std::string PostgresServer::Uri(const std::string& role, const std::string& password,
                                const std::string& database) const {
  return "postgresql://" + role + (password.empty() ? "" : ":" + password) + "@/" + database + "?host=" + sockets_;
}

std::vector<std::string> PostgresServer::Sql(const std::string& sql, const std::string& database,
                                             const std::string& role) const {
  const std::string connection = "host=" + sockets_ + " user=" + role + " dbname=" + database;
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(connection.c_str()), &PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK)
    throw std::runtime_error(std::string("cannot reach the test's server: ") + PQerrorMessage(conn.get()));
  std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn.get(), sql.c_str()), &PQclear);
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    throw std::runtime_error(sql + ": " + PQerrorMessage(conn.get()));
  std::vector<std::string> rows;
  for (int r = 0; r < PQntuples(result.get()); ++r) {
    std::string row;
    for (int c = 0; c < PQnfields(result.get()); ++c) {
      if (c != 0) row += '|';
      row += PQgetisnull(result.get(), r, c) ? "NULL" : PQgetvalue(result.get(), r, c);
    }
    rows.push_back(row);
  }
  return rows;
}

void PostgresServer::LoadSchema() const { Sql(ReadText(PLENWICK_SCHEMA_FILE)); }

void PostgresServer::GrantStation() const {
  Sql(ReadText(PLENWICK_ROLE_FILE));
  Sql("GRANT plenwick_station TO station");
}

}  // namespace testsupport
