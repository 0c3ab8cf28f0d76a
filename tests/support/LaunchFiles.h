#pragma once
// A launch of the given files: each written into the scratch folder, its kind
// ticked, model code 0, bytes the units will not take sent so.
#include "engine/DownloadStation.h"
#include "tests/support/ScratchDir.h"

#include <cstdint>
#include <map>
#include <vector>

namespace testsupport {

LaunchRequest LaunchFiles(ScratchDir& scratch, const std::map<UpdateKind, std::vector<std::uint8_t>>& files);

}  // namespace testsupport
