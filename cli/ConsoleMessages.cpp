/*
 * Writes operator messages to the error stream whole, one at a time; notes take the same path
 * unless quiet.
 */
#include "cli/ConsoleMessages.h"

#include "engine/StationTexts.h"

void ConsoleMessages::ShowMessage(std::uint8_t slot, const char* text) { Print(texts::RowName(slot) + ": " + text); }

void ConsoleMessages::Print(const std::string& text) {
  // Held through the flush, so messages from several threads cannot interleave.
  std::lock_guard lock(mutex_);
  err_ << PREFIX << text;
  if (text.empty() || text.back() != '\n') err_ << '\n';
  err_.flush();
}

void ConsoleMessages::Note(const std::string& text) {
  if (!quiet_) Print(text);
}
