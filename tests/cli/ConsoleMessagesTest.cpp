// The operator's messages on standard error while eight workers tell theirs
// and the session its own, all at once: every message comes out whole, each
// line as it was written, none torn by another.
#include "cli/ConsoleMessages.h"
#include "engine/StationTexts.h"
#include "engine/UnitSlots.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace {

// A terminal that takes one character at a time and lets another thread run
// after each: a message written in several pieces would be torn by any other
// writer. Its text is plain memory, so ThreadSanitizer sees two writers at once.
class SlowTerminal final : public std::streambuf {
 public:
  std::string Text() const { return std::string(text_, size_); }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    // Bounded, so racing writers tear the text without running off its end.
    if (size_ < sizeof text_) text_[size_++] = traits_type::to_char_type(c);
    std::this_thread::yield();
    return c;
  }

 private:
  char text_[1 << 16] = {};
  std::size_t size_ = 0;
};

constexpr int MESSAGES_PER_WRITER = 40;
constexpr const char* SESSION_TEXT = "Interrupted: ending after the running batch.\nSecond line of the same message.\n";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ConsoleMessagesTest, WorkersAndTheSessionPrintingAtOnceNeverTearALine) {
  SlowTerminal terminal;
  std::ostream err(&terminal);
  ConsoleMessages console(err, false);
  std::vector<std::thread> writers;
  for (std::uint8_t slot = 0; slot < UNIT_SLOTS; ++slot)
    writers.emplace_back([&console, slot] {
      for (int i = 0; i < MESSAGES_PER_WRITER; ++i) console.ShowMessage(slot, texts::DATA_TX_FAIL);
    });
  writers.emplace_back([&console] {
    for (int i = 0; i < MESSAGES_PER_WRITER; ++i) console.Print(SESSION_TEXT);
  });
  for (std::thread& t : writers) t.join();

  std::map<std::string, int> expected;
  for (std::uint8_t slot = 0; slot < UNIT_SLOTS; ++slot)
    expected["plenwick-batch: " + texts::RowName(slot) + ": " + texts::DATA_TX_FAIL] = MESSAGES_PER_WRITER;
  // A message's first line starts with the program's name.
  std::vector<std::string> sessionLines = Lines(SESSION_TEXT);
  sessionLines[0] = "plenwick-batch: " + sessionLines[0];
  for (const std::string& line : sessionLines) expected[line] = MESSAGES_PER_WRITER;

  const std::string text = terminal.Text();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::vector<std::string> lines = Lines(text);
  std::map<std::string, int> seen;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_TRUE(expected.count(lines[i])) << "torn line " << i << ": " << lines[i];
    ++seen[lines[i]];
    // A message of two lines keeps them together.
    if (lines[i] == sessionLines[0]) {
      ASSERT_LT(i + 1, lines.size());
      EXPECT_EQ(lines[i + 1], sessionLines[1]) << "line " << i + 1;
    }
  }
  EXPECT_EQ(seen, expected);
}

}  // namespace
