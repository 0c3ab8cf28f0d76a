#pragma once
// A private temporary folder for the benchmark's device root and data files,
// removed with everything in it when the benchmark ends.
#include <string>

namespace bench {

class ScratchFolder {
 public:
  // Throws std::runtime_error when the folder cannot be made.
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace bench
