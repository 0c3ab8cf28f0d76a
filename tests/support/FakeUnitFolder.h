#pragma once
// Unit folders made by hand in a private device root, for tests of unit
// access that need no protocol: a folder with its two FIFOs held open the way
// a presenter holds them, optionally marked busy.
#include <cstddef>
#include <string>

namespace testsupport {

class FakeUnitFolder {
 public:
  // Creates <classFolder>/<name> with PIPE00 and PIPE01.
  FakeUnitFolder(const std::string& classFolder, const std::string& name, bool busy = false);
  ~FakeUnitFolder();
  FakeUnitFolder(const FakeUnitFolder&) = delete;
  FakeUnitFolder& operator=(const FakeUnitFolder&) = delete;

  const std::string& Path() const { return path_; }
  // Bytes written into its OUT pipe and not read.
  std::size_t BytesWaiting() const;
  // Takes the folder away and closes the pipe ends, as an unplug does.
  void Remove();

 private:
  std::string path_;
  int out_ = -1;
  int in_ = -1;
  int lock_ = -1;
};

}  // namespace testsupport
