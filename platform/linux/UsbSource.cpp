#include "platform/UsbSource.h"

#include "platform/DeviceInfoList.h"
#include "platform/FileIo.h"

#include <libusb.h>

#include <sys/eventfd.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int MAX_SESSIONS = 32;
constexpr int MAX_HANDLES = 128;
constexpr int MAX_PORT_PATH = 32;
constexpr int MAX_PORT_DEPTH = 7;
// A cancelled transfer ends at once on a working host; one that does not end
// within this long is left to leak rather than be freed while in flight.
constexpr int CANCEL_WAIT_MS = 1000;
// The event thread wakes this often to see whether it should end.
constexpr int EVENT_POLL_MS = 200;
constexpr int DISCARD_LIMIT = 64;
// The longest descriptor a device can send.
constexpr int MAX_DESCRIPTOR = 255;

struct Pipe;

struct Slot {
  libusb_transfer* transfer = nullptr;
  std::uint8_t buffer[PACKET_SIZE] = {};
  bool busy = false;
  bool done = false;
  libusb_transfer_status status = LIBUSB_TRANSFER_COMPLETED;
  int actual = 0;
  Pipe* pipe = nullptr;
};

struct Pipe {
  bool out = false;
  std::uint8_t endpoint = 0;
  libusb_device_handle* device = nullptr;
  int slotCount = 0;
  Slot slots[UsbSource::MAX_OUT_IN_FLIGHT];
  int inFlight = 0;
  int next = 0;
  bool failed = false;
  // OUT bytes submitted, and of them those the unit took before any failed.
  std::uint64_t submitted = 0;
  std::uint64_t taken = 0;
  bool leaked = false;  // a transfer never ended: its memory must stay
  Clock::time_point lastProgress{};
};

enum class Role { PROBE, HOLD, PIPE };

struct Session {
  char portPath[MAX_PORT_PATH] = {};
  bool used = false;
  bool ready = false;  // false while another thread is opening or probing it
  bool held = false;
  int refs = 0;
  libusb_device_handle* device = nullptr;
};

struct Entry {
  HANDLE handle = INVALID_HANDLE_VALUE;
  Role role = Role::PROBE;
  int session = -1;
  Pipe* pipe = nullptr;
};

class State {
 public:
  ~State() {
    if (!events.joinable()) return;
    stopEvents.store(true);
    libusb_interrupt_event_handler(context);
    events.join();
  }

  // Starts libusb and its event thread once; false when libusb cannot start.
  bool Start() {
    std::call_once(started, [this] {
      if (libusb_init(&context) != 0) {
        context = nullptr;
        return;
      }
      events = std::thread([this] {
        while (!stopEvents.load()) {
          timeval tv{0, EVENT_POLL_MS * 1000};
          libusb_handle_events_timeout_completed(context, &tv, nullptr);
        }
      });
    });
    return context != nullptr;
  }

  libusb_context* context = nullptr;
  std::once_flag started;
  std::thread events;
  std::atomic<bool> stopEvents{false};

  // Guards sessions, handles and every pipe's slots and counters.
  std::mutex mutex;
  std::condition_variable changed;
  Session sessions[MAX_SESSIONS];
  Entry handles[MAX_HANDLES];
  std::atomic<int> handleCount{0};
};

State& S() {
  static State state;
  return state;
}

bool Fail(std::uint32_t error) {
  SetLastError(error);
  return false;
}

HANDLE FailOpen(std::uint32_t error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

std::uint32_t ErrorOf(int libusbError) {
  switch (libusbError) {
    case LIBUSB_ERROR_BUSY: return ERROR_SHARING_VIOLATION;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND: return ERROR_FILE_NOT_FOUND;
    case LIBUSB_ERROR_ACCESS: return ERROR_ACCESS_DENIED;
    default: return ERROR_GEN_FAILURE;
  }
}

// "1-2.3" for bus 1, ports 2 and 3; false for a root hub.
bool PortPathOf(libusb_device* device, char (&path)[MAX_PORT_PATH], std::uint8_t* key, int& keyLength) {
  std::uint8_t ports[MAX_PORT_DEPTH];
  const int n = libusb_get_port_numbers(device, ports, MAX_PORT_DEPTH);
  if (n <= 0) return false;
  const int bus = libusb_get_bus_number(device);
  int at = std::snprintf(path, sizeof path, "%d-%d", bus, ports[0]);
  for (int i = 1; i < n && at < MAX_PORT_PATH; ++i) at += std::snprintf(path + at, sizeof path - at, ".%d", ports[i]);
  if (key != nullptr) {
    key[0] = static_cast<std::uint8_t>(bus);
    std::copy(ports, ports + n, key + 1);
    keyLength = n + 1;
  }
  return at < MAX_PORT_PATH;
}

bool Listed(const UnitSource& source, libusb_device* device) {
  libusb_device_descriptor d{};
  return libusb_get_device_descriptor(device, &d) == 0 && source.Lists(d.idVendor, d.idProduct);
}

// The listed device at `portPath`, with a reference the caller drops.
libusb_device* FindDevice(const char* portPath) {
  const UnitSource source = ChosenUnitSource();
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(S().context, &list);
  libusb_device* found = nullptr;
  for (ssize_t i = 0; i < n && found == nullptr; ++i) {
    char path[MAX_PORT_PATH];
    int keyLength = 0;
    if (PortPathOf(list[i], path, nullptr, keyLength) && std::strcmp(path, portPath) == 0 && Listed(source, list[i]))
      found = libusb_ref_device(list[i]);
  }
  if (n >= 0) libusb_free_device_list(list, 1);
  return found;
}

// The endpoints of interface 0, alternate setting 0: the first must be bulk
// OUT and the second bulk IN, or the device is not a unit.
bool UnitEndpoints(libusb_device* device, std::uint8_t& out, std::uint8_t& in) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0 &&
      libusb_get_config_descriptor(device, 0, &config) != 0)
    return false;
  bool fits = false;
  if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
    const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
    if (alt.bNumEndpoints >= 2) {
      const libusb_endpoint_descriptor& e0 = alt.endpoint[0];
      const libusb_endpoint_descriptor& e1 = alt.endpoint[1];
      const auto bulk = [](const libusb_endpoint_descriptor& e) {
        return (e.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK;
      };
      fits = bulk(e0) && bulk(e1) && (e0.bEndpointAddress & LIBUSB_ENDPOINT_IN) == 0 &&
             (e1.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
      out = e0.bEndpointAddress;
      in = e1.bEndpointAddress;
    }
  }
  libusb_free_config_descriptor(config);
  return fits;
}

// Opens the device and claims interface 0; nullptr with the last error set.
libusb_device_handle* OpenAndClaim(libusb_device* device) {
  libusb_device_handle* handle = nullptr;
  const int opened = libusb_open(device, &handle);
  if (opened != 0) {
    Fail(ErrorOf(opened));
    return nullptr;
  }
  // A bound kernel driver owns the unit; it is never taken from it.
  if (libusb_kernel_driver_active(handle, 0) == 1) {
    libusb_close(handle);
    Fail(ERROR_DEVICE_IN_USE);
    return nullptr;
  }
  const int claimed = libusb_claim_interface(handle, 0);
  if (claimed != 0) {
    libusb_close(handle);
    Fail(ErrorOf(claimed));
    return nullptr;
  }
  return handle;
}

void ReleaseAndClose(libusb_device_handle* handle) {
  libusb_release_interface(handle, 0);
  libusb_close(handle);
}

int FindSession(const char* portPath) {
  for (int i = 0; i < MAX_SESSIONS; ++i)
    if (S().sessions[i].used && std::strcmp(S().sessions[i].portPath, portPath) == 0) return i;
  return -1;
}

int NewSession(const char* portPath) {
  for (int i = 0; i < MAX_SESSIONS; ++i) {
    Session& s = S().sessions[i];
    if (s.used) continue;
    s = Session{};
    s.used = true;
    std::snprintf(s.portPath, sizeof s.portPath, "%s", portPath);
    return i;
  }
  return -1;
}

Entry* FindEntry(HANDLE handle) {
  for (Entry& e : S().handles)
    if (e.handle == handle) return &e;
  return nullptr;
}

void LIBUSB_CALL TransferDone(libusb_transfer* transfer) {
  auto* slot = static_cast<Slot*>(transfer->user_data);
  std::lock_guard<std::mutex> lock(S().mutex);
  slot->busy = false;
  slot->done = true;
  slot->status = transfer->status;
  slot->actual = transfer->actual_length;
  Pipe* pipe = slot->pipe;
  --pipe->inFlight;
  if (pipe->out && (transfer->status != LIBUSB_TRANSFER_COMPLETED || transfer->actual_length != transfer->length))
    pipe->failed = true;
  // OUT packets end in order; after a failed one nothing counts as taken.
  if (pipe->out && !pipe->failed) pipe->taken += static_cast<std::uint64_t>(transfer->actual_length);
  pipe->lastProgress = Clock::now();
  S().changed.notify_all();
}

Pipe* MakePipe(bool out, std::uint8_t endpoint, libusb_device_handle* device) {
  auto* pipe = new Pipe;
  pipe->out = out;
  pipe->endpoint = endpoint;
  pipe->device = device;
  pipe->slotCount = out ? UsbSource::MAX_OUT_IN_FLIGHT : 1;
  for (int i = 0; i < pipe->slotCount; ++i) {
    pipe->slots[i].transfer = libusb_alloc_transfer(0);
    pipe->slots[i].pipe = pipe;
    if (pipe->slots[i].transfer == nullptr) {
      for (int j = 0; j < i; ++j) libusb_free_transfer(pipe->slots[j].transfer);
      delete pipe;
      return nullptr;
    }
  }
  return pipe;
}

// Cancels every transfer in flight and waits for them to end. Caller holds the lock.
void CancelAll(Pipe* pipe, std::unique_lock<std::mutex>& lock) {
  for (int i = 0; i < pipe->slotCount; ++i)
    if (pipe->slots[i].busy) libusb_cancel_transfer(pipe->slots[i].transfer);
  const auto until = Clock::now() + std::chrono::milliseconds(CANCEL_WAIT_MS);
  if (!S().changed.wait_until(lock, until, [pipe] { return pipe->inFlight == 0; })) pipe->leaked = true;
  if (pipe->out) pipe->failed = true;
}

void FreePipe(Pipe* pipe) {
  if (pipe->leaked) return;  // a transfer still in flight owns its slot
  for (int i = 0; i < pipe->slotCount; ++i) libusb_free_transfer(pipe->slots[i].transfer);
  delete pipe;
}

// Submits slot `i` of `pipe` for `length` bytes. Caller holds the lock; it is
// released around the submission, which may take a round trip to the host.
bool Submit(Pipe* pipe, int i, int length, std::unique_lock<std::mutex>& lock) {
  Slot& slot = pipe->slots[i];
  libusb_fill_bulk_transfer(slot.transfer, pipe->device, pipe->endpoint, slot.buffer, length, TransferDone, &slot, 0);
  if (pipe->inFlight == 0) pipe->lastProgress = Clock::now();
  slot.busy = true;
  slot.done = false;
  ++pipe->inFlight;
  // Counted before the packet can end, which may be at once.
  if (pipe->out) pipe->submitted += static_cast<std::uint64_t>(length);
  lock.unlock();
  const int r = libusb_submit_transfer(slot.transfer);
  lock.lock();
  if (r == 0) return true;
  slot.busy = false;
  --pipe->inFlight;
  if (pipe->out) {
    pipe->submitted -= static_cast<std::uint64_t>(length);
    pipe->failed = true;
  }
  return false;
}

// Waits until `ready` holds or no transfer of `pipe` has moved for the
// transfer time-out; on the time-out every transfer in flight is cancelled.
template <typename Ready>
bool WaitProgress(Pipe* pipe, std::unique_lock<std::mutex>& lock, Ready ready) {
  for (;;) {
    if (ready()) return true;
    const auto deadline = pipe->lastProgress + std::chrono::milliseconds(PIPE_TRANSFER_TIMEOUT_MS);
    if (Clock::now() >= deadline) {
      CancelAll(pipe, lock);
      return false;
    }
    S().changed.wait_until(lock, deadline);
  }
}

// One IN transfer on the pipe's slot; `waitMs` 0 means the transfer time-out.
bool ReadOnce(Pipe* pipe, std::uint8_t* into, std::uint32_t size, std::uint32_t& got, int waitMs,
              std::unique_lock<std::mutex>& lock, bool& timedOut) {
  timedOut = false;
  if (!Submit(pipe, 0, static_cast<int>(size), lock)) return false;
  Slot& slot = pipe->slots[0];
  bool finished = false;
  if (waitMs == 0) {
    finished = WaitProgress(pipe, lock, [&slot] { return slot.done; });
  } else {
    finished = S().changed.wait_for(lock, std::chrono::milliseconds(waitMs), [&slot] { return slot.done; });
    if (!finished) CancelAll(pipe, lock);
  }
  if (!finished) {
    timedOut = true;
    return false;
  }
  if (slot.status != LIBUSB_TRANSFER_COMPLETED) return false;
  got = static_cast<std::uint32_t>(slot.actual);
  std::memcpy(into, slot.buffer, got);
  return true;
}

// A GET_DESCRIPTOR request for a string, made through this source's event
// thread like every other transfer (libusb's synchronous calls wait on
// libusb's own flag, which a waiter may see before the event thread has let
// go of the transfer). Returns the bytes read, or -1.
struct ControlRequest {
  bool done = false;
  libusb_transfer_status status = LIBUSB_TRANSFER_ERROR;
  int actual = 0;
  std::uint8_t buffer[LIBUSB_CONTROL_SETUP_SIZE + MAX_DESCRIPTOR] = {};
};

void LIBUSB_CALL ControlDone(libusb_transfer* transfer) {
  auto* request = static_cast<ControlRequest*>(transfer->user_data);
  std::lock_guard<std::mutex> lock(S().mutex);
  request->done = true;
  request->status = transfer->status;
  request->actual = transfer->actual_length;
  S().changed.notify_all();
}

int StringDescriptor(libusb_device_handle* handle, std::uint8_t index, std::uint16_t language,
                     std::uint8_t (&into)[MAX_DESCRIPTOR]) {
  libusb_transfer* transfer = libusb_alloc_transfer(0);
  if (transfer == nullptr) return -1;
  auto* request = new ControlRequest;
  // Device to host, standard request, to the device: 0x80.
  constexpr std::uint8_t REQUEST_TYPE = LIBUSB_ENDPOINT_IN;
  libusb_fill_control_setup(request->buffer, REQUEST_TYPE, LIBUSB_REQUEST_GET_DESCRIPTOR,
                            static_cast<std::uint16_t>(LIBUSB_DT_STRING << 8 | index), language, MAX_DESCRIPTOR);
  libusb_fill_control_transfer(transfer, handle, request->buffer, ControlDone, request, 0);
  if (libusb_submit_transfer(transfer) != 0) {
    libusb_free_transfer(transfer);
    delete request;
    return -1;
  }
  std::unique_lock<std::mutex> lock(S().mutex);
  const auto done = [request] { return request->done; };
  if (!S().changed.wait_for(lock, std::chrono::milliseconds(PIPE_TRANSFER_TIMEOUT_MS), done)) {
    libusb_cancel_transfer(transfer);
    // A transfer that does not end even now keeps its memory.
    if (!S().changed.wait_for(lock, std::chrono::milliseconds(CANCEL_WAIT_MS), done)) return -1;
  }
  lock.unlock();
  int n = -1;
  if (request->status == LIBUSB_TRANSFER_COMPLETED) {
    n = std::min(request->actual, static_cast<int>(MAX_DESCRIPTOR));
    std::memcpy(into, request->buffer + LIBUSB_CONTROL_SETUP_SIZE, static_cast<std::size_t>(n));
  }
  libusb_free_transfer(transfer);
  delete request;
  return n;
}

// The iSerialNumber string of an open device into `buffer`; false when it has
// none. What is not printable ASCII reads as '?'.
bool ReadSerialNumber(libusb_device_handle* handle, char* buffer, std::uint32_t size) {
  libusb_device_descriptor d{};
  if (libusb_get_device_descriptor(libusb_get_device(handle), &d) != 0 || d.iSerialNumber == 0) return false;
  std::uint8_t text[MAX_DESCRIPTOR];
  // String 0 lists the languages; the serial number is read in the first.
  const int languages = StringDescriptor(handle, 0, 0, text);
  const std::uint16_t language = languages >= 4 ? static_cast<std::uint16_t>(text[2] | text[3] << 8) : 0;
  const int n = languages >= 4 ? StringDescriptor(handle, d.iSerialNumber, language, text) : -1;
  if (n < 2 || text[1] != LIBUSB_DT_STRING) return false;
  // UTF-16LE after the two header bytes.
  std::uint32_t out = 0;
  for (int i = 2; i + 1 < n && out + 1 < size; i += 2) {
    const unsigned c = text[i] | text[i + 1] << 8;
    buffer[out++] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  buffer[out] = '\0';
  return out > 0;
}

// "bus.address": no other device has it while this plug lasts.
std::string IdentityText(unsigned bus, unsigned address) { return std::to_string(bus) + "." + std::to_string(address); }

struct ParsedName {
  char portPath[MAX_PORT_PATH] = {};
};

// "usb:<port path>".
bool ParseName(const char* name, ParsedName& parsed) {
  const char* p = name + 4;
  int n = 0;
  while (*p != '\0') {
    const bool allowed = (*p >= '0' && *p <= '9') || *p == '-' || *p == '.';
    if (!allowed || n + 1 >= MAX_PORT_PATH) return false;
    parsed.portPath[n++] = *p++;
  }
  return n > 0;
}

HANDLE Register(Role role, int session, Pipe* pipe) {
  const int fd = ::eventfd(0, EFD_CLOEXEC);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  for (Entry& e : S().handles) {
    if (e.handle != INVALID_HANDLE_VALUE) continue;
    e = Entry{fd, role, session, pipe};
    S().handleCount.fetch_add(1);
    return fd;
  }
  ::close(fd);
  return INVALID_HANDLE_VALUE;
}

// Drops one reference to a session; the last one releases the claim.
void DropSession(int index, std::unique_lock<std::mutex>& lock) {
  Session& s = S().sessions[index];
  if (--s.refs > 0) return;
  libusb_device_handle* device = s.device;
  s = Session{};
  lock.unlock();
  if (device != nullptr) ReleaseAndClose(device);
  lock.lock();
}

}  // namespace

bool UsbSource::Owns(HANDLE handle) {
  if (handle < 0 || S().handleCount.load() == 0) return false;
  std::lock_guard<std::mutex> lock(S().mutex);
  return FindEntry(handle) != nullptr;
}

bool UsbSource::List(const UnitSource& source, std::vector<std::string>& paths) {
  if (!S().Start()) return false;
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(S().context, &list);
  if (n < 0) return false;
  struct Found {
    std::uint8_t key[MAX_PORT_DEPTH + 1];
    int keyLength;
    char path[MAX_PORT_PATH];
  };
  std::vector<Found> found;
  for (ssize_t i = 0; i < n; ++i) {
    Found f{};
    if (Listed(source, list[i]) && PortPathOf(list[i], f.path, f.key, f.keyLength)) found.push_back(f);
  }
  libusb_free_device_list(list, 1);
  // Bus, then ports numerically: 1-2 before 1-2.1 before 1-10.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return std::lexicographical_compare(a.key, a.key + a.keyLength, b.key, b.key + b.keyLength);
  });
  paths.clear();
  for (const Found& f : found) paths.push_back(std::string("usb:") + f.path);
  return true;
}

HANDLE UsbSource::Open(const char* devicePath, int pipeNumber, std::uint32_t access, std::uint32_t share) {
  ParsedName parsed;
  if (!ParseName(devicePath, parsed)) return FailOpen(ERROR_FILE_NOT_FOUND);
  if (!S().Start()) return FailOpen(ERROR_GEN_FAILURE);
  const bool bare = pipeNumber == BARE_DEVICE;
  if (!bare && (pipeNumber < 0 || pipeNumber > 1)) return FailOpen(ERROR_FILE_NOT_FOUND);
  const bool out = pipeNumber == 0;
  if (!bare && (access & (out ? GENERIC_WRITE : GENERIC_READ)) == 0) return FailOpen(ERROR_ACCESS_DENIED);

  libusb_device* device = FindDevice(parsed.portPath);
  if (device == nullptr) return FailOpen(ERROR_FILE_NOT_FOUND);
  std::uint8_t outEndpoint = 0;
  std::uint8_t inEndpoint = 0;
  const bool fits = UnitEndpoints(device, outEndpoint, inEndpoint);
  if (!fits) {
    libusb_unref_device(device);
    return FailOpen(ERROR_GEN_FAILURE);
  }

  std::unique_lock<std::mutex> lock(S().mutex);
  int index = FindSession(parsed.portPath);
  const Role role = bare ? (share != 0 ? Role::PROBE : Role::HOLD) : Role::PIPE;
  // Within this process a unit's claim is shared like a folder's shared
  // lock: a hold is exclusive (it fails against any open of the unit, and a
  // held unit fails a probe), pipes join whatever is open.
  const bool busy = index >= 0 && (!S().sessions[index].ready || role == Role::HOLD ||
                                   (role == Role::PROBE && S().sessions[index].held));
  if (busy) {
    libusb_unref_device(device);
    return FailOpen(ERROR_SHARING_VIOLATION);
  }
  if (role == Role::PROBE && index >= 0) {
    // Open here without a hold: the claim this process has answers the probe.
    libusb_unref_device(device);
    const HANDLE handle = Register(role, -1, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return FailOpen(ERROR_GEN_FAILURE);
    SetLastError(ERROR_SUCCESS);
    return handle;
  }
  if (index < 0) {
    index = NewSession(parsed.portPath);
    if (index < 0) {
      libusb_unref_device(device);
      return FailOpen(ERROR_GEN_FAILURE);
    }
    lock.unlock();
    libusb_device_handle* handle = OpenAndClaim(device);
    const std::uint32_t error = GetLastError();
    lock.lock();
    Session& s = S().sessions[index];
    if (handle == nullptr) {
      s = Session{};
      libusb_unref_device(device);
      return FailOpen(error);
    }
    s.device = handle;
    s.ready = true;
    s.held = role == Role::HOLD;
  }
  libusb_unref_device(device);
  Session& s = S().sessions[index];
  ++s.refs;

  Pipe* pipe = nullptr;
  if (role == Role::PIPE) {
    pipe = MakePipe(out, out ? outEndpoint : inEndpoint, s.device);
    if (pipe == nullptr) {
      DropSession(index, lock);
      return FailOpen(ERROR_GEN_FAILURE);
    }
  }
  const HANDLE handle = Register(role, index, pipe);
  if (handle == INVALID_HANDLE_VALUE) {
    if (pipe != nullptr) FreePipe(pipe);
    DropSession(index, lock);
    return FailOpen(ERROR_GEN_FAILURE);
  }
  // A probe only asks whether the unit could be held now: it lets go at once.
  if (role == Role::PROBE) DropSession(index, lock);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

bool UsbSource::Read(HANDLE handle, void* buffer, std::uint32_t size, std::uint32_t* moved) {
  if (moved) *moved = 0;
  std::unique_lock<std::mutex> lock(S().mutex);
  Entry* e = FindEntry(handle);
  if (e == nullptr || e->pipe == nullptr || e->pipe->out) return false;
  Pipe* pipe = e->pipe;
  auto* into = static_cast<std::uint8_t*>(buffer);
  std::uint32_t total = 0;
  while (total < size) {
    std::uint32_t got = 0;
    bool timedOut = false;
    if (!ReadOnce(pipe, into + total, std::min(size - total, PACKET_SIZE), got, 0, lock, timedOut)) return false;
    total += got;
    if (got < PACKET_SIZE) break;  // a short packet ends the transfer
  }
  if (moved) *moved = total;
  return true;
}

bool UsbSource::Write(HANDLE handle, const void* buffer, std::uint32_t size, std::uint32_t* moved) {
  if (moved) *moved = 0;
  std::unique_lock<std::mutex> lock(S().mutex);
  Entry* e = FindEntry(handle);
  if (e == nullptr || e->pipe == nullptr || !e->pipe->out) return false;
  Pipe* pipe = e->pipe;
  const auto* from = static_cast<const std::uint8_t*>(buffer);
  std::uint32_t put = 0;
  while (put < size) {
    if (!WaitProgress(pipe, lock, [pipe] { return pipe->failed || pipe->inFlight < pipe->slotCount; })) return false;
    if (pipe->failed) return false;
    int i = pipe->next;
    while (pipe->slots[i].busy) i = (i + 1) % pipe->slotCount;
    pipe->next = (i + 1) % pipe->slotCount;
    const std::uint32_t n = std::min(size - put, PACKET_SIZE);
    std::memcpy(pipe->slots[i].buffer, from + put, n);
    if (!Submit(pipe, i, static_cast<int>(n), lock)) return false;
    put += n;
  }
  if (moved) *moved = put;
  return true;
}

bool UsbSource::Flush(HANDLE handle) {
  std::unique_lock<std::mutex> lock(S().mutex);
  Entry* e = FindEntry(handle);
  if (e == nullptr || e->pipe == nullptr || !e->pipe->out) return false;
  Pipe* pipe = e->pipe;
  if (!WaitProgress(pipe, lock, [pipe] { return pipe->inFlight == 0; })) return false;
  return !pipe->failed;
}

bool UsbSource::Untaken(HANDLE handle, std::uint32_t& bytes) {
  std::lock_guard<std::mutex> lock(S().mutex);
  const Entry* e = FindEntry(handle);
  if (e == nullptr || e->pipe == nullptr || !e->pipe->out) return false;
  bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(e->pipe->submitted - e->pipe->taken, UINT32_MAX));
  return true;
}

bool UsbSource::DiscardInput(HANDLE handle) {
  std::unique_lock<std::mutex> lock(S().mutex);
  Entry* e = FindEntry(handle);
  if (e == nullptr || e->pipe == nullptr || e->pipe->out) return false;
  // USB keeps no IN data on the host between transfers: a reply the unit
  // has ready comes with the next IN transfer. Asking with a short wait until
  // nothing comes takes every stale reply without waiting on a quiet unit.
  std::uint8_t scratch[PACKET_SIZE];
  for (int i = 0; i < DISCARD_LIMIT; ++i) {
    std::uint32_t got = 0;
    bool timedOut = false;
    if (!ReadOnce(e->pipe, scratch, PACKET_SIZE, got, DISCARD_WAIT_MS, lock, timedOut)) return timedOut;
  }
  return true;
}

int UsbSource::OpenHandleCount() { return S().handleCount.load(); }

bool UsbSource::Close(HANDLE handle) {
  std::unique_lock<std::mutex> lock(S().mutex);
  Entry* e = FindEntry(handle);
  if (e == nullptr) return false;
  const Entry entry = *e;
  *e = Entry{};
  S().handleCount.fetch_sub(1);
  if (entry.pipe != nullptr) {
    if (entry.pipe->inFlight > 0) CancelAll(entry.pipe, lock);
    FreePipe(entry.pipe);
  }
  if (entry.role != Role::PROBE) DropSession(entry.session, lock);
  lock.unlock();
  return ::close(static_cast<int>(handle)) == 0;
}

bool UsbSource::SerialNumber(const char* devicePath, char* buffer, std::uint32_t size) {
  ParsedName parsed;
  if (buffer == nullptr || size == 0 || !IsUsbName(devicePath) || !ParseName(devicePath, parsed) || !S().Start())
    return false;
  libusb_device* device = FindDevice(parsed.portPath);
  if (device == nullptr) return false;
  libusb_device_handle* handle = nullptr;
  const bool ok = libusb_open(device, &handle) == 0 && ReadSerialNumber(handle, buffer, size);
  if (handle != nullptr) libusb_close(handle);
  libusb_unref_device(device);
  return ok;
}

std::string UsbSource::Identity(const char* devicePath) {
  std::uint8_t bus = 0;
  std::uint8_t address = 0;
  if (!Address(devicePath, bus, address)) return {};
  return IdentityText(bus, address);
}

std::string UsbSource::HeldIdentity(HANDLE hold) {
  std::lock_guard<std::mutex> lock(S().mutex);
  const Entry* e = FindEntry(hold);
  if (e == nullptr || e->role != Role::HOLD || e->session < 0) return {};
  libusb_device* d = libusb_get_device(S().sessions[e->session].device);
  return IdentityText(libusb_get_bus_number(d), libusb_get_device_address(d));
}

bool UsbSource::Ids(const char* devicePath, std::uint16_t& vendor, std::uint16_t& product) {
  ParsedName parsed;
  if (!IsUsbName(devicePath) || !ParseName(devicePath, parsed) || !S().Start()) return false;
  libusb_device* device = FindDevice(parsed.portPath);
  if (device == nullptr) return false;
  libusb_device_descriptor d{};
  const bool read = libusb_get_device_descriptor(device, &d) == 0;
  libusb_unref_device(device);
  vendor = d.idVendor;
  product = d.idProduct;
  return read;
}

bool UsbSource::Address(const char* devicePath, std::uint8_t& bus, std::uint8_t& address) {
  ParsedName parsed;
  if (!IsUsbName(devicePath) || !ParseName(devicePath, parsed) || !S().Start()) return false;
  libusb_device* device = FindDevice(parsed.portPath);
  if (device == nullptr) return false;
  bus = libusb_get_bus_number(device);
  address = libusb_get_device_address(device);
  libusb_unref_device(device);
  return true;
}

}  // namespace platform
