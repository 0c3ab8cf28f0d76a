#pragma once
// Run as root (sudo, a root shell), the session has no XDG_RUNTIME_DIR and Qt
// warns on every start that it falls back to a folder of its own in /tmp.
// The fallback is fine for the station, which keeps nothing there; the
// warning would only make the operator look for a fault. This filter drops
// exactly that warning, and only for root; every other message goes on to
// the handler that was in place.
class RuntimeDirWarningFilter {
 public:
  // Installs the filter when the process runs as root; once, however often called.
  static void Install();
};
