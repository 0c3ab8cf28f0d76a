#pragma once
// One unit played as a USB device in a umockdev testbed: its usbdevfs ioctls
// are answered here, its OUT transfers feed the unit's protocol core and its
// IN transfers carry the core's replies. Full-speed bulk timing can be
// modelled: transfers then end at frame ends, a bounded number per frame.
#include "UnitObserver.h"
#include "UnitOptions.h"
#include "UnitProtocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace unitsim {

struct UsbUnitOptions {
  UnitOptions unit;  // unit.busy: the claim of interface 0 is refused
  std::uint16_t vendor = 0xfff0;
  std::uint16_t product = 0x0001;
  // A kernel driver is bound to interface 0.
  bool driverBound = false;
  // The first endpoint is the bulk IN one: not a unit, it must not open.
  bool endpointsSwapped = false;
  // A cancelled transfer is acknowledged but stays in flight, as on a host
  // whose cancels do not end; it ends only with the unplug.
  bool cancelIgnored = false;
  // The iSerialNumber string; empty: the device has none.
  std::string serial;
  // Frame length in modelled time; 0 ends every transfer at once.
  int frameMs = 0;
  // OUT packets a frame carries at most.
  int slotsPerFrame = 19;
};

class EmulatedUsbUnit {
 public:
  // Makes the device's node, ioctl handler and descriptors, then adds it
  // under `sysParent` (a hub's sysfs path), which sends its add uevent.
  EmulatedUsbUnit(UMockdevTestbed* testbed, const std::string& portPath, int bus, int devnum,
                  const std::string& sysParent, const UsbUnitOptions& options, UnitObserver* observer);
  ~EmulatedUsbUnit();
  EmulatedUsbUnit(const EmulatedUsbUnit&) = delete;
  EmulatedUsbUnit& operator=(const EmulatedUsbUnit&) = delete;

  const std::string& SysPath() const { return sysPath_; }
  const std::string& DevNode() const { return devNode_; }
  std::string DevicePath() const { return "usb:" + portPath_; }
  const UsbUnitOptions& Options() const { return options_; }

  // A frame's end: the transfers due end (frame timing only).
  void Tick();
  // The unit reached its unplug point and waits to be taken away.
  bool UnplugDue() const;
  // After the remove uevent: transfers in flight end with -ESHUTDOWN and
  // every later call fails with ENODEV.
  void MarkGone();
  bool IsPlugged() const;

  // Station-side state, for checks that a station let go of the unit.
  bool Claimed() const;
  // Descriptors of this process open on the unit's node, the testbed's own
  // end left out: the testbed and the station share the process.
  int OpenClients() const;
  // Once its node is gone: whether a station may still use the unit, since a
  // descriptor of this process is open on the node or a station's connection
  // to its handler is (a station in another process).
  bool Held() const;
  int TransfersInFlight() const;
  // Requests to take the unit from its kernel driver: a station never makes one.
  int DetachRequests() const;

  const UnitProtocol& Protocol() const { return protocol_; }

 private:
  struct Urb {
    UMockdevIoctlData* urb = nullptr;
    UMockdevIoctlData* buffer = nullptr;
    unsigned long address = 0;
    std::uint8_t type = 0;
    std::uint8_t endpoint = 0;
    int length = 0;
  };

  static int OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
  static void OnClientConnected(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
  void HandleIoctl(UMockdevIoctlClient* client);
  // The call's argument, `size` bytes of it; null once the call has failed with EFAULT.
  static UMockdevIoctlData* ResolveArg(UMockdevIoctlClient* client, std::size_t size);
  void AnswerCapabilities(UMockdevIoctlClient* client);
  // Interface 0 only, for one client at a time, and never while busy or bound to a driver.
  void ClaimOrRelease(UMockdevIoctlClient* client, bool claim);
  void AnswerDriver(UMockdevIoctlClient* client);
  void Submit(UMockdevIoctlClient* client);
  void Reap(UMockdevIoctlClient* client);
  void Discard(UMockdevIoctlClient* client);
  void AnswerControl(Urb& urb);
  // Moves what can end now from the queues to the reapable list. `budget`
  // bounds the OUT packets taken (frame timing).
  void Serve(int budget);
  void Finish(Urb urb, int status, int actual);
  void UpdateReady();
  bool QueueReply(const std::uint8_t* reply);

  UMockdevTestbed* const testbed_;
  const std::string portPath_;
  const UsbUnitOptions options_;
  std::string sysPath_;
  std::string devNode_;
  UMockdevIoctlBase* handler_ = nullptr;
  std::string nodePath_;  // the node's file in the testbed
  int nodeFd_ = -1;       // our end of the node: holds a byte while nothing is reapable

  mutable std::mutex mutex_;
  UnitProtocol protocol_;
  std::deque<Urb> pendingOut_;
  std::deque<Urb> pendingIn_;
  std::deque<Urb> reapable_;
  std::deque<std::array<std::uint8_t, UnitProtocol::PACKET_SIZE>> replies_;
  // The client whose claim holds; a claimant that closed its node keeps it
  // only until another client asks, as the kernel would have released it.
  UMockdevIoctlClient* claimant_ = nullptr;
  std::vector<UMockdevIoctlClient*> clients_;  // every station connection, each with a reference
  bool gone_ = false;
  bool ready_ = false;
  bool unplugDue_ = false;
  int detachRequests_ = 0;
};

}  // namespace unitsim
