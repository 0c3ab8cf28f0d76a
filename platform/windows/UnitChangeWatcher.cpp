#include "platform/UnitChangeWatcher.h"

#include "platform/DeviceRoot.h"
#include "platform/WakeEvent.h"

#include <windows.h>
// windows.h first: the device-change header needs its types.
#include <dbt.h>

#include <cstring>
#include <thread>

namespace platform {
namespace {

// While the device root cannot be watched (it does not exist yet), a waiting
// front end looks for it again this often.
constexpr int UNWATCHED_RECOUNT_MS = 1000;

LRESULT CALLBACK OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE) {
    auto* changed = reinterpret_cast<WakeEvent*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (changed != nullptr) changed->Raise();
    return TRUE;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

struct UnitChangeWatcher::Watch {
  // Folder source: a change notification on the device root and below.
  ::HANDLE folders = INVALID_HANDLE_VALUE;
  std::string root;
  // Class source: the class's interface arrivals and removals, heard by a
  // message-only window on a thread of its own and passed on as `changed`.
  WakeEvent changed;
  std::thread listener;
  DWORD listenerId = 0;

  void WatchRoot() { folders = ::FindFirstChangeNotificationA(root.c_str(), TRUE, FILE_NOTIFY_CHANGE_DIR_NAME); }

  void Listen(const Guid& classGuid) {
    WakeEvent started;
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
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&changed));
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
      started.Raise();
      while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
      if (notification != nullptr) ::UnregisterDeviceNotification(notification);
      if (window != nullptr) ::DestroyWindow(window);
    });
    const Waitable waitOn[] = {started.Get()};
    WaitForAny(waitOn, 1, -1);
  }
};

UnitChangeWatcher::UnitChangeWatcher(const UnitSource& source, const Guid& classGuid)
    : watch_(std::make_unique<Watch>()) {
  if (source.kind == UnitSource::Kind::USB) {
    watch_->Listen(classGuid);
  } else {
    watch_->root = DeviceRoot();
    watch_->WatchRoot();
  }
}

UnitChangeWatcher::~UnitChangeWatcher() {
  if (watch_->listener.joinable()) {
    ::PostThreadMessageW(watch_->listenerId, WM_QUIT, 0, 0);
    watch_->listener.join();
  }
  if (watch_->folders != INVALID_HANDLE_VALUE) ::FindCloseChangeNotification(watch_->folders);
}

Waitable UnitChangeWatcher::Signal() const {
  if (watch_->listener.joinable()) return watch_->changed.Get();
  return watch_->folders != INVALID_HANDLE_VALUE ? reinterpret_cast<Waitable>(watch_->folders) : NO_WAITABLE;
}

bool UnitChangeWatcher::TakeChanges() {
  if (watch_->listener.joinable()) {
    const bool changed = ::WaitForSingleObject(reinterpret_cast<::HANDLE>(watch_->changed.Get()), 0) == WAIT_OBJECT_0;
    watch_->changed.Clear();
    return changed;
  }
  if (watch_->folders == INVALID_HANDLE_VALUE) {
    // No units without the root: only its coming is a change.
    watch_->WatchRoot();
    return watch_->folders != INVALID_HANDLE_VALUE;
  }
  if (::WaitForSingleObject(watch_->folders, 0) != WAIT_OBJECT_0) return false;
  ::FindNextChangeNotification(watch_->folders);
  return true;
}

int UnitChangeWatcher::WaitLimitMs() const {
  const bool unwatched = !watch_->listener.joinable() && watch_->folders == INVALID_HANDLE_VALUE;
  return unwatched ? UNWATCHED_RECOUNT_MS : -1;
}

}  // namespace platform
