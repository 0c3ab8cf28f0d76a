#include "platform/UnitChangeWatcher.h"

#include "platform/DeviceRoot.h"
#include "platform/WakeEvent.h"

#include <windows.h>
// windows.h first: the device-change header needs its types.
#include <dbt.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

namespace platform {
namespace {

// While nothing tells of changes (the device root does not exist yet, or the
// class's notification could not be registered), units are counted again
// this often.
constexpr int UNWATCHED_RECOUNT_MS = 1000;

}  // namespace

struct UnitChangeWatcher::Watch {
  bool classSource = false;
  // Folder source: a change notification on the device root and below.
  ::HANDLE folders = INVALID_HANDLE_VALUE;
  std::string root;
  // Class source: the class's interface arrivals and removals, heard by a
  // message-only window on a thread of its own, which sets `pending` and
  // then raises `changed`.
  WakeEvent changed;
  std::atomic<bool> pending{false};
  std::thread listener;
  DWORD listenerId = 0;
  bool listening = false;
  std::chrono::steady_clock::time_point nextRecount{};

  bool Watched() const { return classSource ? listening : folders != INVALID_HANDLE_VALUE; }

  void WatchRoot() { folders = ::FindFirstChangeNotificationA(root.c_str(), TRUE, FILE_NOTIFY_CHANGE_DIR_NAME); }

  static LRESULT CALLBACK OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_DEVICECHANGE) return ::DefWindowProcW(window, message, wParam, lParam);
    if (auto* watch = reinterpret_cast<Watch*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) {
      watch->pending = true;
      watch->changed.Raise();
    }
    return TRUE;
  }

  void Listen(const Guid& classGuid) {
    std::promise<bool> started;
    std::future<bool> registered = started.get_future();
    listener = std::thread([this, classGuid, &started] {
      // A window's messages are only ever taken by the thread that made it.
      WNDCLASSW windowClass{};
      windowClass.lpfnWndProc = OnMessage;
      windowClass.hInstance = ::GetModuleHandleW(nullptr);
      windowClass.lpszClassName = L"plenwick-unit-changes";
      ::RegisterClassW(&windowClass);
      HWND window = ::CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      windowClass.hInstance, nullptr);
      HDEVNOTIFY notification = nullptr;
      if (window != nullptr) {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        static_assert(sizeof(GUID) == sizeof(Guid));
        std::memcpy(&filter.dbcc_classguid, &classGuid, sizeof(GUID));
        notification = ::RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
      }
      MSG message;
      // The thread's message queue exists from this call on, so WM_QUIT can reach it.
      ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
      listenerId = ::GetCurrentThreadId();
      started.set_value(notification != nullptr);
      if (notification != nullptr) {
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
        ::UnregisterDeviceNotification(notification);
      }
      if (window != nullptr) ::DestroyWindow(window);
    });
    listening = registered.get();
  }
};

UnitChangeWatcher::UnitChangeWatcher(const UnitSource& source, const Guid& classGuid)
    : watch_(std::make_unique<Watch>()) {
  watch_->classSource = source.kind == UnitSource::Kind::USB;
  if (watch_->classSource) {
    watch_->Listen(classGuid);
  } else {
    watch_->root = DeviceRoot();
    watch_->WatchRoot();
  }
}

UnitChangeWatcher::~UnitChangeWatcher() {
  if (watch_->listener.joinable()) {
    if (watch_->listening) ::PostThreadMessageW(watch_->listenerId, WM_QUIT, 0, 0);
    watch_->listener.join();
  }
  if (watch_->folders != INVALID_HANDLE_VALUE) ::FindCloseChangeNotification(watch_->folders);
}

Waitable UnitChangeWatcher::Signal() const {
  if (!watch_->Watched()) return NO_WAITABLE;
  return watch_->classSource ? watch_->changed.Get() : reinterpret_cast<Waitable>(watch_->folders);
}

bool UnitChangeWatcher::TakeChanges() {
  Watch& watch = *watch_;
  if (!watch.Watched()) {
    if (!watch.classSource) watch.WatchRoot();
    // The root has come, and units may have come with it.
    if (watch.Watched()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now < watch.nextRecount) return false;
    watch.nextRecount = now + std::chrono::milliseconds(UNWATCHED_RECOUNT_MS);
    return true;
  }
  if (watch.classSource) {
    // Cleared before it is read: a change that comes meanwhile raises the event again.
    watch.changed.Clear();
    return watch.pending.exchange(false);
  }
  if (::WaitForSingleObject(watch.folders, 0) != WAIT_OBJECT_0) return false;
  if (!::FindNextChangeNotification(watch.folders)) {
    // The root went away or was replaced: it is watched again once it is back.
    ::FindCloseChangeNotification(watch.folders);
    watch.folders = INVALID_HANDLE_VALUE;
  }
  return true;
}

int UnitChangeWatcher::WaitLimitMs() const { return watch_->Watched() ? -1 : UNWATCHED_RECOUNT_MS; }

}  // namespace platform
