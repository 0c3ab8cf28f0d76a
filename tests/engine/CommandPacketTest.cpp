// Byte-exact command packets and the reset-mode reply test.
#include "engine/CommandPacket.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Builds each command with its Make function and compares all 64 bytes with an expectation spelled
// out by hand, so bytes that should be zero are checked as strictly as the ones that carry data.
// The firmware cases feed in a full-size image, because the command carries part of the image's
// end. The reply test works the other way round, placing single bytes in a reply to see which one
// counts.
std::vector<std::uint8_t> Bytes(const CommandPacket& p) { return {p.bytes, p.bytes + PACKET_SIZE}; }

// A 64-byte packet: the given header bytes, then zeros, with `body` placed at its offsets.
std::vector<std::uint8_t> Expected(std::initializer_list<int> header,
                                   std::vector<std::pair<int, std::uint8_t>> body = {}) {
  std::vector<std::uint8_t> p(PACKET_SIZE, 0);
  int i = 0;
  for (int b : header) p[i++] = static_cast<std::uint8_t>(b);
  for (auto [at, value] : body) p[at] = value;
  return p;
}

// Always the full image size and zeroed, so a shorter file is represented by filling only its
// start.
struct FwImage {
  std::uint8_t bytes[FW_IMAGE_SIZE] = {};
};

TEST(CommandPacketTest, EveryCommandIsByteExact) {
  FwImage small;  // a FW file of 1,000 bytes: nothing in the trailer range
  // The `| 1` keeps every byte non-zero, even where the index wraps at 256, so any of them copied
  // into the packet would show.
  for (int i = 0; i < 1000; ++i) small.bytes[i] = static_cast<std::uint8_t>(i | 1);
  FwImage full;  // a FW file of exactly 65,536 bytes
  for (std::uint32_t i = 0; i < FW_IMAGE_SIZE; ++i) full.bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::vector<std::pair<int, std::uint8_t>> trailer;
  // Fifteen image bytes, 0xFFF0 to 0xFFFE, land in packet bytes 40 to 54; the first is 0x93, the
  // low byte of 0xFFF0 * 7 + 3.
  for (int i = 0; i < 15; ++i) trailer.push_back({40 + i, full.bytes[0xFFF0 + i]});

  struct Case {
    std::string name;
    CommandPacket packet;
    std::vector<std::uint8_t> expected;
  };
  // In the data packets bytes 8 to 11 hold the length and 12 to 15 the whole 64-byte blocks, low
  // byte first: 100 gives 1, 63 gives 0, and 0xFFFFFFFF gives 0x03FFFFFF. The firmware packets
  // hold 65,536 and 1,024 whatever the file's own length.
  const Case cases[] = {
      {"reset probe", MakeResetProbe(), Expected({0x23, 0x52, 0x48, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0})},
      {"boot", MakeBootCommand(), Expected({0x23, 0x42, 0x54, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0})},
      {"boot-load", MakeBootLoadCommand(), Expected({0x23, 0x57, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0})},
      {"DB of 100", MakeDataStartCommand(UpdateKind::DB, 100),
       Expected({0x23, 0x57, 0x44, 0x53, 0x00, 0x00, 0x20, 0x00, 0x64, 0, 0, 0, 0x01, 0, 0, 0})},
      {"DEMO of 4096", MakeDataStartCommand(UpdateKind::DEMO, 4096),
       Expected({0x23, 0x57, 0x44, 0x53, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x10, 0, 0, 0x40, 0, 0, 0})},
      {"VOICE of 63", MakeDataStartCommand(UpdateKind::VOICE, 63),
       Expected({0x23, 0x57, 0x44, 0x53, 0, 0, 0, 0, 63, 0, 0, 0, 0, 0, 0, 0})},
      {"IMAGE empty", MakeDataStartCommand(UpdateKind::IMAGE, 0),
       Expected({0x23, 0x57, 0x44, 0x53, 0x00, 0x00, 0x34, 0x00, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"DB of 0xFFFFFFFF", MakeDataStartCommand(UpdateKind::DB, 0xFFFFFFFFu),
       Expected({0x23, 0x57, 0x44, 0x53, 0x00, 0x00, 0x20, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03})},
      {"FW of 1000", MakeFirmwareStartCommand(small.bytes),
       Expected({0x23, 0x57, 0x46, 0x45, 0, 0, 0, 0, 0x00, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00})},
      {"FW of 65536", MakeFirmwareStartCommand(full.bytes),
       Expected({0x23, 0x57, 0x46, 0x45, 0, 0, 0, 0, 0x00, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00}, trailer)},
  };
  for (const Case& c : cases) EXPECT_EQ(Bytes(c.packet), c.expected) << c.name;
}

TEST(CommandPacketTest, ImageByte65535IsNotPartOfTheTrailer) {
  FwImage image;
  image.bytes[0xFFEF] = 0xAA;  // just before
  image.bytes[0xFFFF] = 0xBB;  // just after
  const CommandPacket p = MakeFirmwareStartCommand(image.bytes);
  // A copy starting one byte early would put 0xAA in byte 40, and one running a byte too long
  // would put 0xBB in byte 55.
  for (int i = 16; i < 64; ++i) EXPECT_EQ(p.bytes[i], 0) << "byte " << i;
}

TEST(CommandPacketTest, OnlyByte58MarksResetMode) {
  struct Case {
    int at;
    std::uint8_t value;
    bool resetMode;
  };
  // The right value at the wrong place and a near value at the right place must both fail.
  for (const Case c : {Case{58, 0x3A, true}, Case{57, 0x3A, false}, Case{59, 0x3A, false}, Case{58, 0x3B, false},
                       Case{0, 0x3A, false}}) {
    std::uint8_t reply[PACKET_SIZE] = {};
    reply[c.at] = c.value;
    EXPECT_EQ(IsResetModeReply(reply), c.resetMode) << "byte " << c.at << " = " << int(c.value);
  }
  std::uint8_t busy[PACKET_SIZE];
  std::fill(std::begin(busy), std::end(busy), 0xFF);
  busy[58] = 0x3A;
  EXPECT_TRUE(IsResetModeReply(busy));  // whatever the other bytes hold
}

}  // namespace
