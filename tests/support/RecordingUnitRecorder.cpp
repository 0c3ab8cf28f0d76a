/*
 * Keeps one list of ended files per slot under a mutex and checks it against the bytes a unit
 * received. BatchStarting empties the lists, FileEnded appends to them, and UntruthsAbout pairs
 * entries with received files by position, so both must be in the same order.
 */
#include "tests/support/RecordingUnitRecorder.h"

#include "engine/ContentDigest.h"
#include "engine/StationTexts.h"

namespace testsupport {

std::string RecordingUnitRecorder::BatchStarting(const Batch&) {
  std::lock_guard lock(mutex_);
  for (std::vector<File>& files : files_) files.clear();
  return {};
}

bool RecordingUnitRecorder::FileEnded(std::uint8_t slot, UpdateKind kind, const SentFile& sent, const char* result) {
  std::lock_guard lock(mutex_);
  files_[slot].push_back({kind, sent.blocksTaken, sent.bytesTaken, sent.sha256, sent.fileSha256, result});
  return true;
}

std::vector<RecordingUnitRecorder::File> RecordingUnitRecorder::FilesOf(std::uint8_t slot) const {
  std::lock_guard lock(mutex_);
  return files_[slot];
}

std::vector<std::string> RecordingUnitRecorder::UntruthsAbout(
    std::uint8_t slot, const std::vector<std::vector<std::uint8_t>>& took) const {
  std::vector<std::string> untrue;
  // FilesOf takes the mutex itself and returns a copy. Locking here as well would lock a
  // non-recursive mutex twice.
  const std::vector<File> files = FilesOf(slot);
  for (std::size_t f = 0; f < files.size(); ++f) {
    const File& file = files[f];
    const std::string what = std::string(UpdateKindName(file.kind)) + " (" + file.result + "): ";
    // A file whose start command never reached the unit left it nothing.
    const std::vector<std::uint8_t> none;
    const std::vector<std::uint8_t>& bytes = f < took.size() ? took[f] : none;
    const std::uint64_t blocks = bytes.size() / 64;
    // Only claiming too much counts as untrue. With 130 bytes received, 130 / 64 gives 2 whole
    // blocks, so a claim of 3 is reported and a claim of 1 passes.
    if (file.blocksTaken > blocks)
      untrue.push_back(what + "claims " + std::to_string(file.blocksTaken) + " blocks, the unit took " +
                       std::to_string(blocks));
    // Widened to 64 bits before multiplying, since a 32-bit product would wrap from 67,108,864
    // blocks on.
    if (file.bytesTaken != std::uint64_t{file.blocksTaken} * 64)
      untrue.push_back(what + std::to_string(file.bytesTaken) + " bytes for " + std::to_string(file.blocksTaken) +
                       " blocks");
    // An empty digest claims nothing and is skipped here.
    if (!file.sha256.empty() && file.sha256 != ContentDigest::Sha256Hex(bytes.data(), bytes.size()))
      untrue.push_back(what + "names a SHA-256 that is not of the bytes the unit took");
    if (file.result == texts::COMPLETE && file.sha256.empty()) untrue.push_back(what + "Complete without a SHA-256");
  }
  return untrue;
}

}  // namespace testsupport
