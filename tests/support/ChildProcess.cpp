/*
 * Starts a program with fork and execv, its output on two pipes, and tracks it until it is reaped.
 * pid_ is positive only while there is a child to reap, and a closed descriptor is held as -1; the
 * other methods rely on both.
 */
#include "tests/support/ChildProcess.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace testsupport {

UserIds UnprivilegedUser() {
  if (::geteuid() != 0) return {::geteuid(), ::getegid()};
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) throw std::runtime_error("no user nobody");
  return {nobody->pw_uid, nobody->pw_gid};
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           bool unprivileged) {
  // Looked up before the fork, so a missing user throws in the test and not in the child.
  const UserIds user = unprivileged ? UnprivilegedUser() : UserIds{::geteuid(), ::getegid()};
  const bool drop = unprivileged && ::geteuid() == 0;
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // A read end left open here would keep the child from ever seeing a broken pipe.
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    // As a shell starts it: a broken pipe ends the program unless it says
    // otherwise, whatever the test's process (or a library in it) ignores.
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    // The user id goes last: once it is given up, the process may no longer change its groups.
    if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)) ::_exit(126);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  fds_[OUT] = out[0];
  fds_[ERR] = err[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) KillAndWait(SIGKILL);
  for (int fd : fds_)
    if (fd >= 0) ::close(fd);
}

std::string ChildProcess::ReadLine(Stream stream) {
  // Reads byte by byte so that nothing after the line feed is taken from the next read.
  std::string line;
  char c;
  while (::read(fds_[stream], &c, 1) == 1 && c != '\n') line += c;
  return line;
}

std::string ChildProcess::ReadAll(Stream stream) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds_[stream], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

void ChildProcess::Close(Stream stream) {
  if (fds_[stream] >= 0) ::close(fds_[stream]);
  // Keeps the destructor from closing a number that has since been reused.
  fds_[stream] = -1;
}

void ChildProcess::Signal(int signal) {
  // The guard matters: kill with pid -1 would signal every process the test may reach.
  if (pid_ > 0) ::kill(pid_, signal);
}

int ChildProcess::Wait() {
  if (pid_ <= 0) return status_;
  ::waitpid(pid_, &status_, 0);
  // A reaped pid can be reused, so later calls return the stored status instead.
  pid_ = -1;
  return status_;
}

int ChildProcess::KillAndWait(int signal) {
  Signal(signal);
  return Wait();
}

}  // namespace testsupport
