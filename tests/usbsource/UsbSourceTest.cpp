// The USB source through CUsb and the platform calls, against emulated units
// in a umockdev testbed. Every case runs in its own process (CTest), since a
// process's libusb follows one testbed for its whole life.
#include "tests/usbsource/UsbUnits.h"

#include "engine/CommandPacket.h"
#include "platform/DeviceInfoList.h"
#include "platform/FileIo.h"
#include "platform/UsbSource.h"
#include "tests/support/FdPath.h"
#include "tests/support/ShortTransferTimeout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <thread>
#include <vector>

using namespace platform;
using testsupport::UsbUnits;

namespace {

// The fixture adds helpers only; the testbed, the source and the waiting come from UsbUnits. A
// case plugs its units, names the ids to look for with UseSource, and checks CountUnits before it
// opens by index, since an index means something only against a known list. Handles are closed
// before ExpectBaseline is asked about a port.
class UsbSourceTest : public UsbUnits {
 protected:
  // Device paths of the present units in enumeration order.
  std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    // The index runs up from 0 until the enumeration returns false, so no units present gives an
    // empty vector. The list must outlive the loop, as both calls in it read from it.
    HDEVINFO list = GetClassDevices(UNIT_INTERFACE_GUID);
    DeviceInterfaceData data{};
    for (std::uint32_t n = 0; EnumDeviceInterfaces(list, n, &data); ++n) {
      char path[CUsb::MAX_PATH];
      EXPECT_TRUE(GetDeviceInterfaceDetail(list, data, path, sizeof path, nullptr));
      paths.emplace_back(path);
    }
    DestroyDeviceInfoList(list);
    return paths;
  }
  // Copies the whole packet, so the result compares directly with what the testbed recorded in
  // Stream.
  static std::vector<std::uint8_t> Bytes(const CommandPacket& p) { return {p.bytes, p.bytes + PACKET_SIZE}; }
  HANDLE OpenPipe(const std::string& path, int pipe) {
    // Two backslashes reach the name, so port 1-4 gives usb:1-4\\PIPE00 for writing. Any pipe
    // number but 0 means the IN pipe, opened for reading. Access and suffix must agree, or the
    // open is refused.
    const std::string name = path + (pipe == 0 ? "\\\\PIPE00" : "\\\\PIPE01");
    return OpenDevice(name.c_str(), pipe == 0 ? GENERIC_WRITE : GENERIC_READ,
                      pipe == 0 ? FILE_SHARE_WRITE : FILE_SHARE_READ);
  }
};

// The units are plugged out of order so that the result can only come from sorting. Ports compare
// as numbers, not text: 1-10 follows 1-3.1, where a text sort would put it before 1-2. A shorter
// path comes before the ones below it, 1-2 before 1-2.1. Left out are the foreign vendor on 2-1,
// the wrong product on 1-3.4 and the hub on 1-3 itself, though its child 1-3.1 is listed.
TEST_F(UsbSourceTest, ListsConfiguredIdsOnlyByBusThenPortNumbers) {
  unitsim::UsbUnitOptions stranger;
  stranger.vendor = 0x1234;
  stranger.product = 0x0001;
  unitsim::UsbUnitOptions otherProduct;
  otherProduct.product = 0x0002;
  unitsim::UsbUnitOptions secondId;
  secondId.vendor = 0x1209;
  secondId.product = 0xbeef;
  bed.Plug("2-2.1");
  bed.Plug("1-10");
  bed.Plug("2-1", stranger);
  bed.Plug("1-2");
  bed.Plug("1-2.1");
  bed.PlugHub("1-3");
  bed.Plug("1-3.4", otherProduct);
  bed.Plug("1-3.1", secondId);
  bed.Plug("2-3");
  UseSource("usb:fff0:0001,1209:beef");
  const std::vector<std::string> expected = {"usb:1-2", "usb:1-2.1", "usb:1-3.1", "usb:1-10", "usb:2-2.1", "usb:2-3"};
  EXPECT_EQ(Paths(), expected);
  EXPECT_EQ(usb.CountUnits(), expected.size());
  EXPECT_EQ(Paths(), expected) << "the same units give the same order on every walk";
}

TEST_F(UsbSourceTest, PipesAreTheFirstAndSecondEndpointsOfInterfaceZero) {
  const std::string path = bed.Plug("1-4");
  UseSource("usb:fff0:0001");
  ASSERT_EQ(usb.CountUnits(), 1);
  // Both calls take the list index and the path together; with one unit plugged the index is 0.
  const HANDLE out = usb.OpenUnitPipe(0, path.c_str(), CUsb::OUT_PIPE);
  const HANDLE in = usb.OpenUnitPipe(0, path.c_str(), CUsb::IN_PIPE);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  ASSERT_NE(in, INVALID_HANDLE_VALUE);
  EXPECT_NE(out, in);
  EXPECT_TRUE(bed.Claimed("1-4"));

  ASSERT_TRUE(WriteFile(out, MakeResetProbe().bytes, PACKET_SIZE, nullptr));
  std::uint8_t reply[PACKET_SIZE] = {};
  std::uint32_t got = 0;
  ASSERT_TRUE(ReadFile(in, reply, PACKET_SIZE, &got));
  EXPECT_EQ(got, PACKET_SIZE);
  EXPECT_EQ(std::memcmp(reply, MakeResetProbe().bytes, 4), 0) << "the unit answers the probe it was sent";
  // The drain comes before the look at Stream, because a write can return while its packet is
  // still queued.
  ASSERT_TRUE(FlushFileBuffers(out));
  EXPECT_EQ(bed.Stream("1-4"), Bytes(MakeResetProbe()));
  EXPECT_TRUE(bed.Violations("1-4").empty());

  // The OUT pipe reads nothing and the IN pipe takes nothing.
  EXPECT_FALSE(ReadFile(out, reply, PACKET_SIZE, nullptr));
  EXPECT_FALSE(WriteFile(in, reply, PACKET_SIZE, nullptr));
  // Asked in the wrong mode, past the two pipes a unit has, or by a name that
  // is not the device path and a pipe suffix, nothing opens.
  for (const auto& [name, access] :
       {std::pair{path + "\\\\PIPE00", GENERIC_READ}, std::pair{path + "\\\\PIPE01", GENERIC_WRITE},
        std::pair{path + "\\\\PIPE02", GENERIC_WRITE}, std::pair{path + "\\PIPE7", GENERIC_WRITE},
        std::pair{path + "PIPE00", GENERIC_WRITE}, std::pair{path + "\\\\\\PIPE00", GENERIC_WRITE}}) {
    // The first two names are well formed but ask for the opposite direction. The rest fail by
    // name: a third pipe, a single backslash, none at all, and three. The separator is therefore
    // exactly two backslashes.
    EXPECT_EQ(OpenDevice(name.c_str(), access, FILE_SHARE_WRITE), INVALID_HANDLE_VALUE) << name;
  }
  usb.CloseUnitPipe(0, CUsb::OUT_PIPE);
  usb.CloseUnitPipe(0, CUsb::IN_PIPE);
  ExpectBaseline("1-4");
}

// Counting goes by the ids, while the endpoint layout is checked on opening, so a counted unit is
// not always one that can be opened. The error is a general failure, which keeps this case apart
// from a unit that is held or gone.
TEST_F(UsbSourceTest, AUnitWhoseEndpointsDoNotFitIsCountedButNeverOpens) {
  unitsim::UsbUnitOptions swapped;
  swapped.endpointsSwapped = true;
  const std::string path = bed.Plug("1-1", swapped);
  UseSource("usb:fff0:0001");
  ASSERT_EQ(usb.CountUnits(), 1);
  EXPECT_EQ(usb.OpenUnitPipe(0, path.c_str(), CUsb::OUT_PIPE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenDevice(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  ExpectBaseline("1-1");
}

// Each flag sets one option of the emulated unit, and error is the code that every refused open
// must leave behind.
struct BusyCase {
  const char* name;
  bool claimRefused;
  bool driverBound;
  // Another program's claim, or a system driver's, which no station waits out.
  std::uint32_t error;
};

// GoogleTest finds this by argument lookup and prints the case name in a failure; without it the
// struct would show as raw bytes.
void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }

// The fixture already brings in the GoogleTest base class, so only the parameter interface is
// added, which supplies GetParam without a second base.
class UsbBusyTest : public UsbSourceTest, public ::testing::WithParamInterface<BusyCase> {};

// Four ways of opening are tried on the held unit: by index, as a shared probe, as an exclusive
// hold and by pipe name. GetLastError is read right after each, before another call can replace
// it. Port 1-5 sorts before 1-6, so the busy unit is index 0 and its neighbour index 1.
TEST_P(UsbBusyTest, ABusyUnitIsCountedFailsEveryOpenSayingWhoHoldsItAndKeepsItsDriver) {
  unitsim::UsbUnitOptions options;
  options.unit.busy = GetParam().claimRefused;
  options.driverBound = GetParam().driverBound;
  const std::string path = bed.Plug("1-5", options);
  const std::string neighbour = bed.Plug("1-6");
  UseSource("usb:fff0:0001");
  ASSERT_EQ(usb.CountUnits(), 2);
  EXPECT_EQ(usb.OpenUnitPipe(0, path.c_str(), CUsb::OUT_PIPE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), GetParam().error);
  EXPECT_EQ(OpenDevice(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), GetParam().error);
  EXPECT_EQ(OpenDevice(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), GetParam().error);
  EXPECT_EQ(OpenPipe(path, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), GetParam().error);
  // Its neighbour is not affected.
  EXPECT_NE(usb.OpenUnitPipe(1, neighbour.c_str(), CUsb::OUT_PIPE), INVALID_HANDLE_VALUE);
  usb.CloseUnitPipe(1, CUsb::OUT_PIPE);
  EXPECT_TRUE(bed.Stream("1-5").empty());
  EXPECT_EQ(bed.DetachRequests("1-5"), 0) << "the station never takes a unit from its driver";
  ExpectBaseline("1-5");
  ExpectBaseline("1-6");
}

// The last argument turns each case into part of its test name, so the names must be unique and
// hold letters, digits or underscores only.
INSTANTIATE_TEST_SUITE_P(Kinds, UsbBusyTest,
                         ::testing::Values(BusyCase{"ClaimedElsewhere", true, false, ERROR_SHARING_VIOLATION},
                                           BusyCase{"DriverBound", false, true, ERROR_DEVICE_IN_USE}),
                         [](const ::testing::TestParamInfo<BusyCase>& tested) { return tested.param.name; });

TEST_F(UsbSourceTest, AHoldIsExclusiveAndItsOwnPipesStillOpen) {
  const std::string path = bed.Plug("1-7");
  UseSource("usb:fff0:0001");
  ASSERT_EQ(usb.CountUnits(), 1);
  // Share mode 0 is what makes this open an exclusive hold; the same access with both share flags
  // is only a probe.
  const HANDLE hold = OpenDevice(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0);
  ASSERT_NE(hold, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(bed.Claimed("1-7"));
  // A second hold or a probe of the held unit is a sharing violation.
  EXPECT_EQ(OpenDevice(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(OpenDevice(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // The pipes open while the hold is in place, although a second open of the plain device path was
  // just refused.
  const HANDLE out = OpenPipe(path, 0);
  const HANDLE in = OpenPipe(path, 1);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  ASSERT_NE(in, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(WriteFile(out, MakeBootCommand().bytes, PACKET_SIZE, nullptr));
  std::uint8_t reply[PACKET_SIZE];
  ASSERT_TRUE(ReadFile(in, reply, PACKET_SIZE, nullptr));
  EXPECT_TRUE(CloseHandle(out));
  EXPECT_TRUE(CloseHandle(in));
  EXPECT_TRUE(bed.Claimed("1-7")) << "the hold keeps the claim after the pipes close";
  EXPECT_TRUE(CloseHandle(hold));
  // The second close must report failure and leave the claim alone, which was given up by the
  // first.
  EXPECT_FALSE(CloseHandle(hold)) << "a handle closes once";
  ExpectBaseline("1-7");
  // Let go, the unit opens again.
  const HANDLE again = OpenDevice(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
  ExpectBaseline("1-7");
}

TEST_F(UsbSourceTest, AGoneUnitIsFileNotFoundAndItsTransfersFail) {
  const std::string path = bed.Plug("1-8");
  UseSource("usb:fff0:0001");
  ASSERT_EQ(usb.CountUnits(), 1);
  const HANDLE out = OpenPipe(path, 0);
  const HANDLE in = OpenPipe(path, 1);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  ASSERT_NE(in, INVALID_HANDLE_VALUE);
  bed.Unplug("1-8");
  std::uint8_t reply[PACKET_SIZE];
  // A write may be queued before the failure shows; it shows by the drain.
  const bool queued = WriteFile(out, MakeResetProbe().bytes, PACKET_SIZE, nullptr);
  // Either failure will do: if the write is refused, the drain is not called at all, and if it was
  // queued, the drain must fail.
  EXPECT_FALSE(queued && FlushFileBuffers(out));
  EXPECT_FALSE(ReadFile(in, reply, PACKET_SIZE, nullptr));
  EXPECT_FALSE(WriteFile(out, MakeResetProbe().bytes, PACKET_SIZE, nullptr)) << "a failed pipe stays failed";
  CloseHandle(out);
  CloseHandle(in);
  // The list changes only when the remove event has been handled, some time after the unplug, so
  // the count is polled. The opens below need it at 0 to test a unit that is off the list.
  EXPECT_TRUE(WaitFor([&] { return usb.CountUnits() == 0; })) << "the remove uevent takes the unit off the list";
  EXPECT_EQ(OpenDevice(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(usb.OpenUnitPipe(0, path.c_str(), CUsb::OUT_PIPE), INVALID_HANDLE_VALUE);
  ExpectBaseline("1-8");
}

// Each change is waited for before the next is made. Without the wait for 1, the last check for 2
// could pass on the count from before the unplug. The unit plugged back into 1-2 is counted like a
// new one.
TEST_F(UsbSourceTest, PluggedAndUnpluggedUnitsAreCountedOnTheNextWalk) {
  bed.Plug("1-2");
  UseSource("usb:fff0:0001");
  ASSERT_EQ(usb.CountUnits(), 1);
  bed.Plug("1-3");
  EXPECT_TRUE(WaitFor([&] { return usb.CountUnits() == 2; }));
  bed.Unplug("1-2");
  EXPECT_TRUE(WaitFor([&] { return usb.CountUnits() == 1; }));
  bed.Plug("1-2");
  EXPECT_TRUE(WaitFor([&] { return usb.CountUnits() == 2; }));
}

TEST_F(UsbSourceTest, QueuedPacketsArriveInOrderAndTheDrainWaitsForTheLast) {
  const std::string path = bed.Plug("1-9");
  UseSource("usb:fff0:0001");
  ASSERT_EQ(usb.CountUnits(), 1);
  const HANDLE out = OpenPipe(path, 0);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  // The announced size is 64 * 200 = 12800 bytes, just what the 200 writes below deliver. With the
  // start command in front, the stream must hold 201 packets in the order written.
  std::vector<std::uint8_t> expected = Bytes(MakeDataStartCommand(UpdateKind::DB, 64 * 200));
  ASSERT_TRUE(WriteFile(out, expected.data(), PACKET_SIZE, nullptr));
  const std::vector<std::uint8_t> data = testsupport::PatternBytes(64 * 200, 9);
  for (int b = 0; b < 200; ++b) ASSERT_TRUE(WriteFile(out, data.data() + 64 * b, PACKET_SIZE, nullptr)) << b;
  ASSERT_TRUE(FlushFileBuffers(out));
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(bed.Stream("1-9"), expected) << "the drain returns only once the unit has every packet";
  ASSERT_EQ(bed.Files("1-9").size(), 1u);
  EXPECT_TRUE(bed.Files("1-9")[0].complete);
  CloseHandle(out);
  ExpectBaseline("1-9");
}

TEST_F(UsbSourceTest, AStalledUnitFailsTheDrainWithinTheTimeOutAndItsTransfersAreCancelled) {
  // Declared first so that the shortened time-out covers every transfer in the case and lasts
  // until its end.
  const testsupport::ShortTransferTimeout timeout;
  unitsim::UsbUnitOptions stall;
  stall.unit.stallAfterBlocks = 2;
  const std::string path = bed.Plug("1-11", stall);
  UseSource("usb:fff0:0001");
  ASSERT_EQ(usb.CountUnits(), 1);
  const HANDLE out = OpenPipe(path, 0);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(WriteFile(out, MakeDataStartCommand(UpdateKind::DB, 64 * 10).bytes, PACKET_SIZE, nullptr));
  const std::vector<std::uint8_t> data = testsupport::PatternBytes(64 * 10, 1);
  // All ten writes succeed although the unit stops after two blocks, as they are only queued; the
  // failure comes out in the drain.
  for (int b = 0; b < 10; ++b) ASSERT_TRUE(WriteFile(out, data.data() + 64 * b, PACKET_SIZE, nullptr));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(FlushFileBuffers(out));
  const auto waited = std::chrono::steady_clock::now() - start;
  // The bound covers the whole drain, not each packet: eight blocks are stuck, and waiting out the
  // time-out for one after another would take about eight times as long.
  EXPECT_LT(waited, std::chrono::milliseconds(TransferTimeoutMs() * 2));
  EXPECT_EQ(bed.BlocksReceived("1-11"), 2u);
  EXPECT_EQ(bed.TransfersInFlight("1-11"), 0) << "every queued packet was cancelled";
  EXPECT_FALSE(WriteFile(out, data.data(), PACKET_SIZE, nullptr));
  CloseHandle(out);
  ExpectBaseline("1-11");
}

TEST_F(UsbSourceTest, AUnitThatNeverAnswersFailsTheReadWithinTheTimeOut) {
  const testsupport::ShortTransferTimeout timeout;
  unitsim::UsbUnitOptions mute;
  mute.unit.neverAnswer = true;
  const std::string path = bed.Plug("1-12", mute);
  UseSource("usb:fff0:0001");
  ASSERT_EQ(usb.CountUnits(), 1);
  const HANDLE out = OpenPipe(path, 0);
  const HANDLE in = OpenPipe(path, 1);
  ASSERT_TRUE(WriteFile(out, MakeResetProbe().bytes, PACKET_SIZE, nullptr));
  std::uint8_t reply[PACKET_SIZE];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ReadFile(in, reply, PACKET_SIZE, nullptr));
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the read really waited for an answer and did not fail at once; the
  // 100 ms are slack for the clock.
  EXPECT_GE(waited, std::chrono::milliseconds(TransferTimeoutMs() - 100));
  EXPECT_LT(waited, std::chrono::milliseconds(TransferTimeoutMs() * 2));
  EXPECT_EQ(bed.TransfersInFlight("1-12"), 0);
  CloseHandle(out);
  CloseHandle(in);
  ExpectBaseline("1-12");
}

// A pipe closed while its queued packets outlive their cancel: the close
// gives up on them after a while, and the pipe stays theirs until the unplug
// ends them (a sanitizer build sees the pipe freed under them, or never).
TEST_F(UsbSourceTest, APipeClosedWhileItsTransfersOutliveTheirCancelIsKeptUntilTheyEnd) {
  unitsim::UsbUnitOptions stuck;
  // At 0 the unit stalls before its first block, so all three packets stay in flight and Stream is
  // empty at the end.
  stuck.unit.stallAfterBlocks = 0;
  stuck.cancelIgnored = true;
  const std::string path = bed.Plug("1-16", stuck);
  UseSource("usb:fff0:0001");
  ASSERT_EQ(usb.CountUnits(), 1);
  const HANDLE hold = OpenDevice(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0);
  const HANDLE out = OpenPipe(path, 0);
  ASSERT_NE(hold, INVALID_HANDLE_VALUE);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(WriteFile(out, MakeResetProbe().bytes, PACKET_SIZE, nullptr));
  // The packets must have reached the testbed before the close, or the count of 3 after it would
  // prove nothing.
  ASSERT_TRUE(WaitFor([&] { return bed.TransfersInFlight("1-16") == 3; }));
  EXPECT_TRUE(CloseHandle(out));
  EXPECT_EQ(bed.TransfersInFlight("1-16"), 3) << "the cancel ended them after all";
  // Only the hold is counted: the closed pipe's handle is gone, though its three transfers are
  // still running.
  EXPECT_EQ(UsbSource::OpenHandleCount(), 1);
  // The hold keeps the device open, so the packets end through it.
  bed.Unplug("1-16");
  EXPECT_TRUE(WaitFor([&] { return bed.TransfersInFlight("1-16") == 0; }));
  EXPECT_TRUE(CloseHandle(hold));
  EXPECT_TRUE(bed.Stream("1-16").empty());
  ExpectBaseline("1-16");
}

TEST_F(UsbSourceTest, DiscardInputDropsStaleRepliesOnly) {
  const std::string path = bed.Plug("1-13");
  UseSource("usb:fff0:0001");
  ASSERT_EQ(usb.CountUnits(), 1);
  const HANDLE out = OpenPipe(path, 0);
  const HANDLE in = OpenPipe(path, 1);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(WriteFile(out, MakeResetProbe().bytes, PACKET_SIZE, nullptr));
  // Three probes leave three replies waiting. The drain makes sure the unit has all of them before
  // the input is discarded.
  ASSERT_TRUE(FlushFileBuffers(out));
  EXPECT_TRUE(DiscardInput(in));
  EXPECT_TRUE(DiscardInput(in)) << "nothing waiting is no failure";
  ASSERT_TRUE(WriteFile(out, MakeBootCommand().bytes, PACKET_SIZE, nullptr));
  std::uint8_t reply[PACKET_SIZE] = {};
  ASSERT_TRUE(ReadFile(in, reply, PACKET_SIZE, nullptr));
  EXPECT_EQ(std::memcmp(reply, MakeBootCommand().bytes, 4), 0)
      << "the answer is to the boot command, not a stale probe";
  CloseHandle(out);
  CloseHandle(in);
  ExpectBaseline("1-13");
}

// A unit without a serial and a path where nothing is plugged both return false, so a caller can't
// tell the two apart by the result alone.
TEST_F(UsbSourceTest, SerialNumberComesFromTheDeviceWhenItHasOne) {
  unitsim::UsbUnitOptions named;
  named.serial = "PLW-000123";
  const std::string withSerial = bed.Plug("1-14", named);
  const std::string without = bed.Plug("1-15");
  UseSource("usb:fff0:0001");
  ASSERT_EQ(usb.CountUnits(), 2);
  char serial[64] = {};
  ASSERT_TRUE(GetDeviceSerialNumber(withSerial.c_str(), serial, sizeof serial));
  EXPECT_STREQ(serial, "PLW-000123");
  EXPECT_FALSE(GetDeviceSerialNumber(without.c_str(), serial, sizeof serial));
  EXPECT_FALSE(GetDeviceSerialNumber("usb:9-9", serial, sizeof serial));
  ExpectBaseline("1-14");
}

TEST_F(UsbSourceTest, EightThreadsOpeningAtOnceEachReachTheirOwnUnit) {
  std::vector<std::string> paths;
  // Ports 1-1 to 1-8 sort in the order they are plugged, so list index i is port i + 1 and matches
  // paths[i].
  for (int i = 0; i < 8; ++i) paths.push_back(bed.Plug("1-" + std::to_string(i + 1)));
  UseSource("usb:fff0:0001");
  ASSERT_EQ(usb.CountUnits(), 8);
  std::vector<std::thread> threads;
  // Each thread writes its own slot only, and the slots are read after the join, so no lock is
  // needed.
  int wrong[8] = {};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        const auto unit = static_cast<std::uint8_t>(i);
        const HANDLE out = usb.OpenUnitPipe(unit, paths[i].c_str(), CUsb::OUT_PIPE);
        // Each thread marks its unit with a packet only that unit may get.
        CommandPacket mark = MakeDataStartCommand(UpdateKind::VOICE, static_cast<std::uint32_t>(i));
        // The steps stop at the first failure, so a round adds at most one to the count.
        if (out == INVALID_HANDLE_VALUE || !WriteFile(out, mark.bytes, PACKET_SIZE, nullptr) || !FlushFileBuffers(out))
          ++wrong[i];
        usb.CloseUnitPipe(unit, CUsb::OUT_PIPE);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(wrong[i], 0) << "unit " << i;
    const auto files = bed.Files("1-" + std::to_string(i + 1));
    EXPECT_EQ(files.size(), 20u) << "unit " << i;
    // The announced size is the thread's number: thread 3 must leave 20 files of size 3 on port
    // 1-4, one a round. A packet sent to the wrong unit would show as a foreign size there and as
    // a file too few on its own unit.
    for (const auto& f : files) EXPECT_EQ(f.announcedSize, static_cast<std::uint32_t>(i)) << "unit " << i;
    ExpectBaseline("1-" + std::to_string(i + 1));
  }
}

}  // namespace
