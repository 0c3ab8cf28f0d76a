#include "tests/support/LaunchFiles.h"

#include <string>

namespace testsupport {

LaunchRequest LaunchFiles(ScratchDir& scratch, const std::map<UpdateKind, std::vector<std::uint8_t>>& files) {
  LaunchRequest request;
  request.modelCode = 0;
  for (const auto& [kind, bytes] : files) {
    const int k = static_cast<int>(kind);
    request.ticked[k] = true;
    request.paths[k] = scratch.WriteFile(std::string("file-") + UpdateKindName(kind), bytes);
  }
  return request;
}

}  // namespace testsupport
