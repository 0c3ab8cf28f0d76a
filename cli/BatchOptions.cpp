#include "cli/BatchOptions.h"

#include "engine/ModelCatalog.h"
#include "engine/UnitSlots.h"
#include "platform/UnitSource.h"
#include "platform/UserFolders.h"
#include "records/UtcTime.h"

#include <cstdlib>
#include <set>

namespace {

// --db, --voice, --image, --demo, --fw, in kind order.
constexpr const char* KIND_OPTIONS[UPDATE_KIND_COUNT] = {"--db", "--voice", "--image", "--demo", "--fw"};

bool NeedsValue(const std::string& option) {
  static const std::set<std::string> withValue = {"--model",   "--db",    "--voice",       "--image",      "--demo",
                                                  "--fw",      "--units", "--device-root", "--wait-units", "--timeout",
                                                  "--records", "--since", "--station",     "--rows"};
  return withValue.count(option) != 0;
}

}  // namespace

std::string BatchOptions::Usage() {
  return "Usage: plenwick-batch --model MODEL --db FILE --fw FILE [--voice FILE --image FILE --demo FILE]\n"
         "                      [--units SOURCE | --device-root DIR] [--wait-units N [--timeout S]] [--repeat]\n"
         "                      [--json] [--records STORE] [--allow-unsent-bytes]\n"
         "       plenwick-batch --list [--json] [--units SOURCE | --device-root DIR] [--rows LIST]\n"
         "       plenwick-batch --history [--since DATE] [--station NAME] [--csv] [--records STORE]\n"
         "       plenwick-batch --help | --version\n"
         "\n"
         "Writes the chosen files into every connected unit at once, as the station's window does.\n"
         "  --model MODEL      " +
         ModelCatalog::ModelNames() +
         "\n"
         "  --db, --voice, --image, --demo, --fw FILE\n"
         "                     the file of each kind to send; only the kinds the model offers\n"
         "  --units SOURCE     usb:VVVV:PPPP[,...] (USB devices with these ids) or folder:DIR (unit folders\n"
         "                     under DIR; also --device-root DIR); default: units= in plenwick.conf\n"
         "  --rows LIST        pin rows to sockets: comma-separated USB port paths or unit folder names,\n"
         "                     one per row from row 1 (e.g. 1-2.1,1-2.2); default: rows= in plenwick.conf\n"
         "  --wait-units N     wait until N units are present, then start\n"
         "  --timeout S        give up waiting for units after S seconds\n"
         "  --repeat           line mode: after each batch, wait until its units are gone and N units\n"
         "                     are present again, then run the next; Ctrl-C ends after the running batch,\n"
         "                     a second Ctrl-C stops the units at once\n"
         "  --json             one JSON object per line for each change of a unit's state and per batch\n"
         "                     (the default when standard output is not a terminal)\n"
         "  --allow-unsent-bytes\n"
         "                     send a data file whose size is not a multiple of 64 bytes, or a FW file\n"
         "                     longer than 65,536 bytes, although its last bytes will not reach the units\n"
         "  --records STORE    the unit record store: a file, or a line's shared PostgreSQL store by a\n"
         "                     connection string (postgresql://... or keyword=value ...); default:\n"
         "                     records= in plenwick.conf, else " +
         platform::StationFile(platform::DATA_FOLDER_NAME, "records.sqlite") +
         "\n"
         "  --list             list the units present, in row order, and whether each can be taken now;\n"
         "                     writes nothing to any unit (--json: as JSON)\n"
         "  --history          print the unit records; --since DATE (YYYY-MM-DD[THH:MM[:SS[.mmm]]], UTC),\n"
         "                     --station NAME for one station's, --csv for spreadsheets and line systems;\n"
         "                     of a spool, the records still waiting for the shared store\n"
         "Exit status: 0 every unit Complete, 1 a unit failed or a unit's record could not be written,\n"
         "2 usage error, refused launch or records that cannot be read, 130 interrupted.\n";
}

bool BatchOptions::Parse(int argc, const char* const* argv, BatchOptions& out, std::string& error) {
  out = BatchOptions{};
  std::set<std::string> seen;
  bool history = false, help = false, version = false;
  std::string since;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option.rfind("--", 0) != 0) {
      error = "unexpected argument '" + option + "'";
      return false;
    }
    if (!seen.insert(option).second) {
      error = option + " given twice";
      return false;
    }
    std::string value;
    if (NeedsValue(option)) {
      if (i + 1 >= argc) {
        error = option + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    bool kind = false;
    for (int k = 0; k < UPDATE_KIND_COUNT; ++k)
      if (option == KIND_OPTIONS[k]) {
        out.ticked[k] = true;
        out.paths[k] = value;
        kind = true;
      }
    if (kind) continue;
    if (option == "--model") {
      out.model = value;
    } else if (option == "--units") {
      platform::UnitSource source;
      if (!platform::UnitSource::Parse(value, source, error)) return false;
      out.units = value;
    } else if (option == "--device-root") {
      if (value.empty()) {
        error = "--device-root needs a folder";
        return false;
      }
      out.deviceRoot = value;
    } else if (option == "--wait-units") {
      char* end = nullptr;
      const long n = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || n < 1 || n > UNIT_SLOTS) {
        error = "--wait-units takes a number of units from 1 to " + std::to_string(UNIT_SLOTS);
        return false;
      }
      out.waitUnits = static_cast<int>(n);
    } else if (option == "--timeout") {
      char* end = nullptr;
      const double s = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !(s >= 0) || s > 1e6) {
        error = "--timeout takes a number of seconds";
        return false;
      }
      out.timeoutSeconds = s;
    } else if (option == "--repeat") {
      out.repeat = true;
    } else if (option == "--json") {
      out.json = true;
    } else if (option == "--allow-unsent-bytes") {
      out.allowUnsentBytes = true;
    } else if (option == "--records") {
      if (value.empty()) {
        error = "--records needs a file or a connection string";
        return false;
      }
      out.recordsPath = value;
    } else if (option == "--list") {
      out.list = true;
    } else if (option == "--rows") {
      if (value.empty()) {
        error = "--rows needs a list of port paths or unit folder names";
        return false;
      }
      out.rows = value;
    } else if (option == "--history") {
      history = true;
    } else if (option == "--since") {
      since = value;
    } else if (option == "--station") {
      if (value.empty()) {
        error = "--station needs a name";
        return false;
      }
      out.station = value;
    } else if (option == "--csv") {
      out.csv = true;
    } else if (option == "--help") {
      help = true;
    } else if (option == "--version") {
      version = true;
    } else {
      error = "unknown option " + option;
      return false;
    }
  }
  if (seen.count("--units") && seen.count("--device-root")) {
    error = "--units and --device-root both name the units";
    return false;
  }
  if (help || version) {
    out.mode = help ? Mode::Help : Mode::Version;
    return true;
  }
  const bool kindGiven = out.ticked[0] || out.ticked[1] || out.ticked[2] || out.ticked[3] || out.ticked[4];
  if (history) {
    if (!out.model.empty() || kindGiven || seen.count("--wait-units") || seen.count("--repeat") ||
        seen.count("--timeout") || seen.count("--units") || seen.count("--device-root") || out.json ||
        out.allowUnsentBytes || out.list || seen.count("--rows")) {
      error = "--history takes only --since, --station, --csv and --records";
      return false;
    }
    if (seen.count("--since")) {
      out.since = records::UtcTime::Normalize(since);
      if (out.since.empty()) {
        error = "--since takes a date YYYY-MM-DD[THH:MM[:SS[.mmm]]] (UTC), not '" + since + "'";
        return false;
      }
    }
    out.mode = Mode::History;
    return true;
  }
  if (seen.count("--since") || seen.count("--station") || out.csv) {
    error = "--since, --station and --csv go with --history";
    return false;
  }
  if (out.list) {
    if (!out.model.empty() || kindGiven || seen.count("--wait-units") || seen.count("--repeat") ||
        seen.count("--timeout") || out.allowUnsentBytes || seen.count("--records")) {
      error = "--list takes only --json, --units, --device-root and --rows";
      return false;
    }
    out.mode = Mode::Batch;
    return true;
  }
  if (out.model.empty()) {
    error = "--model is required (" + ModelCatalog::ModelNames() + ")";
    return false;
  }
  const int radio = ModelCatalog::RadioOfModel(out.model);
  if (radio < 0) {
    error = "unknown model '" + out.model + "' (" + ModelCatalog::ModelNames() + ")";
    return false;
  }
  out.radio = radio;
  out.variant = ModelCatalog::VariantOfRadio(radio);
  for (int k = 0; k < UPDATE_KIND_COUNT; ++k)
    if (out.ticked[k] && !ModelCatalog::Offers(out.variant, UPDATE_KINDS[k])) {
      error = std::string("the model ") + out.model + " does not offer " + UpdateKindName(UPDATE_KINDS[k]);
      return false;
    }
  if (seen.count("--timeout") && out.waitUnits == 0) {
    error = "--timeout goes with --wait-units";
    return false;
  }
  out.mode = Mode::Batch;
  return true;
}
