#pragma once
// A private folder for one test (device roots, data files), removed with
// everything in it when the test ends.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path of `name` inside the folder.
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Writes `bytes` to `name` and returns its path.
  std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

 private:
  std::string path_;
};

// Writes `bytes` over the file at `path` from its start, in place, as a tool
// that writes a new image over the old one does: the same file, never
// shortened (unlike `cp`, it does not empty it first). False when it cannot.
bool OverwriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// The whole text of a file; "" when it cannot be read.
std::string ReadText(const std::string& path);
// The whole of a file's bytes; none when it cannot be read.
std::vector<std::uint8_t> ReadBytes(const std::string& path);

// The name of this machine, as the station records it.
std::string HostName();

// `size` bytes of a repeatable pattern that differs from block to block, so a
// lost, doubled or misplaced block shows.
std::vector<std::uint8_t> PatternBytes(std::size_t size, std::uint8_t seed);

}  // namespace testsupport
