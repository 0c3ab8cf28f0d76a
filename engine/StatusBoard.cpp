/*
 * Keeps the latest state of each row behind that row's own lock, so workers on different rows do
 * not hold each other up. Each report passes a small change to Update, which applies it and raises
 * the row's version. A reader can compare Version with the version in its last Snapshot and copy
 * the row again only when they differ.
 */
#include "engine/StatusBoard.h"

#include <cstdio>

template <typename Change>
void StatusBoard::Update(std::uint8_t slot, Change change) {
  Row& row = rows_[slot];
  std::lock_guard lock(row.mutex);
  change(row.state);
  // The lock keeps other writers out, so a relaxed load is enough to count up. The number also
  // goes into the state, so that a snapshot carries the version it belongs to.
  row.state.version = row.version.load(std::memory_order_relaxed) + 1;
  // Stored after the change; the release pairs with the acquire in Version.
  row.version.store(row.state.version, std::memory_order_release);
}

void StatusBoard::ResetRow(std::uint8_t slot) {
  Update(slot, [](UnitRowState& s) {
    s.kindText = UnitRowState::KindText::Initial;
    s.sizeText = UnitRowState::SizeText::Initial;
    s.position = 0;
    s.positionSet = true;
  });
}

void StatusBoard::ShowUpdateKind(std::uint8_t slot, UpdateKind kind) {
  Update(slot, [kind](UnitRowState& s) {
    s.kindText = UnitRowState::KindText::Updating;
    s.kind = kind;
  });
}

void StatusBoard::BeginProgress(std::uint8_t slot) {
  // The bar's range is 0..100 for its whole life; the report only counts as a change.
  Update(slot, [](UnitRowState&) {});
}

void StatusBoard::ShowProgress(std::uint8_t slot, std::uint32_t percent, std::uint32_t bytesSent,
                               std::uint32_t totalBytes) {
  Update(slot, [=](UnitRowState& s) {
    s.sizeText = UnitRowState::SizeText::Progress;
    s.bytesSent = bytesSent;
    s.totalBytes = totalBytes;
    s.position = percent;
    s.positionSet = true;
  });
}

void StatusBoard::ShowWaiting(std::uint8_t slot) {
  Update(slot, [](UnitRowState& s) {
    s.sizeText = UnitRowState::SizeText::Waiting;
    s.kindText = UnitRowState::KindText::Waiting;
  });
}

void StatusBoard::ShowComplete(std::uint8_t slot) {
  Update(slot, [](UnitRowState& s) {
    s.sizeText = UnitRowState::SizeText::Complete;
    s.kindText = UnitRowState::KindText::Complete;
  });
}

void StatusBoard::ShowFailure(std::uint8_t slot, const char* text) {
  Update(slot, [text](UnitRowState& s) {
    s.kindText = UnitRowState::KindText::Failure;
    // Copies the text into the row, so the caller's pointer need not outlive the call; a text
    // longer than the buffer is cut and still terminated.
    std::snprintf(s.failure, sizeof s.failure, "%s", text);
  });
}

UnitRowState StatusBoard::Snapshot(std::uint8_t slot) const {
  const Row& row = rows_[slot];
  // Copying under the lock keeps the fields of two reports from mixing in one snapshot.
  std::lock_guard lock(row.mutex);
  return row.state;
}
