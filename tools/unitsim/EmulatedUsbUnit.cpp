/*
 * Answers a station's usbfs calls for one emulated device. Submit queues a transfer, Serve feeds
 * OUT data to the protocol core and pairs the core's queued replies with IN transfers, Finish
 * moves ended transfers to the reapable list, and Reap hands them back. The ioctl entry, Tick and
 * MarkGone take the mutex, and the helpers below them expect it held. Whoever changes the reapable
 * list or the gone flag must then call UpdateReady, or a station sleeping in poll is not woken.
 */
#include "EmulatedUsbUnit.h"

#include <umockdev.h>

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace unitsim {
namespace {

constexpr std::uint8_t OUT_ENDPOINT = 0x01;
// Same endpoint number as the OUT one; the high bit marks the direction towards the host.
constexpr std::uint8_t IN_ENDPOINT = 0x81;
// Replies a unit keeps for a station that has not read them yet.
constexpr std::size_t MAX_REPLIES = 16;
// The device descriptor names this index and AnswerControl serves the string under it, so both
// must use the same constant.
constexpr std::uint8_t SERIAL_INDEX = 3;
// The kernel's number for full speed, which the speed query returns as the result of the call
// itself.
constexpr int USB_SPEED_FULL = 2;

// USB descriptors are little-endian: 0x0200 becomes the bytes 00 02.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Device and configuration descriptors as sysfs keeps them: one bulk OUT and
// one bulk IN endpoint of 64 bytes on a vendor-specific interface 0.
std::vector<std::uint8_t> UnitDescriptors(const UsbUnitOptions& o) {
  std::vector<std::uint8_t> d = {18, 1};
  Put16(d, 0x0200);
  d.insert(d.end(), {0, 0, 0, 64});
  Put16(d, o.vendor);
  Put16(d, o.product);
  Put16(d, 0x0100);
  // String index 0 tells the host that the device has no serial number.
  d.insert(d.end(), {0, 0, static_cast<std::uint8_t>(o.serial.empty() ? 0 : SERIAL_INDEX), 1});
  const std::uint8_t first = o.endpointsSwapped ? IN_ENDPOINT : OUT_ENDPOINT;
  const std::uint8_t second = o.endpointsSwapped ? OUT_ENDPOINT : IN_ENDPOINT;
  // The 32 is the total length of this descriptor and the three after it, 9 + 9 + 7 + 7, and must
  // change with them.
  d.insert(d.end(), {9, 2, 32, 0, 1, 1, 0, 0x80, 50});
  d.insert(d.end(), {9, 4, 0, 0, 2, 0xFF, 0, 0, 0});
  d.insert(d.end(), {7, 5, first, 2, 64, 0, 0});
  d.insert(d.end(), {7, 5, second, 2, 64, 0, 0});
  return d;
}

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

}  // namespace

// The reply callback ends in replies_, which is declared after protocol_ and so is built later: it
// can be used only from the constructor's body on. A failed step throws, and the caller gets no
// unit.
EmulatedUsbUnit::EmulatedUsbUnit(UMockdevTestbed* testbed, const std::string& portPath, int bus, int devnum,
                                 const std::string& sysParent, const UsbUnitOptions& options, UnitObserver* observer)
    : testbed_(testbed),
      portPath_(portPath),
      options_(options),
      protocol_(portPath, options.unit, observer, [this](const std::uint8_t* reply) { return QueueReply(reply); }) {
  char node[64];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, devnum);
  devNode_ = node;
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  const std::string rootDir = root;
  g_free(root);

  // umockdev_testbed_add_device sends the add uevent itself, and a station
  // may open the unit the moment it hears it: everything the unit is made of
  // exists before that call, or the station would find no node, a node whose
  // calls reach no handler, or a device without descriptors.

  // The node is a FIFO: poll() finds it writable, as libusb waits for a
  // usbfs node to be, only while it holds no byte, and it holds one while
  // nothing is reapable, so libusb sleeps instead of spinning.
  nodePath_ = rootDir + devNode_;
  const std::string folder = nodePath_.substr(0, nodePath_.rfind('/'));
  Check(g_mkdir_with_parents(folder.c_str(), 0755) == 0, "cannot make folder " + folder);
  Check(::mkfifo(nodePath_.c_str(), 0666) == 0, "cannot make node " + nodePath_);
  // Opening for both reading and writing does not wait for a peer, and the non-blocking mode keeps
  // the byte moves in UpdateReady from ever stalling under the mutex.
  nodeFd_ = ::open(nodePath_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  Check(nodeFd_ >= 0, "cannot open node " + nodePath_);
  ::fcntl(nodeFd_, F_SETPIPE_SZ, 4096);
  // The pipe was cut to one 4096-byte page so that this single byte is enough to make poll find it
  // not writable. It matches ready_, which starts false.
  const std::uint8_t byte = 0;
  Check(::write(nodeFd_, &byte, 1) == 1, "cannot fill node " + nodePath_);

  // The stray reply goes in before the device is announced, so it is first in line for the
  // station's first IN transfer.
  if (options.unit.strayReply) {
    std::uint8_t stray[UnitProtocol::PACKET_SIZE];
    UnitProtocol::MakeStrayReply(stray);
    QueueReply(stray);
  }

  handler_ = umockdev_ioctl_base_new();
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&EmulatedUsbUnit::OnIoctl), this);
  g_signal_connect(handler_, "client-connected", G_CALLBACK(&EmulatedUsbUnit::OnClientConnected), this);
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed_, devNode_.c_str(), handler_, &error)) {
    const std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("cannot attach the ioctl handler of " + devNode_ + ": " + message);
  }

  // The binary attributes go into the device's sysfs folder before umockdev
  // fills in the rest of it, which it allows for a folder without a uevent file.
  sysPath_ = sysParent + "/" + portPath;
  const std::string sysFolder = rootDir + sysPath_;
  Check(g_mkdir_with_parents(sysFolder.c_str(), 0755) == 0, "cannot make folder " + sysFolder);
  std::vector<std::uint8_t> descriptors = UnitDescriptors(options);
  umockdev_testbed_set_attribute_binary(testbed_, sysPath_.c_str(), "descriptors", descriptors.data(),
                                        static_cast<gint>(descriptors.size()));
  if (!options.serial.empty())
    umockdev_testbed_set_attribute(testbed_, sysPath_.c_str(), "serial", options.serial.c_str());

  // 189 is the kernel's major number for USB device nodes, and each bus has 128 minors: bus 1
  // device 5 gives 189:4, bus 2 device 1 gives 189:128.
  const std::string dev = "189:" + std::to_string((bus - 1) * 128 + devnum - 1);
  char vendor[8];
  char product[8];
  std::snprintf(vendor, sizeof vendor, "%04x", options.vendor);
  std::snprintf(product, sizeof product, "%04x", options.product);
  const std::string busText = std::to_string(bus);
  const std::string devText = std::to_string(devnum);
  char productProperty[32];
  // This property has unpadded hex numbers, unlike the four-digit attributes: the default ids give
  // "fff0/1/100" here but "0001" as idProduct. The 100 repeats the device release 0x0100 of the
  // descriptor.
  std::snprintf(productProperty, sizeof productProperty, "%x/%x/100", options.vendor, options.product);
  // The first null ends the sysfs attributes and starts the uevent properties; the second ends the
  // call's list.
  gchar* path = umockdev_testbed_add_device(testbed_, "usb", portPath.c_str(), sysParent.c_str(), "busnum",
                                            busText.c_str(), "devnum", devText.c_str(), "bConfigurationValue", "1",
                                            "speed", "12", "idVendor", vendor, "idProduct", product, "dev", dev.c_str(),
                                            nullptr, "DEVTYPE", "usb_device", "DEVNAME", node, "ID_VENDOR_ID", vendor,
                                            "ID_MODEL_ID", product, "PRODUCT", productProperty, nullptr);
  // The descriptors were already written under sysPath_, so a device added at another path would
  // lack them.
  const bool added = path != nullptr && sysPath_ == path;
  g_free(path);
  Check(added, "cannot add USB device " + portPath + " at " + sysPath_);
}

EmulatedUsbUnit::~EmulatedUsbUnit() {
  GError* error = nullptr;
  // Detaching and disconnecting come before the queues are emptied, so that no callback starts on
  // an object being taken down. They also come before the lock, which a callback still running may
  // need.
  umockdev_testbed_detach_ioctl(testbed_, devNode_.c_str(), &error);
  g_clear_error(&error);
  g_signal_handlers_disconnect_by_data(handler_, this);
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::deque<Urb>* queue : {&pendingOut_, &pendingIn_, &reapable_}) {
    for (Urb& u : *queue) {
      umockdev_ioctl_data_unref(u.buffer);
      umockdev_ioctl_data_unref(u.urb);
    }
    queue->clear();
  }
  for (UMockdevIoctlClient* client : clients_) g_object_unref(client);
  g_object_unref(handler_);
  if (nodeFd_ >= 0) ::close(nodeFd_);
}

int EmulatedUsbUnit::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  static_cast<EmulatedUsbUnit*>(self)->HandleIoctl(client);
  // TRUE tells umockdev that the call was handled, so each path through HandleIoctl has to
  // complete the client itself, or the station's call would not return.
  return TRUE;
}

void EmulatedUsbUnit::OnClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  auto* unit = static_cast<EmulatedUsbUnit*>(self);
  std::lock_guard<std::mutex> lock(unit->mutex_);
  // The reference keeps a closed client's object alive, so claimant_, which holds none of its own,
  // can still be asked whether it is connected. The destructor drops it.
  unit->clients_.push_back(static_cast<UMockdevIoctlClient*>(g_object_ref(client)));
}

void EmulatedUsbUnit::HandleIoctl(UMockdevIoctlClient* client) {
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  std::unique_lock<std::mutex> lock(mutex_);
  // Reaping goes on after the unplug, because the station must still collect the transfers
  // MarkGone ended; Reap itself answers ENODEV once none are left.
  const bool reaping = request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB;
  if (gone_ && !reaping) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return;
  }
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: AnswerCapabilities(client); return;
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: ClaimOrRelease(client, request == USBDEVFS_CLAIMINTERFACE); return;
    case USBDEVFS_GETDRIVER: AnswerDriver(client); return;
    case USBDEVFS_GET_SPEED: umockdev_ioctl_client_complete(client, USB_SPEED_FULL, 0); return;
    case USBDEVFS_SUBMITURB: Submit(client); return;
    case USBDEVFS_DISCARDURB: Discard(client); return;
    case USBDEVFS_REAPURBNDELAY:
    case USBDEVFS_REAPURB: Reap(client); return;
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    // Acknowledged without effect: the queues, the claim and the protocol core stay as they are.
    case USBDEVFS_RESET: umockdev_ioctl_client_complete(client, 0, 0); return;
    case USBDEVFS_IOCTL:  // how libusb asks usbfs to unbind a driver
    case USBDEVFS_DISCONNECT_CLAIM:
      // Counted and refused whether or not a driver is bound.
      ++detachRequests_;
      umockdev_ioctl_client_complete(client, -1, EPERM);
      return;
    default: umockdev_ioctl_client_complete(client, -1, ENOTTY); return;
  }
}

// The caller must unref a non-null result. On null the call is already completed, so the caller
// just returns and must not complete it again.
UMockdevIoctlData* EmulatedUsbUnit::ResolveArg(UMockdevIoctlClient* client, std::size_t size) {
  GError* error = nullptr;
  UMockdevIoctlData* data = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, &error);
  if (data != nullptr) return data;
  g_clear_error(&error);
  umockdev_ioctl_client_complete(client, -1, EFAULT);
  return nullptr;
}

void EmulatedUsbUnit::AnswerCapabilities(UMockdevIoctlClient* client) {
  UMockdevIoctlData* data = ResolveArg(client, sizeof(std::uint32_t));
  if (data == nullptr) return;
  // libusb chooses its calls by these flags. Reaping after a disconnect is promised here and kept
  // by the exception for reaps in HandleIoctl.
  const std::uint32_t caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                             USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
  std::memcpy(data->data, &caps, sizeof caps);
  umockdev_ioctl_client_complete(client, 0, 0);
  umockdev_ioctl_data_unref(data);
}

void EmulatedUsbUnit::ClaimOrRelease(UMockdevIoctlClient* client, bool claim) {
  UMockdevIoctlData* data = ResolveArg(client, sizeof(unsigned int));
  if (data == nullptr) return;
  unsigned int iface = 0;
  std::memcpy(&iface, data->data, sizeof iface);
  umockdev_ioctl_data_unref(data);
  int code = 0;
  if (iface != 0) {
    code = EINVAL;
  } else if (claim) {
    // Claimed elsewhere or bound to a driver: the kernel answers EBUSY.
    if (claimant_ != nullptr && claimant_ != client && !umockdev_ioctl_client_get_connected(claimant_))
      claimant_ = nullptr;
    // A claimant that has disconnected was dropped just above, so a client that claimed and then
    // closed its node does not keep the next one out. The holder may claim again and succeeds.
    if (options_.unit.busy || options_.driverBound || (claimant_ != nullptr && claimant_ != client))
      code = EBUSY;
    else
      claimant_ = client;
  } else if (claimant_ == client) {
    claimant_ = nullptr;
  } else {
    // Only the holder can release; for others the interface counts as not claimed.
    code = EINVAL;
  }
  umockdev_ioctl_client_complete(client, code == 0 ? 0 : -1, code);
}

void EmulatedUsbUnit::AnswerDriver(UMockdevIoctlClient* client) {
  UMockdevIoctlData* data = ResolveArg(client, sizeof(usbdevfs_getdriver));
  if (data == nullptr) return;
  if (options_.driverBound) {
    auto* driver = reinterpret_cast<usbdevfs_getdriver*>(data->data);
    std::snprintf(driver->driver, sizeof driver->driver, "%s", "usb-storage");
    umockdev_ioctl_client_complete(client, 0, 0);
  } else {
    // ENODATA is how usbfs says that no driver is bound, which is a normal answer and not a
    // failure of the device.
    umockdev_ioctl_client_complete(client, -1, ENODATA);
  }
  umockdev_ioctl_data_unref(data);
}

void EmulatedUsbUnit::Submit(UMockdevIoctlClient* client) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  GError* error = nullptr;
  Urb u;
  u.urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
  if (u.urb == nullptr) {
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  auto* urb = reinterpret_cast<usbdevfs_urb*>(u.urb->data);
  // The URB's address in the station's memory is its identity: Discard finds the transfer by it.
  u.address = u.urb->client_addr;
  u.type = urb->type;
  u.endpoint = urb->endpoint;
  u.length = urb->buffer_length;
  const bool bulk = u.type == USBDEVFS_URB_TYPE_BULK && (u.endpoint == OUT_ENDPOINT || u.endpoint == IN_ENDPOINT);
  // AnswerControl reads an 8-byte setup packet unchecked, so a shorter control transfer has to be
  // refused here.
  const bool control = u.type == USBDEVFS_URB_TYPE_CONTROL && u.endpoint == 0 && u.length >= 8;
  if ((!bulk && !control) || u.length < 0) {
    umockdev_ioctl_data_unref(u.urb);
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  if (u.length > 0) {
    // The buffer is a pointer inside the URB, so it is resolved relative to the URB with the
    // length the station gave. The negative lengths refused above would turn into huge sizes in
    // this cast.
    u.buffer = umockdev_ioctl_data_resolve(u.urb, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(u.length), &error);
    if (u.buffer == nullptr) {
      g_clear_error(&error);
      umockdev_ioctl_data_unref(u.urb);
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return;
    }
  }
  // This ends only the submit call; the transfer's own result comes through Reap. The mutex is
  // still held, so a reap sent at once waits until the queues are up to date.
  umockdev_ioctl_client_complete(client, 0, 0);
  if (control) {
    AnswerControl(u);
  } else if (u.endpoint == OUT_ENDPOINT) {
    pendingOut_.push_back(u);
  } else {
    pendingIn_.push_back(u);
  }
  // Without frame timing the transfer is served now and without limit; otherwise it waits for the
  // next Tick. Control transfers are answered above in both cases.
  if (options_.frameMs == 0) Serve(-1);
  UpdateReady();
}

void EmulatedUsbUnit::AnswerControl(Urb& u) {
  const std::uint8_t* setup = u.buffer->data;
  // The data stage follows the setup packet in the same buffer, so the room for an answer is the
  // length less 8.
  std::uint8_t* data = u.buffer->data + 8;
  const int room = u.length - 8;
  // Little-endian, with the descriptor type in the high byte and the index in the low one: 0x0303
  // asks for string 3, the serial number.
  const int wValue = setup[2] | setup[3] << 8;
  std::vector<std::uint8_t> answer;
  if (setup[0] == 0x80 && setup[1] == 6 && (wValue >> 8) == 3) {  // GET_DESCRIPTOR, string
    const int index = wValue & 0xFF;
    if (index == 0) {
      answer = {4, 3, 0x09, 0x04};
    } else if (index == SERIAL_INDEX && !options_.serial.empty()) {
      // Two header bytes, then two bytes for each character: the serial "AB12" makes a descriptor
      // of 10 bytes.
      answer = {static_cast<std::uint8_t>(2 + 2 * options_.serial.size()), 3};
      for (char c : options_.serial) answer.insert(answer.end(), {static_cast<std::uint8_t>(c), 0});
    }
  }
  if (answer.empty()) {
    // usbfs reports a stalled endpoint as EPIPE, the usual answer of a device to a request it does
    // not support.
    Finish(u, -EPIPE, 0);
    return;
  }
  // A station may ask for more or less than there is: of a 10-byte answer, room for 255 gets 10
  // bytes and room for 2 gets the first 2. The reported length leaves out the setup packet.
  const int n = std::min<int>(room, static_cast<int>(answer.size()));
  std::memcpy(data, answer.data(), static_cast<std::size_t>(n));
  Finish(u, 0, n);
}

void EmulatedUsbUnit::Discard(UMockdevIoctlClient* client) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  unsigned long address = 0;
  std::memcpy(&address, arg->data, sizeof address);
  for (std::deque<Urb>* queue : {&pendingOut_, &pendingIn_}) {
    for (auto it = queue->begin(); it != queue->end(); ++it) {
      if (it->address != address) continue;
      if (options_.cancelIgnored) {
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
      }
      // Copied first, since erasing destroys the queue's element.
      Urb u = *it;
      queue->erase(it);
      // A cancelled transfer is not dropped: it ends with ENOENT and must still be reaped, which
      // is how the station learns that its buffer is free again.
      Finish(u, -ENOENT, 0);
      umockdev_ioctl_client_complete(client, 0, 0);
      UpdateReady();
      return;
    }
  }
  // Not pending, so it has ended already or was never submitted; an ended one can still be reaped.
  umockdev_ioctl_client_complete(client, -1, EINVAL);
}

void EmulatedUsbUnit::Reap(UMockdevIoctlClient* client) {
  if (reapable_.empty()) {
    umockdev_ioctl_client_complete(client, -1, gone_ ? ENODEV : EAGAIN);
    return;
  }
  // Resolved before the transfer leaves the list, so a bad argument fails the call without losing
  // the transfer.
  UMockdevIoctlData* target = ResolveArg(client, sizeof(void*));
  if (target == nullptr) return;
  Urb u = reapable_.front();
  reapable_.pop_front();
  // The station gets back the address of its own URB, by which it recognises the transfer.
  umockdev_ioctl_data_set_ptr(target, 0, u.urb);
  umockdev_ioctl_client_complete(client, 0, 0);
  umockdev_ioctl_data_unref(target);
  if (u.buffer != nullptr) umockdev_ioctl_data_unref(u.buffer);
  // The references taken in Submit end here, after the call is completed.
  umockdev_ioctl_data_unref(u.urb);
  UpdateReady();
}

void EmulatedUsbUnit::Serve(int budget) {
  // A negative budget never counts down to 0 and so sets no limit. Only OUT packets use it up; the
  // IN loop below is bounded by the replies at hand.
  while (!pendingOut_.empty() && budget != 0) {
    Urb& u = pendingOut_.front();
    // A stalled or pulled unit takes nothing past its fault point: the
    // packet stays in flight until the station gives up on it.
    if (protocol_.Room() < static_cast<std::size_t>(u.length)) break;
    protocol_.Consume(u.buffer->data, static_cast<std::size_t>(u.length));
    // Copied because u refers to the front element, which the next line removes.
    const Urb done = u;
    pendingOut_.pop_front();
    Finish(done, 0, done.length);
    if (budget > 0) --budget;
    if (protocol_.Halted() && protocol_.HaltKind() == UnitProtocol::Halt::UNPLUG) unplugDue_ = true;
  }
  // Checked outside the loop too, so that a unit that halts at once is noticed with no OUT
  // transfer queued. The flag only asks for the unplug; MarkGone carries it out.
  if (protocol_.HaltsAtOnce() && protocol_.HaltKind() == UnitProtocol::Halt::UNPLUG) unplugDue_ = true;
  // Runs after the OUT loop, so replies queued while packets were consumed can leave in the same
  // pass. Each IN transfer takes one reply, oldest with oldest.
  while (!pendingIn_.empty() && !replies_.empty()) {
    Urb u = pendingIn_.front();
    pendingIn_.pop_front();
    const int n = std::min<int>(u.length, static_cast<int>(UnitProtocol::PACKET_SIZE));
    std::memcpy(u.buffer->data, replies_.front().data(), static_cast<std::size_t>(n));
    replies_.pop_front();
    Finish(u, 0, n);
  }
}

// Writes the result into the URB the station will reap and passes on the references with the copy.
// The caller has to take the transfer out of its pending queue, or it would be owned twice.
void EmulatedUsbUnit::Finish(Urb u, int status, int actual) {
  auto* urb = reinterpret_cast<usbdevfs_urb*>(u.urb->data);
  urb->status = status;
  urb->actual_length = actual;
  reapable_.push_back(u);
}

void EmulatedUsbUnit::UpdateReady() {
  // An unplugged unit counts as ready, so a station asleep in poll wakes up and learns of it from
  // its next reap.
  const bool ready = !reapable_.empty() || gone_;
  if (ready == ready_) return;
  std::uint8_t byte = 0;
  // Taking the byte out makes the node writable, putting it back makes it not writable. Moving it
  // only on a change keeps the pipe at one byte or none.
  if (ready) {
    [[maybe_unused]] const ssize_t n = ::read(nodeFd_, &byte, 1);
  } else {
    [[maybe_unused]] const ssize_t n = ::write(nodeFd_, &byte, 1);
  }
  ready_ = ready;
}

// Takes no lock, because Serve holds the mutex while the protocol core runs and the constructor
// calls this before a client can connect. With 16 replies unread the next is refused, and false
// tells the core so.
bool EmulatedUsbUnit::QueueReply(const std::uint8_t* reply) {
  if (replies_.size() >= MAX_REPLIES) return false;
  std::array<std::uint8_t, UnitProtocol::PACKET_SIZE> r{};
  std::memcpy(r.data(), reply, r.size());
  replies_.push_back(r);
  return true;
}

void EmulatedUsbUnit::Tick() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (gone_) return;
  // With 19 slots, 45 queued OUT packets that the core has room for end over three frames, as 19,
  // 19 and 7.
  Serve(options_.frameMs > 0 ? options_.slotsPerFrame : -1);
  UpdateReady();
}

bool EmulatedUsbUnit::UnplugDue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Turns false again once the unit is marked gone, so the same unplug is not asked for twice.
  return unplugDue_ && !gone_;
}

void EmulatedUsbUnit::MarkGone() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (gone_) return;
  gone_ = true;
  for (std::deque<Urb>* queue : {&pendingOut_, &pendingIn_}) {
    // Finish appends to the reapable list only, so the queue being walked does not change.
    // Transfers whose cancel was ignored end here as well.
    for (Urb& u : *queue) Finish(u, -ESHUTDOWN, 0);
    queue->clear();
  }
  claimant_ = nullptr;
  UpdateReady();
}

bool EmulatedUsbUnit::IsPlugged() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !gone_;
}

bool EmulatedUsbUnit::Claimed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A claimant that closed its node stays set until another client claims, so the pointer alone
  // does not prove a claim.
  return claimant_ != nullptr && umockdev_ioctl_client_get_connected(claimant_);
}

int EmulatedUsbUnit::OpenClients() const {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // A descriptor may be closed between the listing and this read; the error code then leaves an
    // empty target, which matches nothing, where the other overload would throw.
    std::error_code error;
    // An unplugged unit's node is gone from the testbed: its links read "(deleted)".
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target == nodePath_ || target == nodePath_ + " (deleted)") ++n;
  }
  // The one left out is nodeFd_, which this object keeps open itself.
  return n - 1;
}

bool EmulatedUsbUnit::Held() const {
  // With the node gone no open can begin; one that got the node shows as a descriptor.
  if (OpenClients() > 0) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  // Closed clients stay in the list, so each has to be asked whether it is still connected.
  return std::any_of(clients_.begin(), clients_.end(),
                     [](UMockdevIoctlClient* client) { return umockdev_ioctl_client_get_connected(client); });
}

int EmulatedUsbUnit::DetachRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return detachRequests_;
}

int EmulatedUsbUnit::TransfersInFlight() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ended transfers count until they are reaped, since the station has not got them back yet.
  return static_cast<int>(pendingOut_.size() + pendingIn_.size() + reapable_.size());
}

}  // namespace unitsim
