#pragma once
// What a unit must receive from the station for a set of files, rebuilt from
// the files themselves, so a test can compare a unit's stream byte for byte.
#include "engine/UpdateKind.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace testsupport {

// The stream a unit must receive for the given files, in the station's order.
std::vector<std::uint8_t> ExpectedStream(bool resetMode, const std::map<UpdateKind, std::vector<std::uint8_t>>& files);
// Where each file's blocks lie in that stream: bytes [first, second).
std::map<UpdateKind, std::pair<std::size_t, std::size_t>> ExpectedFileSpans(
    bool resetMode, const std::map<UpdateKind, std::vector<std::uint8_t>>& files);
// The bytes a unit must record for one file: whole blocks only; FW as its 65,536-byte image.
std::vector<std::uint8_t> ExpectedFileBytes(UpdateKind kind, const std::vector<std::uint8_t>& file);

}  // namespace testsupport
