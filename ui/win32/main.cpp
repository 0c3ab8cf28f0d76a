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
#include <getopt.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Usage() {
  return "Usage: plenwick [--units SOURCE | --device-root DIR] [--records FILE]\n"
         "  or:  plenwick --help | --version\n"
         "\n"
         "Plenwick download station: writes the chosen files into every connected unit at once.\n"
         "\n"
         "--units SOURCE\tusb:VVVV:PPPP (the units the unit driver presents; the default) or folder:DIR (unit folders "
         "under DIR)\n"
         "--device-root DIR\tthe same as --units folder:DIR\n"
         "--records FILE\tthe unit record store; default: records= in plenwick.conf, else " +
         platform::StationFile(platform::DATA_FOLDER_NAME, "records.sqlite") +
         "\n"
         "-h, --help\tdisplay this help and exit\n"
         "-V, --version\toutput version information and exit";
}

int Tell(const std::string& text, UINT icon, int status) {
  ::MessageBoxA(nullptr, text.c_str(), CPlenwickDlg::ApplicationTitle().c_str(), MB_OK | icon);
  return status;
}

enum Answer { HELP = 'h', VERSION = 'V', UNITS = 256, DEVICE_ROOT, RECORDS };

constexpr option OPTIONS[] = {{"help", no_argument, nullptr, HELP},
                              {"version", no_argument, nullptr, VERSION},
                              {"units", required_argument, nullptr, UNITS},
                              {"device-root", required_argument, nullptr, DEVICE_ROOT},
                              {"records", required_argument, nullptr, RECORDS},
                              {nullptr, 0, nullptr, 0}};

// The usage error for getopt_long's '?' or ':' answer.
std::string Refused(char** argv) {
  for (const option& o : OPTIONS)
    if (o.name != nullptr && optopt == o.val)
      return std::string("plenwick: --") + o.name + (o.has_arg ? " needs a value" : " takes no value");
  if (optopt != 0) return std::string("plenwick: unknown option -") + static_cast<char>(optopt);
  const char* given = argv[optind - 1];
  return "plenwick: unknown option " + std::string(given, std::strcspn(given, "="));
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
  opterr = 0;
  // '+': options end at the first other argument; ':': a missing value answers ':'.
  for (int answer; error.empty() && (answer = getopt_long(argc, argv, "+:hV", OPTIONS, nullptr)) != -1;) {
    switch (answer) {
      case HELP: return Tell(Usage(), MB_ICONINFORMATION, 0);
      case VERSION: return Tell("plenwick " PLENWICK_VERSION, MB_ICONINFORMATION, 0);
      case UNITS: units = optarg; break;
      case DEVICE_ROOT: deviceRoot = optarg; break;
      case RECORDS: recordsPath = optarg; break;
      default: error = Refused(argv);
    }
  }
  if (error.empty() && optind < argc) error = std::string("plenwick: unexpected argument '") + argv[optind] + "'";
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
