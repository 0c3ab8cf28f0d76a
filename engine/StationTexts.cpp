/*
 * Builds the operator texts that depend on a kind, a count or a path, from values the caller has
 * already worked out.
 */
#include "engine/StationTexts.h"

namespace texts {

const char* UpdatingText(UpdateKind kind) {
  // Indexed by the kind's numeric value, so the entries must stay in the order of UpdateKind.
  static constexpr const char* updating[UPDATE_KIND_COUNT] = {
      "Updating DB....", "Updating Voice....", "Updating Image....", "Updating Image....", "Updating FW...."};
  return updating[static_cast<int>(kind)];
}

// Slots count from 0 and labels from 1: slot 0 gives "No 1.".
std::string RowName(std::uint8_t slot) { return "No " + std::to_string(slot + 1) + "."; }

std::string OnlyFirstUnitsServed(int served, int connected) {
  return "Only the first " + std::to_string(served) + " of the " + std::to_string(connected) +
         " connected units are updated.";
}

// Noun and verb change together: 1 gives "1 connected unit sits", 3 gives "3 connected units sit".
std::string UnitsNotInRows(int count) {
  return std::to_string(count) + (count == 1 ? " connected unit sits" : " connected units sit") +
         " in a socket that rows= does not name and is not updated.";
}

std::string FileTooLarge(UpdateKind kind) {
  return std::string("Error : The ") + UpdateKindName(kind) + " file is 4 GiB or larger and cannot be sent.";
}

// Both numbers come from the caller and are not checked against each other here. A 130-byte data
// file fills two 64-byte blocks, so it is told with size 130 and unsent 2.
std::string UnsentBytes(UpdateKind kind, const std::string& path, std::uint64_t size, std::uint64_t unsent) {
  const bool fw = kind == UpdateKind::FW;
  return std::string("The ") + UpdateKindName(kind) + " file " + path + " is " + std::to_string(size) +
         " bytes long: its last " + std::to_string(unsent) + " bytes will not reach the units, which take " +
         (fw ? "a 65,536-byte image." : "whole 64-byte blocks.");
}

std::string RecordsWaiting(const std::string& store, const std::string& cause, const std::string& spool) {
  return "Unit records are waiting for the shared store " + store + " (" + cause + "). They are kept in " + spool +
         " and sent when it answers; batches go on.";
}

std::string RecordsThrough(const std::string& store) {
  return "Every waiting unit record has reached the shared store " + store + ".";
}

}  // namespace texts
