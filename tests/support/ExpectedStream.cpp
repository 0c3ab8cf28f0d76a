/*
 * Rebuilds the byte stream a unit should receive: a reset probe, then a start command and the data
 * for each file. BuildStream does the work for both public functions, so the spans match the
 * stream by construction.
 */
#include "tests/support/ExpectedStream.h"

#include "engine/CommandPacket.h"

#include <algorithm>

namespace testsupport {

std::vector<std::uint8_t> ExpectedFileBytes(UpdateKind kind, const std::vector<std::uint8_t>& file) {
  if (kind == UpdateKind::FW) {
    // A short image is padded with zeros and a long one cut.
    std::vector<std::uint8_t> image(FW_IMAGE_SIZE, 0);
    std::copy_n(file.begin(), std::min<std::size_t>(file.size(), FW_IMAGE_SIZE), image.begin());
    return image;
  }
  // The integer division drops a partial last packet: two packets and one byte give two packets.
  return {file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / PACKET_SIZE * PACKET_SIZE)};
}

namespace {

void Append(std::vector<std::uint8_t>& out, const CommandPacket& p) {
  out.insert(out.end(), p.bytes, p.bytes + PACKET_SIZE);
}

// The stream, and where each file's blocks lie in it.
std::vector<std::uint8_t> BuildStream(bool resetMode, const std::map<UpdateKind, std::vector<std::uint8_t>>& files,
                                      std::map<UpdateKind, std::pair<std::size_t, std::size_t>>* spans) {
  std::vector<std::uint8_t> out;
  Append(out, MakeResetProbe());
  // In reset mode neither this command nor the boot load command below is expected.
  if (!resetMode) Append(out, MakeBootCommand());
  for (const auto& [kind, file] : files) {  // std::map walks the kinds in their sending order
    const std::vector<std::uint8_t> bytes = ExpectedFileBytes(kind, file);
    if (kind == UpdateKind::FW) {
      if (!resetMode) Append(out, MakeBootLoadCommand());
      static std::uint8_t image[FW_IMAGE_SIZE];
      // `bytes` is exactly FW_IMAGE_SIZE long here, so it overwrites whatever an earlier call left
      // in the static buffer.
      std::copy(bytes.begin(), bytes.end(), image);
      Append(out, MakeFirmwareStartCommand(image));
    } else {
      // Announces the file's full size, even when the data that follows is cut to whole packets.
      Append(out, MakeDataStartCommand(kind, static_cast<std::uint32_t>(file.size())));
    }
    // Taken after the start command and before the data, so out.size() is the offset of the first
    // data byte.
    if (spans != nullptr) (*spans)[kind] = {out.size(), out.size() + bytes.size()};
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> ExpectedStream(bool resetMode, const std::map<UpdateKind, std::vector<std::uint8_t>>& files) {
  return BuildStream(resetMode, files, nullptr);
}

std::map<UpdateKind, std::pair<std::size_t, std::size_t>> ExpectedFileSpans(
    bool resetMode, const std::map<UpdateKind, std::vector<std::uint8_t>>& files) {
  std::map<UpdateKind, std::pair<std::size_t, std::size_t>> spans;
  BuildStream(resetMode, files, &spans);
  return spans;
}

}  // namespace testsupport
