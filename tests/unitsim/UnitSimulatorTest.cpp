// The simulated unit as the station sees it: folders and FIFOs in the class
// folder, replies on the IN pipe, and what it records of the OUT pipe.
#include "tests/support/PrivateDeviceRoot.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/unitsim/TestClient.h"
#include "tools/unitsim/UnitProtocol.h"
#include "tools/unitsim/UnitSimulator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::PatternBytes;
using unitsim::UnitOptions;
using unitsimtest::TestClient;

constexpr std::uint32_t PACKET_SIZE = unitsim::UnitProtocol::PACKET_SIZE;

// For a data start the target address decides the kind of file the simulator records, as the Kinds
// cases below pair them. Handshakes and firmware starts carry target 0 too, the same value as
// VOICE_TARGET, so there the letters tell the packets apart.
constexpr std::uint32_t DB_TARGET = 0x200000;
constexpr std::uint32_t VOICE_TARGET = 0;
constexpr std::uint32_t IMAGE_TARGET = 0x340000;
constexpr std::uint32_t DEMO_TARGET = 0x3F8000;

// Stores the value lowest byte first: 0x200000 at byte 4 becomes 00 00 20 00 in bytes 4 to 7. The
// caller must leave room for four bytes from `at`.
void PutLe32(Bytes& packet, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) packet[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A command packet: marker, up to three letters, target, byte count, block count, zero body.
Bytes Command(const char* letters, std::uint32_t target, std::uint32_t count, std::uint32_t blocks) {
  Bytes packet(64, 0);
  packet[0] = '#';
  // The cap of three keeps the letters out of the target field at byte 4. Two letters leave byte 3
  // at zero, so "RH" starts the packet with 23 52 48 00.
  std::memcpy(&packet[1], letters, strnlen(letters, 3));
  PutLe32(packet, 4, target);
  PutLe32(packet, 8, count);
  PutLe32(packet, 12, blocks);
  return packet;
}

// The block count must be 1 even though no block follows; the HandshakeHeader case sends 0 and
// expects a violation.
Bytes Handshake(const char* letters) { return Command(letters, 0, 0, 1); }
// The byte count goes out exact while the block count rounds down: 100 bytes announce 1 block and
// 63 bytes announce none. Blocks() cuts the data the same way, so the two stay in step.
Bytes DataStart(std::uint32_t target, std::uint32_t size) { return Command("WDS", target, size, size / PACKET_SIZE); }

// Announces 65536 bytes as 1024 blocks and repeats 15 bytes of the image, offsets 65520 to 65534,
// in packet bytes 40 to 54. The image must be at least 65535 bytes long, or the copy reads past
// its end. The simulator compares this trailer with the image that follows.
Bytes FirmwareStart(const Bytes& image) {
  Bytes packet = Command("WFE", 0, 65536, 1024);
  std::copy(image.begin() + 65520, image.begin() + 65535, packet.begin() + 40);
  return packet;
}

// The whole 64-byte blocks of `data`, as the station sends them.
Bytes Blocks(const Bytes& data) {
  // The integer division drops an unfinished block: 100 bytes give 64, 4100 give 4096, and 63 give
  // an empty result.
  return Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(data.size() / 64 * 64));
}

// Joins the parts in order, so a start packet and its body can go out in one Write and be compared
// with the recorded stream as one value.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Works on its own copy of the packet, so a case can spoil one byte of an otherwise valid packet.
// `at` must lie inside it.
Bytes With(Bytes packet, std::size_t at, std::uint8_t value) {
  packet[at] = value;
  return packet;
}

// A missing path gives false just as a plain file does, because stat() fails first.
bool IsFifo(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Directory order is unspecified, so the names are sorted before tests compare them. The iterator
// skips "." and ".." but does list other names with a leading dot, which lets a test notice
// leftovers.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A private device root with a simulator on it, for every test below.
struct Simulated {
  // Must stay declared before `sim`: the simulator's initializer uses it, and members are
  // destroyed in reverse order, so the scratch folder outlives the simulator.
  testsupport::ScratchDir scratch;
  unitsim::UnitSimulator sim{scratch.File("devices")};
};

class UnitsimPlugTest : public ::testing::Test, protected Simulated {};

// Plugs unit-b before unit-a, so the sorted result of Names() at the end cannot come from plug
// order.
TEST_F(UnitsimPlugTest, PlugPresentsFolderWithBothFifosAndUnplugTakesItAway) {
  const std::string path = sim.Plug("unit-b");
  sim.Plug("unit-a");
  EXPECT_EQ(sim.ClassFolder(), scratch.Path() + "/devices/{8E120C45-4968-4188-BA19-9A82361C8FA8}");
  EXPECT_EQ(path, sim.ClassFolder() + "/unit-b");
  EXPECT_EQ(Entries(sim.ClassFolder()), (std::vector<std::string>{"unit-a", "unit-b"}));  // no dot leftovers
  EXPECT_TRUE(IsFifo(path + "/PIPE00"));
  EXPECT_TRUE(IsFifo(path + "/PIPE01"));
  EXPECT_TRUE(sim.IsPlugged("unit-b"));

  {
    // The inner block closes the client before the unit is unplugged, so no descriptor of the test
    // is left on the FIFOs.
    TestClient client(path);
    ASSERT_TRUE(client.IsOpen()) << "the OUT pipe must open for writing at once";
    // The OUT pipe holds 4096 bytes. The stall test counts on this small size for its upper bound.
    EXPECT_EQ(::fcntl(client.OutFd(), F_GETPIPE_SZ), 4096);
  }

  sim.Unplug("unit-b");
  EXPECT_FALSE(sim.IsPlugged("unit-b"));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(Entries(sim.ClassFolder()), std::vector<std::string>{"unit-a"});
  // Names() still lists the unplugged unit, since its record stays available after the folder is
  // gone.
  EXPECT_EQ(sim.Names(), (std::vector<std::string>{"unit-a", "unit-b"}));
}

// Follows one name through two lives: the 64 bytes of the first outlast the unplug, and the second
// Plug clears both the stream and the counter.
TEST_F(UnitsimPlugTest, UnpluggedDataStaysReadableUntilReplugStartsAfresh) {
  const Bytes probe = Handshake("RH");
  {
    TestClient client(sim.Plug("unit"));
    ASSERT_EQ(client.Write(probe), 0);
    // Write returns once the pipe has the bytes, which is before the unit has necessarily read
    // them. Without this wait the unplug could come first and the record could be empty.
    sim.WaitIdle("unit");
  }
  sim.Unplug("unit");
  EXPECT_EQ(sim.Stream("unit"), probe);
  EXPECT_EQ(sim.BytesReceived("unit"), 64u);

  const std::string path = sim.Plug("unit");
  EXPECT_TRUE(sim.IsPlugged("unit"));
  EXPECT_TRUE(IsFifo(path + "/PIPE00"));
  EXPECT_TRUE(sim.Stream("unit").empty());
  EXPECT_EQ(sim.BytesReceived("unit"), 0u);
}

TEST_F(UnitsimPlugTest, RefusesNamesThatAreNoUnitAndAUnitPluggedTwice) {
  // The name becomes a folder directly under the class folder, so an empty name, a leading dot and
  // a slash are refused.
  for (const char* name : {"", ".hidden", "a/b"}) {
    EXPECT_THROW(sim.Plug(name), std::invalid_argument) << '"' << name << '"';
  }
  sim.Plug("unit");
  // The refused second Plug must leave the first unit as it was, which the next two checks
  // confirm: still plugged, and still one folder.
  EXPECT_THROW(sim.Plug("unit"), std::invalid_argument);
  EXPECT_TRUE(sim.IsPlugged("unit"));
  EXPECT_EQ(Entries(sim.ClassFolder()), std::vector<std::string>{"unit"});
}

// One handshake and the unit's mode. Byte 58 turns to ':' for RH in reset mode, while BT and WB
// get a reply without it in either mode. With neverAnswer set no reply is read, so colonExpected
// plays no part.
struct HandshakeCase {
  const char* name;
  const char* letters;
  bool resetMode;
  bool neverAnswer;
  bool colonExpected;  // byte 58 of the reply is ':'
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct. The other case types below do the same.
void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

class UnitsimHandshakeTest : public ::testing::TestWithParam<HandshakeCase>, protected Simulated {};

TEST_P(UnitsimHandshakeTest, AnswersWithExactlyOneReply) {
  const HandshakeCase& c = GetParam();
  UnitOptions options;
  options.resetMode = c.resetMode;
  options.neverAnswer = c.neverAnswer;
  TestClient client(sim.Plug("unit", options));
  const Bytes command = Handshake(c.letters);
  ASSERT_EQ(client.Write(command), 0);

  std::uint8_t extra[64];
  if (c.neverAnswer) {
    // The -1 stands for a wait that ran out or a failed read. End of file would give 0, so a unit
    // that closed its IN pipe would not pass as a silent one.
    EXPECT_EQ(client.ReadSome(extra, sizeof extra, 200), -1) << "a unit that never answers replied";
  } else {
    const Bytes reply = client.ReadReply();
    ASSERT_EQ(reply.size(), 64u);
    EXPECT_EQ(reply[58] == ':', c.colonExpected);
    // A short second wait after the full reply: the pipe must stay empty for 50 ms.
    EXPECT_EQ(client.ReadSome(extra, sizeof extra, 50), -1) << "more than one reply";
  }
  // A reply does not prove that the record is up to date, so wait before reading it. The silent
  // unit must also record the command and find no violation in it.
  sim.WaitIdle("unit");
  EXPECT_EQ(sim.Stream("unit"), command);
  EXPECT_THAT(sim.Violations("unit"), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Commands, UnitsimHandshakeTest,
                         ::testing::Values(HandshakeCase{"ResetProbe", "RH", false, false, false},
                                           HandshakeCase{"ResetProbeInResetMode", "RH", true, false, true},
                                           HandshakeCase{"Boot", "BT", false, false, false},
                                           HandshakeCase{"BootInResetMode", "BT", true, false, false},
                                           HandshakeCase{"BootLoad", "WB", false, false, false},
                                           HandshakeCase{"BootLoadInResetMode", "WB", true, false, false},
                                           HandshakeCase{"ResetProbeNeverAnswered", "RH", true, true, false},
                                           HandshakeCase{"BootNeverAnswered", "BT", false, true, false}),
                         [](const auto& tested) { return std::string(tested.param.name); });

// One transfer and the kind it must be recorded under. For firmware the target is not used,
// because FirmwareStart builds its own header.
struct FileCase {
  const char* name;
  bool firmware;  // sent with the firmware start command, else the data start command
  std::uint32_t target;
  std::uint32_t size;
  std::uint8_t kind;
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class UnitsimFileTest : public ::testing::TestWithParam<FileCase>, protected Simulated {};

// Sends a start packet with its whole blocks and checks how the unit files them. Db100Bytes
// announces 100 bytes in 1 block, so the record shows a size of 100 but holds 64 bytes, and it
// still counts as complete.
TEST_P(UnitsimFileTest, RecordsKindSizeAndBlocks) {
  const FileCase& c = GetParam();
  TestClient client(sim.Plug("unit"));
  const Bytes data = PatternBytes(c.size, 7);
  const Bytes start = c.firmware ? FirmwareStart(data) : DataStart(c.target, c.size);
  ASSERT_EQ(client.Write(Cat({start, Blocks(data)})), 0);
  sim.WaitIdle("unit");

  const auto files = sim.Files("unit");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].kind, c.kind);
  EXPECT_EQ(files[0].announcedSize, c.size);
  EXPECT_EQ(files[0].bytes, Blocks(data));
  // DemoWithoutBlocks announces 63 bytes and so 0 blocks: the file must be complete straight from
  // its start packet, with no bytes in it.
  EXPECT_TRUE(files[0].complete);
  // The start packet is not counted as a block: the firmware case sends 65600 bytes in total but
  // gives 1024 blocks.
  EXPECT_EQ(sim.BlocksReceived("unit"), c.size / 64);
  EXPECT_THAT(sim.Violations("unit"), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnitsimFileTest,
                         ::testing::Values(FileCase{"Db100Bytes", false, DB_TARGET, 100, unitsim::KIND_DB},
                                           FileCase{"Voice", false, VOICE_TARGET, 4096, unitsim::KIND_VOICE},
                                           FileCase{"Image", false, IMAGE_TARGET, 1000, unitsim::KIND_IMAGE},
                                           FileCase{"DemoWithoutBlocks", false, DEMO_TARGET, 63, unitsim::KIND_DEMO},
                                           FileCase{"Firmware", true, 0, 65536, unitsim::KIND_FW}),
                         [](const auto& tested) { return std::string(tested.param.name); });

// The packets come from a plain function pointer, so the lambdas in the table must not capture
// anything.
struct ViolationCase {
  const char* name;
  Bytes (*packets)();
  const char* reason;  // part of the one violation expected; empty for none
};
void PrintTo(const ViolationCase& c, std::ostream* os) { *os << c.name; }

class UnitsimViolationTest : public ::testing::TestWithParam<ViolationCase>, protected Simulated {};

// Sends the case's packets and then a good DB file in the same write. If the unit lost its place
// after the bad packet, that second file would be missing or wrong, so it shows that reading
// resumes at the next 64-byte packet.
TEST_P(UnitsimViolationTest, FlagsTheBadPacketAndTakesTheNextAsACommand) {
  const ViolationCase& c = GetParam();
  TestClient client(sim.Plug("unit"));
  const Bytes after = PatternBytes(100, 3);
  ASSERT_EQ(client.Write(Cat({c.packets(), DataStart(DB_TARGET, 100), Blocks(after)})), 0);
  sim.WaitIdle("unit");

  const auto violations = sim.Violations("unit");
  if (*c.reason == '\0') {
    EXPECT_THAT(violations, ::testing::IsEmpty());
  } else {
    // Exactly one violation is allowed, so neither the body of a flagged start packet nor the good
    // file behind it may raise another.
    EXPECT_THAT(violations, ::testing::ElementsAre(::testing::HasSubstr(c.reason)));
  }
  const auto files = sim.Files("unit");
  ASSERT_FALSE(files.empty());
  // Looks at the last file because ValidFile already leaves one of its own before it.
  EXPECT_EQ(files.back().kind, unitsim::KIND_DB);
  EXPECT_EQ(files.back().bytes, Blocks(after));
  EXPECT_TRUE(files.back().complete);
}

// Cases that spoil just the body of a start packet, or its trailer, also send the announced
// blocks, because the unit still takes those as file data. Cases with a wrong count or address
// send none: there the next packet must be read as a command.
INSTANTIATE_TEST_SUITE_P(
    Packets, UnitsimViolationTest,
    ::testing::Values(ViolationCase{"ValidFile",
                                    [] {
                                      return Cat({DataStart(DB_TARGET, 128), PatternBytes(128, 1)});
                                    },
                                    ""},
                      ViolationCase{"BadMarker", [] { return With(Handshake("RH"), 0, 0x24); }, "marker"},
                      ViolationCase{"UnknownLetters", [] { return Command("XYZ", 0, 0, 1); }, "unknown command"},
                      ViolationCase{"WrongBlockCount", [] { return Command("WDS", DB_TARGET, 100, 2); }, "block count"},
                      ViolationCase{"UnknownTargetAddress", [] { return Command("WDS", 0x123456, 128, 2); },
                                    "target address"},
                      ViolationCase{"HandshakeBody", [] { return With(Handshake("RH"), 20, 1); }, "nonzero body"},
                      ViolationCase{"HandshakeHeader", [] { return Command("BT", 0, 0, 0); }, "header"},
                      ViolationCase{"DataStartBody",
                                    [] {
                                      // Byte 30 lies behind the 16 header bytes, where a data
                                      // start must be zero. The size of 100 announces one block,
                                      // so 64 bytes follow.
                                      return Cat({With(DataStart(DB_TARGET, 100), 30, 5), PatternBytes(64, 2)});
                                    },
                                    "nonzero body"},
                      ViolationCase{"FirmwareCounts", [] { return Command("WFE", 0, 65536, 1000); }, "firmware start"},
                      ViolationCase{"FirmwareBody",
                                    [] {
                                      const Bytes image = PatternBytes(65536, 4);
                                      // Byte 20 is past the header but before the trailer at bytes
                                      // 40 to 54, so the trailer itself still matches the image.
                                      return Cat({With(FirmwareStart(image), 20, 1), image});
                                    },
                                    "outside the trailer"},
                      ViolationCase{"FirmwareTrailer",
                                    [] {
                                      // The start packet is made from an image of zeros but a
                                      // patterned image is sent, so the mismatch can show only
                                      // once the image's end has arrived.
                                      return Cat({FirmwareStart(Bytes(65536, 0)), PatternBytes(65536, 5)});
                                    },
                                    "trailer"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// A unit that goes away, whether unplugged by the caller or by its own fault.
class UnitsimGoneTest : public ::testing::TestWithParam<bool>, protected Simulated {};

// Both ways of going away must leave the same record: the start packet and 3 of the 10 announced
// blocks, 192 of 640 bytes.
TEST_P(UnitsimGoneTest, KeepsExactlyTheBlocksBeforeThenBreaksBothPipes) {
  const bool selfUnplug = GetParam();
  UnitOptions options;
  if (selfUnplug) options.unplugAfterBlocks = 3;
  const std::string path = sim.Plug("unit", options);
  TestClient client(path);
  const Bytes data = PatternBytes(640, 9);
  const Bytes start = DataStart(DB_TARGET, 640);
  if (selfUnplug) {
    const int error = client.Write(Cat({start, data}));
    // The 704 bytes fit in the 4096-byte pipe, so the write may succeed before the unit goes.
    // Either result is accepted, and the record decides.
    EXPECT_TRUE(error == 0 || error == EPIPE) << error;
    // The unit leaves in its own time after the third block, so the test has to poll for it, for
    // up to 3 seconds.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !sim.IsPlugged("unit"); }, 3000));
  } else {
    // Here the client stops after three blocks itself, and WaitIdle makes sure they are taken
    // before the unplug.
    ASSERT_EQ(client.Write(Cat({start, Bytes(data.begin(), data.begin() + 192)})), 0);
    sim.WaitIdle("unit");
    sim.Unplug("unit");
  }

  EXPECT_FALSE(sim.IsPlugged("unit"));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(sim.BlocksReceived("unit"), 3u);
  // When the unit unplugs itself, the other 448 bytes were sent too, but they must not appear in
  // the stream.
  EXPECT_EQ(sim.Stream("unit"), Cat({start, Bytes(data.begin(), data.begin() + 192)}));
  const auto files = sim.Files("unit");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].announcedSize, 640u);
  EXPECT_EQ(files[0].bytes, Bytes(data.begin(), data.begin() + 192));
  // A file cut short is still listed, with the size it announced, and is marked as incomplete.
  EXPECT_FALSE(files[0].complete);

  // EPIPE needs every reading end of the OUT pipe to be closed. A descriptor left open in the unit
  // would let these 64 bytes go in, and Write would return 0.
  EXPECT_EQ(client.Write(Bytes(64, 0), 500), EPIPE);
  std::uint8_t reply[64];
  // 0 means that the writing end is closed; an IN pipe still held open would time out with -1.
  EXPECT_EQ(client.ReadSome(reply, sizeof reply, 500), 0) << "the IN pipe must be at end of file";
}

INSTANTIATE_TEST_SUITE_P(Unplug, UnitsimGoneTest, ::testing::Values(false, true),
                         [](const auto& tested) { return tested.param ? "ByItself" : "ByCaller"; });

class UnitsimStallTest : public ::testing::TestWithParam<std::int64_t>, protected Simulated {};

// Fills the pipe until the unit takes no more, then checks that it counted exactly the blocks it
// was given. With 0 it must count none, as the start packet is no block.
TEST_P(UnitsimStallTest, StopsTakingBytesAfterTheBlocksGiven) {
  const std::int64_t after = GetParam();
  UnitOptions options;
  options.stallAfterBlocks = after;
  TestClient client(sim.Plug("unit", options));
  // Announces 1000 blocks, far more than the pipe holds, so the blocks written below count as file
  // data rather than commands.
  ASSERT_EQ(client.Write(DataStart(DB_TARGET, 64 * 1000)), 0);

  const Bytes block(64, 0xAB);
  std::size_t accepted = 64;
  bool refused = false;
  // The 1 MiB limit ends the loop if the unit never stalls; `refused` then stays false and the
  // check below fails.
  while (!refused && accepted < (1u << 20)) {
    // Calls write() directly because Write would hide the moment the pipe fills up. A pipe takes
    // 64 bytes whole or not at all, so a result other than 64 must be an error.
    const ssize_t n = ::write(client.OutFd(), block.data(), block.size());
    if (n == 64) {
      accepted += 64;
    } else {
      ASSERT_EQ(errno, EAGAIN);
      pollfd p{client.OutFd(), POLLOUT, 0};
      // A full pipe alone proves nothing, since the unit may be about to read. Only 200 ms without
      // room counts as a stall.
      refused = ::poll(&p, 1, 200) == 0;
    }
  }
  EXPECT_TRUE(refused) << "the unit kept taking bytes";
  sim.WaitIdle("unit");  // a stalled unit counts as idle
  EXPECT_EQ(sim.BlocksReceived("unit"), static_cast<std::uint64_t>(after));
  // Beyond what the unit took: at most one pipe page, plus one read it dropped.
  EXPECT_LE(accepted, sim.BytesReceived("unit") + 2 * 4096);
  // A stalled unit differs from one that is gone: it keeps its folder and its pipes.
  EXPECT_TRUE(sim.IsPlugged("unit"));
}

INSTANTIATE_TEST_SUITE_P(Blocks, UnitsimStallTest, ::testing::Values(0, 2),
                         [](const auto& tested) { return "After" + std::to_string(tested.param); });

class UnitsimBusyTest : public ::testing::TestWithParam<bool>, protected Simulated {};

TEST_P(UnitsimBusyTest, SharedLockOnTheFolderFailsOnlyWhenBusy) {
  UnitOptions options;
  options.busy = GetParam();
  const std::string path = sim.Plug("unit", options);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Locks conflict between separate opens of the same folder. A shared lock is refused only while
  // another holder has an exclusive one, and LOCK_NB makes that show as an error instead of a
  // wait.
  const int locked = ::flock(fd, LOCK_SH | LOCK_NB);
  // Saved before close(), which may change errno.
  const int error = errno;
  ::close(fd);
  if (options.busy) {
    EXPECT_NE(locked, 0);
    EXPECT_EQ(error, EWOULDBLOCK);
  } else {
    EXPECT_EQ(locked, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, UnitsimBusyTest, ::testing::Values(false, true),
                         [](const auto& tested) { return tested.param ? "Busy" : "Free"; });

// A rate in bytes per second, 0 for no limit, and the time window for 65536 bytes. At 256 KiB per
// second they take 65536 / 262144 = 0.25 s, and the window of 0.15 to 1.0 s leaves room for
// scheduling.
struct RateCase {
  const char* name;
  std::uint64_t rate;
  double minSeconds;
  double maxSeconds;
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class UnitsimLinkRateTest : public ::testing::TestWithParam<RateCase>, protected Simulated {};

TEST_P(UnitsimLinkRateTest, SixtyFourKibTakeAboutSizeOverRate) {
  const RateCase& c = GetParam();
  UnitOptions options;
  options.linkRate = c.rate;
  // Recording is off so that the growing record does not add to the measured time.
  options.record = false;
  TestClient client(sim.Plug("unit", options));
  // 65472 bytes are 1023 whole blocks; with the 64-byte start packet they make exactly 64 KiB.
  const Bytes bytes = Cat({DataStart(DB_TARGET, 65472), PatternBytes(65472, 6)});
  ASSERT_EQ(bytes.size(), 65536u);

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(client.Write(bytes), 0);
  // Belongs inside the measured time: Write can return while the last bytes, up to a full pipe,
  // are still waiting for the unit.
  sim.WaitIdle("unit");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(sim.BytesReceived("unit"), 65536u);
  EXPECT_GE(seconds, c.minSeconds);
  EXPECT_LE(seconds, c.maxSeconds);
}

INSTANTIATE_TEST_SUITE_P(Rates, UnitsimLinkRateTest,
                         ::testing::Values(RateCase{"Unthrottled", 0, 0.0, 0.5},
                                           RateCase{"QuarterMibPerSecond", 256 * 1024, 0.15, 1.0}),
                         [](const auto& tested) { return std::string(tested.param.name); });

class UnitsimRecordTest : public ::testing::TestWithParam<bool>, protected Simulated {};

// Runs the same mixed sequence with and without recording. Counters and violations must agree in
// both modes; only the stream and the files depend on the option.
TEST_P(UnitsimRecordTest, AfterWaitIdleTheCountersAndRecordHoldEverythingWritten) {
  UnitOptions options;
  options.record = GetParam();
  TestClient client(sim.Plug("unit", options));
  // 4100 bytes are 64 whole blocks and 4 spare bytes. The spare bytes are not sent, which gives
  // the 64 blocks expected below.
  const Bytes image = PatternBytes(4100, 8);
  const Bytes sequence =
      Cat({Handshake("RH"), Handshake("BT"), DataStart(IMAGE_TARGET, 4100), Blocks(image), Command("XYZ", 0, 0, 1)});
  // Pieces that split packets, so a packet often arrives in two reads.
  ASSERT_EQ(client.WriteInPieces(sequence, 37), 0);
  // The two handshakes give two replies. They wait in the IN pipe while the rest is written, so
  // they can be read afterwards.
  EXPECT_EQ(client.ReadReply().size(), 64u);
  EXPECT_EQ(client.ReadReply().size(), 64u);
  sim.WaitIdle("unit");

  EXPECT_EQ(sim.BytesReceived("unit"), sequence.size());
  EXPECT_EQ(sim.BlocksReceived("unit"), 64u);
  EXPECT_THAT(sim.Violations("unit"), ::testing::ElementsAre(::testing::HasSubstr("unknown command")));
  if (options.record) {
    EXPECT_EQ(sim.Stream("unit"), sequence);
    const auto files = sim.Files("unit");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].bytes, Blocks(image));
  } else {
    EXPECT_TRUE(sim.Stream("unit").empty());
    EXPECT_TRUE(sim.Files("unit").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, UnitsimRecordTest, ::testing::Values(true, false),
                         [](const auto& tested) { return tested.param ? "Recording" : "CountersOnly"; });

class UnitsimWaitIdleTest : public ::testing::Test, protected Simulated {};

// A growing stream record makes some reads slow to process: that is when a
// WaitIdle that looked only at the pipe would return early.
TEST_F(UnitsimWaitIdleTest, NeverReturnsBeforeTheLastReadIsProcessed) {
  TestClient client(sim.Plug("unit"));
  const Bytes page = PatternBytes(4096, 1);
  // 0xFFFFFFC0 is the largest multiple of 64 that fits in 32 bits. The 300 pages below, 1228800
  // bytes, stay inside this one file, so none of their packets is taken as a command.
  ASSERT_EQ(client.Write(DataStart(DB_TARGET, 0xFFFFFFC0u)), 0);
  std::uint64_t written = 64;
  for (int round = 0; round < 300; ++round) {
    ASSERT_EQ(client.Write(page), 0);
    written += page.size();
    sim.WaitIdle("unit");
    // Stops at the first round in which the counter lags behind the bytes written, since that is
    // the early return being looked for.
    ASSERT_EQ(sim.BytesReceived("unit"), written) << "round " << round;
  }
}

class UnitsimConcurrencyTest : public ::testing::Test, protected Simulated {};

// Eight writers and one reader use the same simulator at once, to show that streaming and reading
// records do not disturb each other.
TEST_F(UnitsimConcurrencyTest, EightUnitsStreamWhileAnotherThreadReadsTheirRecords) {
  constexpr int UNITS = 8;
  std::vector<std::string> names;
  std::vector<std::thread> writers;
  // Starts at -1 so that a writer that did not store its result shows as a failure. The vector
  // keeps its size and each thread writes its own element, so no lock is needed.
  std::vector<int> results(UNITS, -1);
  for (int i = 0; i < UNITS; ++i) names.push_back(testsupport::UnitName(i));
  for (int i = 0; i < UNITS; ++i) {
    const std::string path = sim.Plug(names[i]);
    // The path and index are captured by value because they change or end with the loop pass;
    // `results` outlives the threads, which are joined below.
    writers.emplace_back([&results, path, i] {
      TestClient client(path);
      // Pieces of 1000 bytes are no multiple of 64, so packets are split here too.
      results[i] = client.WriteInPieces(Cat({DataStart(DB_TARGET, 65536), PatternBytes(65536, i)}), 1000);
    });
  }
  std::atomic<bool> writing{true};
  std::thread reader([&] {
    while (writing.load()) {
      for (const auto& name : sim.Names()) {
        // The results are dropped on purpose: the calls matter because they run while the units
        // are still recording.
        sim.Stream(name);
        sim.Files(name);
        sim.BlocksReceived(name);
        sim.IsPlugged(name);
      }
    }
  });
  for (auto& writer : writers) writer.join();
  // Must come after the writers are joined, so that the reader covers the whole transfer, and
  // before joining the reader, which loops until it sees this.
  writing.store(false);
  reader.join();

  for (int i = 0; i < UNITS; ++i) {
    EXPECT_EQ(results[i], 0) << names[i];
    sim.WaitIdle(names[i]);
    const auto files = sim.Files(names[i]);
    ASSERT_EQ(files.size(), 1u) << names[i];
    // The pattern is made with the unit's own index, so bytes that ended up with another unit
    // would show.
    EXPECT_EQ(files[0].bytes, PatternBytes(65536, i)) << names[i];
  }
  sim.Unplug(names[0]);
  EXPECT_FALSE(sim.IsPlugged(names[0]));
}

// Hears every event, as the command-line program does.
class EventLog final : public unitsim::UnitObserver {
 public:
  // The stream may arrive in several parts; appending them makes the result independent of how the
  // reads were cut.
  void StreamReceived(const std::string&, const std::uint8_t* data, std::size_t size) override {
    std::lock_guard<std::mutex> lock(mutex);
    stream.insert(stream.end(), data, data + size);
  }
  void FileReceived(const std::string& unit, const unitsim::ReceivedFile& file) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Uses the number of bytes received, not the announced size: a demo of 130 bytes is logged
    // with 128.
    files.push_back(unit + " " + unitsim::KindName(file.kind) + " " + std::to_string(file.bytes.size()));
  }
  void ViolationFound(const std::string& unit, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    violations.push_back(unit + " " + text);
  }
  void Unplugged(const std::string& unit) override {
    std::lock_guard<std::mutex> lock(mutex);
    unplugged.push_back(unit);
  }

  // Guards the four lists below. The test takes it as well before reading them.
  std::mutex mutex;
  Bytes stream;
  std::vector<std::string> files;
  std::vector<std::string> violations;
  std::vector<std::string> unplugged;
};

TEST(UnitsimObserverTest, HearsStreamFilesViolationsAndUnplug) {
  testsupport::ScratchDir scratch;
  // Declared before the simulator, which is given a pointer to it, so that the log is destroyed
  // after the simulator.
  EventLog log;
  unitsim::UnitSimulator sim(scratch.File("devices"), &log);
  // 130 bytes announce 2 blocks, so the bad packet starts at byte 64 + 128 = 192, the offset named
  // in the expected text. Its two letters and the zero behind them appear there as 5A 5A 00.
  const Bytes sequence = Cat({DataStart(DEMO_TARGET, 130), PatternBytes(128, 1), Command("ZZ", 0, 0, 1)});
  {
    TestClient client(sim.Plug("unit"));
    ASSERT_EQ(client.Write(sequence), 0);
    sim.WaitIdle("unit");
  }
  sim.Unplug("unit");
  // Taken after Unplug, because the Unplugged handler locks the same mutex and could not finish
  // while the test held it.
  std::lock_guard<std::mutex> lock(log.mutex);
  EXPECT_EQ(log.stream, sequence);
  EXPECT_THAT(log.files, ::testing::ElementsAre("unit DEMO 128"));
  EXPECT_THAT(log.violations, ::testing::ElementsAre("unit packet at byte 192: unknown command 5A 5A 00"));
  EXPECT_THAT(log.unplugged, ::testing::ElementsAre("unit"));
}

}  // namespace
