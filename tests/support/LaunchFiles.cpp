#include "tests/support/LaunchFiles.h"

#include <string>

namespace testsupport {

LaunchRequest LaunchFiles(ScratchDir& scratch, const std::map<UpdateKind, std::vector<std::uint8_t>>& files) {
  LaunchRequest request;
  request.modelCode = 0;
  // Files of any size go out as the units take them; the cases about the
  // operator's consent replace this.
  request.sendUnsentBytes = [](const std::string&) { return true; };
  for (const auto& [kind, bytes] : files) {
    const int k = static_cast<int>(kind);
    request.ticked[k] = true;
    request.paths[k] = scratch.WriteFile(std::string("file-") + UpdateKindName(kind), bytes);
  }
  return request;
}

}  // namespace testsupport
