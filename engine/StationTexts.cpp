#include "engine/StationTexts.h"

namespace texts {

const char* UpdatingText(UpdateKind kind) {
  static constexpr const char* updating[UPDATE_KIND_COUNT] = {"Updating DB....", "Updating Voice....",
                                                              "Updating Image....", "Updating Image....",
                                                              "Updating FW...."};
  return updating[static_cast<int>(kind)];
}

std::string RowName(std::uint8_t slot) { return "No " + std::to_string(slot + 1) + "."; }

}  // namespace texts
