/*
 * Starts a child process with its output redirected to files, and keeps its process handle and id
 * for the later calls. Both stay unset when an output file cannot be opened or the process does
 * not start, so Started must hold before Terminate or Interrupt. Wait polls the handle, and the
 * destructor uses it to decide whether the child must be ended before the handle is closed.
 */
#include "tests/support/windows/ChildProgram.h"

#include <windows.h>

#include <fstream>
#include <iterator>

namespace testsupport {
namespace {

::HANDLE OutputFile(const std::string& path) {
  // TRUE makes the handle inheritable; without it the child could not use the handles named in its
  // startup data.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Sharing lets a test open the file while the child still holds it for writing.
  return ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ChildProgram::ChildProgram(const std::vector<std::string>& argv, const std::string& outFile,
                           const std::string& errFile) {
  // The tests' arguments hold no quotes, so quoting each is the whole rule.
  std::string line;
  // {"a.exe", "x y"} becomes "a.exe" "x y", so a space inside an argument does not split it.
  for (const std::string& arg : argv) line += (line.empty() ? "\"" : " \"") + arg + "\"";
  const ::HANDLE out = OutputFile(outFile);
  const ::HANDLE err = OutputFile(errFile);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  if (out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
      ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                       &info)) {
    ::CloseHandle(info.hThread);
    process_ = info.hProcess;
    id_ = info.dwProcessId;
  }
  // The child has inherited its own copies, so these are closed whether or not it started.
  if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
  if (err != INVALID_HANDLE_VALUE) ::CloseHandle(err);
}

ChildProgram::~ChildProgram() {
  if (process_ == nullptr) return;
  if (Wait(0) < 0) Terminate();
  ::CloseHandle(process_);
}

long ChildProgram::Wait(int timeoutMs) {
  if (process_ == nullptr || ::WaitForSingleObject(process_, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  return static_cast<long>(code);
}

void ChildProgram::Terminate() {
  ::TerminateProcess(process_, 9);
  ::WaitForSingleObject(process_, INFINITE);
}

bool ChildProgram::Interrupt() {
  ::FreeConsole();
  // A process can be attached to one console only, which is why its own is freed first.
  if (!::AttachConsole(id_)) return false;
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  // Group 0 means every process on the console, this one included, hence the handler call before
  // it.
  const bool sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
  ::FreeConsole();
  return sent;
}

std::string ReadProgramOutput(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string out;
  // "a\r\nb" gives "a\nb"; a CR with no LF after it is kept.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

std::string WindowsPath(const std::string& linuxPath) {
  std::string path = "Z:" + linuxPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

}  // namespace testsupport
