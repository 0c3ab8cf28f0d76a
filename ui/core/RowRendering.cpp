/*
 * Turns a row's state into its two texts as plain strings, free of any toolkit. Each method is a
 * single switch on the state and keeps nothing between calls.
 */
#include "ui/core/RowRendering.h"

#include "engine/StationTexts.h"
#include "res/ResourceIds.h"
#include "res/StringTable.h"

#include <cstdio>

std::string RowRendering::KindTextOf(const UnitRowState& s) {
  switch (s.kindText) {
    case UnitRowState::KindText::Initial: return ".";
    case UnitRowState::KindText::Updating: return texts::UpdatingText(s.kind);
    case UnitRowState::KindText::Waiting: return texts::WAITING;
    case UnitRowState::KindText::Complete: return texts::COMPLETE;
    case UnitRowState::KindText::Failure: return s.failure;
  }
  return {};
}

std::string RowRendering::SizeTextOf(const UnitRowState& s) {
  switch (s.sizeText) {
    case UnitRowState::SizeText::Initial: return "/";
    case UnitRowState::SizeText::Progress: {
      char text[64];
      // snprintf stops at 63 characters and adds the final null, so a longer format result is cut
      // instead of overrunning the buffer.
      std::snprintf(text, sizeof text, res::LoadResString(res::IDS_PROGRESS_BYTES),
                    static_cast<unsigned long>(s.bytesSent), static_cast<unsigned long>(s.totalBytes));
      return text;
    }
    case UnitRowState::SizeText::Waiting: return texts::WAITING;
    case UnitRowState::SizeText::Complete: return texts::COMPLETE;
  }
  // A value that matches no case gives an empty text.
  return {};
}
