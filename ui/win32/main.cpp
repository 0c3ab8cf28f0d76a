#include "platform/SystemClock.h"
#include "platform/UnitSource.h"
#include "records/BatchRecorder.h"
#include "records/RecordStore.h"
#include "ui/win32/CPlenwickDlg.h"
#include "ui/win32/OpenFileChooser.h"

#include <windows.h>

#include <commctrl.h>

#include <cstring>
#include <string>

// plenwick [--units SOURCE | --device-root DIR] [--records FILE]: where the
// units come from, chosen once as the Linux station chooses it, and the unit
// record store (see RecordStore::ChoosePath).
int main(int argc, char** argv) {
  const char* units = nullptr;
  const char* deviceRoot = nullptr;
  const char* recordsPath = "";
  std::string error;
  for (int i = 1; i < argc && error.empty(); ++i) {
    const char** value = std::strcmp(argv[i], "--units") == 0         ? &units
                         : std::strcmp(argv[i], "--device-root") == 0 ? &deviceRoot
                         : std::strcmp(argv[i], "--records") == 0     ? &recordsPath
                                                                      : nullptr;
    if (value == nullptr)
      error = std::string("plenwick: unknown option ") + argv[i];
    else if (i + 1 == argc)
      error = std::string("plenwick: ") + argv[i] + " needs a value";
    else
      *value = argv[++i];
  }
  platform::UnitSource source;
  if (!error.empty() || !platform::UnitSource::Choose(units, deviceRoot, source, error)) {
    ::MessageBoxA(nullptr, error.c_str(), CPlenwickDlg::ApplicationTitle().c_str(), MB_OK | MB_ICONERROR);
    return 2;
  }
  platform::UseUnitSource(source);
  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
  ::InitCommonControlsEx(&controls);
  // Every batch of the window is recorded here; a store that does not open refuses each launch.
  records::RecordStore store;
  store.Open(records::RecordStore::ChoosePath(recordsPath));
  records::BatchRecorder recorder(store);
  platform::SystemClock clock;
  OpenFileChooser chooser;
  CPlenwickDlg window(clock, chooser, &recorder);
  window.DoModal();
  return 0;
}
