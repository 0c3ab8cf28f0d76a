/*
 * Opens USB units by device path and moves data through integer handles. An open parses the path,
 * starts libusb, finds the device, joins the unit's session and files the result in the handle
 * table, whose number the caller gets. Transfer calls look up the pipe and work on their own
 * shared reference, so the table's lock is not held while they wait and a Close meanwhile does not
 * free the pipe under them. Close undoes an open in reverse order. The path queries work without a
 * handle and leave the sessions alone.
 */
#include "platform/UsbSource.h"

#include "platform/linux/Fail.h"
#include "platform/linux/UsbContext.h"
#include "platform/linux/UsbHandles.h"
#include "platform/linux/UsbStringRequest.h"
#include "platform/linux/UsbUnitFinder.h"

#include <unistd.h>
#include <utility>

namespace platform {
namespace {

using Role = UsbSessions::Role;

struct State {
  // First, so that it ends last: its thread completes the transfers of
  // every pipe the handles and sessions below hold.
  UsbContext context;
  // Members are destroyed in reverse order: the handle table with its pipes goes first, then the
  // sessions with their device handles, then the context.
  UsbSessions sessions;
  UsbHandles handles;
};

// Built on the first call, which C++ makes exclusive among threads.
State& S() {
  static State state;
  return state;
}

// A unit's device path; false for anything else.
bool ParseDevicePath(const char* devicePath, UsbUnitFinder::Name& parsed) {
  // The checks run from left to right, so a path that is not a USB name does not start libusb.
  return UsbSource::IsUsbName(devicePath) && UsbUnitFinder::ParseName(devicePath, parsed) && S().context.Start();
}

// "bus.address": no other device has it while this plug lasts.
std::string IdentityText(unsigned bus, unsigned address) { return std::to_string(bus) + "." + std::to_string(address); }

// Gives an open that has joined its unit's session its handle: a pipe gets
// its transfers, a hold the identity of the plug it claimed. Whatever fails
// gives the session back.
HANDLE AddHandle(Role role, const UsbSessions::Joined& joined, bool out, std::uint8_t endpoint) {
  // Add consumes the entry, so the failure path below uses the caller's joined rather than the
  // copy in here.
  UsbHandles::Entry entry{INVALID_HANDLE_VALUE, role, joined, nullptr, {}};
  if (role == Role::PIPE) entry.pipe = UsbPipe::Make(out, endpoint, joined.device);
  if (role == Role::HOLD) {
    libusb_device* device = libusb_get_device(joined.device);
    entry.heldIdentity = IdentityText(libusb_get_bus_number(device), libusb_get_device_address(device));
  }
  const HANDLE handle =
      role != Role::PIPE || entry.pipe != nullptr ? S().handles.Add(std::move(entry)) : INVALID_HANDLE_VALUE;
  // Reached when the pipe has no transfers, no descriptor can be made or the table is full. A
  // probe's session is -1, so it has nothing to give back.
  if (handle == INVALID_HANDLE_VALUE) {
    if (joined.session >= 0) S().sessions.Leave(joined.session);
    return FailOpen(ERROR_GEN_FAILURE);
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

}  // namespace

bool UsbSource::Owns(HANDLE handle) { return S().handles.Owns(handle); }

bool UsbSource::List(const UnitSource& source, std::vector<std::string>& paths) {
  return S().context.Start() && UsbUnitFinder::List(S().context.Get(), source, paths);
}

HANDLE UsbSource::Open(const char* devicePath, int pipe, std::uint32_t access, std::uint32_t share) {
  UsbUnitFinder::Name parsed;
  if (!UsbUnitFinder::ParseName(devicePath, parsed)) return FailOpen(ERROR_FILE_NOT_FOUND);
  if (!S().context.Start()) return FailOpen(ERROR_GEN_FAILURE);
  const bool bare = pipe == BARE_DEVICE;
  if (!bare && (pipe < 0 || pipe > 1)) return FailOpen(ERROR_FILE_NOT_FOUND);
  const bool out = pipe == 0;
  // Pipe 0 carries data to the unit and needs GENERIC_WRITE; pipe 1 brings data back and needs
  // GENERIC_READ. Opening pipe 1 with GENERIC_WRITE alone is therefore denied.
  if (!bare && (access & (out ? GENERIC_WRITE : GENERIC_READ)) == 0) return FailOpen(ERROR_ACCESS_DENIED);

  const UsbUnitFinder::DeviceRef device = UsbUnitFinder::Find(S().context.Get(), parsed.portPath);
  if (device == nullptr) return FailOpen(ERROR_FILE_NOT_FOUND);
  std::uint8_t outEndpoint = 0;
  std::uint8_t inEndpoint = 0;
  if (!UsbUnitFinder::Endpoints(device.get(), outEndpoint, inEndpoint)) return FailOpen(ERROR_GEN_FAILURE);

  // On the bare device, share 0 asks for exclusive use and becomes a hold; any other value only
  // probes.
  const Role role = bare ? (share != 0 ? Role::PROBE : Role::HOLD) : Role::PIPE;
  UsbSessions::Joined joined;
  // Join has already set the last error, and FailOpen here would replace its reason, such as a
  // sharing violation.
  if (!S().sessions.Join(parsed.portPath, device.get(), role, joined)) return INVALID_HANDLE_VALUE;
  return AddHandle(role, joined, out, out ? outEndpoint : inEndpoint);
}

bool UsbSource::Read(HANDLE handle, void* buffer, std::uint32_t size, std::uint32_t* moved) {
  // The pipe sets the count only on success, so a read that fails halfway reports 0 bytes.
  if (moved) *moved = 0;
  const std::shared_ptr<UsbPipe> pipe = S().handles.PipeOf(handle);
  return pipe != nullptr && pipe->Read(buffer, size, moved);
}

bool UsbSource::Write(HANDLE handle, const void* buffer, std::uint32_t size, std::uint32_t* moved) {
  if (moved) *moved = 0;
  const std::shared_ptr<UsbPipe> pipe = S().handles.PipeOf(handle);
  return pipe != nullptr && pipe->Write(buffer, size, moved);
}

bool UsbSource::Flush(HANDLE handle) {
  const std::shared_ptr<UsbPipe> pipe = S().handles.PipeOf(handle);
  return pipe != nullptr && pipe->Flush();
}

// With 150 bytes submitted and 100 taken by the unit, this gives 50. For an IN pipe or an unknown
// handle it returns false and leaves bytes alone.
bool UsbSource::Untaken(HANDLE handle, std::uint32_t& bytes) {
  const std::shared_ptr<UsbPipe> pipe = S().handles.PipeOf(handle);
  if (pipe == nullptr || !pipe->IsOut()) return false;
  bytes = pipe->Untaken();
  return true;
}

bool UsbSource::DiscardInput(HANDLE handle) {
  const std::shared_ptr<UsbPipe> pipe = S().handles.PipeOf(handle);
  return pipe != nullptr && pipe->DiscardInput();
}

int UsbSource::OpenHandleCount() { return S().handles.Count(); }

// The entry leaves the table first, so new calls no longer find the pipe. Transfers are cancelled
// before the session is left, because leaving may close the device they run on. The descriptor
// closes last, which keeps its number from being reused during the teardown.
bool UsbSource::Close(HANDLE handle) {
  UsbHandles::Entry entry;
  if (!S().handles.Take(handle, entry)) return false;
  if (entry.pipe != nullptr) {
    entry.pipe->CancelInFlight();
    // A transfer that did not end even so keeps the pipe alive until it does.
    entry.pipe.reset();
  }
  // A probe's session is -1, which Leave would use as an array index.
  if (entry.role != Role::PROBE) S().sessions.Leave(entry.joined.session);
  return ::close(static_cast<int>(handle)) == 0;
}

// Opens the device for itself without claiming the interface, so a hold or pipes in this process
// do not make it fail with a sharing violation. The string is read by control transfers, which
// need no claim.
bool UsbSource::SerialNumber(const char* devicePath, char* buffer, std::uint32_t size) {
  UsbUnitFinder::Name parsed;
  if (buffer == nullptr || size == 0 || !ParseDevicePath(devicePath, parsed)) return false;
  const UsbUnitFinder::DeviceRef device = UsbUnitFinder::Find(S().context.Get(), parsed.portPath);
  if (device == nullptr) return false;
  libusb_device_handle* handle = nullptr;
  const bool ok = libusb_open(device.get(), &handle) == 0 && UsbStringRequest::ReadSerialNumber(handle, buffer, size);
  if (handle != nullptr) libusb_close(handle);
  return ok;
}

// Bus 1 and address 7 give "1.7", the same form AddHandle stores for a hold, so the two can be
// compared. Empty when the unit is not found.
std::string UsbSource::Identity(const char* devicePath) {
  std::uint8_t bus = 0;
  std::uint8_t address = 0;
  if (!Address(devicePath, bus, address)) return {};
  return IdentityText(bus, address);
}

// The text was stored at open, so it still names the claimed plug after the unit is gone. Pipes,
// probes and unknown handles give an empty string.
std::string UsbSource::HeldIdentity(HANDLE hold) {
  UsbHandles::Entry entry;
  return S().handles.Find(hold, entry) ? entry.heldIdentity : std::string();
}

bool UsbSource::Ids(const char* devicePath, std::uint16_t& vendor, std::uint16_t& product) {
  UsbUnitFinder::Name parsed;
  if (!ParseDevicePath(devicePath, parsed)) return false;
  const UsbUnitFinder::DeviceRef device = UsbUnitFinder::Find(S().context.Get(), parsed.portPath);
  if (device == nullptr) return false;
  libusb_device_descriptor d{};
  // If this read fails, both ids are set to 0 from the cleared descriptor; the earlier returns
  // leave them unchanged.
  const bool read = libusb_get_device_descriptor(device.get(), &d) == 0;
  vendor = d.idVendor;
  product = d.idProduct;
  return read;
}

// Both numbers come from libusb's own record of the device, so the unit is not opened.
bool UsbSource::Address(const char* devicePath, std::uint8_t& bus, std::uint8_t& address) {
  UsbUnitFinder::Name parsed;
  if (!ParseDevicePath(devicePath, parsed)) return false;
  const UsbUnitFinder::DeviceRef device = UsbUnitFinder::Find(S().context.Get(), parsed.portPath);
  if (device == nullptr) return false;
  bus = libusb_get_bus_number(device.get());
  address = libusb_get_device_address(device.get());
  return true;
}

}  // namespace platform
