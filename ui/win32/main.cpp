#include "engine/UnitRoster.h"
#include "platform/SystemClock.h"
#include "platform/UnitSource.h"
#include "platform/UserFolders.h"
#include "records/BatchRecorder.h"
#include "records/StoreFactory.h"
#include "ui/win32/CPlenwickDlg.h"
#include "ui/win32/OpenFileChooser.h"

#include <windows.h>

#include <commctrl.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Usage() {
  return "Usage: plenwick [--units SOURCE | --device-root DIR] [--records FILE]\n"
         "       plenwick --help | --version\n"
         "\n"
         "Plenwick download station: writes the chosen files into every connected unit at once.\n"
         "\n"
         "--units SOURCE\tusb:VVVV:PPPP (the units the unit driver presents; the default) or folder:DIR (unit folders "
         "under DIR)\n"
         "--device-root DIR\tthe same as --units folder:DIR\n"
         "--records FILE\tthe unit record store; default: records= in plenwick.conf, else " +
         platform::StationFile(platform::DATA_FOLDER_NAME, "records.sqlite");
}

int Tell(const std::string& text, UINT icon, int status) {
  ::MessageBoxA(nullptr, text.c_str(), CPlenwickDlg::ApplicationTitle().c_str(), MB_OK | icon);
  return status;
}

}  // namespace

// plenwick [--units SOURCE | --device-root DIR] [--records FILE]: where the
// units come from, chosen once as the Linux station chooses it, and the unit
// record store (see records::StoreTarget::Choose). A window program has no console
// to print to: help, the version and usage errors are told in a box.
int main(int argc, char** argv) {
  const char* units = nullptr;
  const char* deviceRoot = nullptr;
  const char* recordsPath = "";
  std::string error;
  for (int i = 1; i < argc && error.empty(); ++i) {
    if (std::strcmp(argv[i], "--help") == 0) return Tell(Usage(), MB_ICONINFORMATION, 0);
    if (std::strcmp(argv[i], "--version") == 0) return Tell("plenwick " PLENWICK_VERSION, MB_ICONINFORMATION, 0);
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
  if (!error.empty() || !platform::UnitSource::Choose(units, deviceRoot, source, error))
    return Tell(error + "\n\n" + Usage(), MB_ICONERROR, 2);
  platform::UseUnitSource(source);
  std::vector<std::string> rows;
  if (!UnitRoster::ChooseRows(nullptr, rows, error)) return Tell("plenwick: " + error, MB_ICONERROR, 2);
  UnitRoster::UseRows(rows);
  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
  ::InitCommonControlsEx(&controls);
  // Every batch of the window is recorded here; a store that does not open refuses each launch.
  // No shared store on Windows, so nothing to tell of one.
  const auto store = records::StoreFactory::ForStation(records::StoreTarget::Choose(recordsPath), nullptr);
  records::BatchRecorder recorder(*store);
  platform::SystemClock clock;
  OpenFileChooser chooser;
  CPlenwickDlg window(clock, chooser, &recorder);
  window.DoModal();
  return 0;
}
