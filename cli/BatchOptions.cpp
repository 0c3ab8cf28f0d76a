/*
 * Turns an argument list into a BatchOptions by way of one table, whose rows carry an option's
 * names, the tasks it fits and the function that stores its value. Parse builds getopt_long's own
 * tables from those rows, maps each answer back to a row and runs its function. Checks that depend
 * on several options wait until the scan is over, since options may come in any order. The first
 * failure ends the work with a single error text. The scan runs on getopt_long's process-wide
 * variables, so two calls of Parse must not overlap.
 */
#include "cli/BatchOptions.h"

#include "engine/ModelCatalog.h"
#include "engine/UnitSlots.h"
#include "platform/UnitSource.h"
#include "platform/UserFolders.h"
#include "records/UtcTime.h"

#include <getopt.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

// What the program is asked to do; each option names the ones it goes with.
enum Task : unsigned { BATCH = 1, LIST = 2, HISTORY = 4, ANY_TASK = BATCH | LIST | HISTORY };

// One row of the table. The function is a plain pointer, so the lambdas below capture nothing and
// the table can be constexpr; whatever a row needs to know must be in its own code.
struct Option {
  // Without the leading dashes, as getopt_long wants it; Dashed adds them for messages.
  const char* name;
  char shortName;  // 0: none
  bool takesValue;
  // Task bits. Parse refuses a given option whose bits do not include the task finally chosen.
  unsigned tasks;
  // Stores the option; false with `error` set when its value is wrong.
  bool (*apply)(const char* value, BatchOptions& out, std::string& error);
};

// A plain function pointer has no room for an index, so each kind gets its own instance. KIND
// indexes the same arrays that CheckBatch reads beside UPDATE_KINDS, so the table's numbers must
// follow that order, or a file would be checked and sent as another kind.
template <int KIND>
bool File(const char* value, BatchOptions& out, std::string&) {
  out.ticked[KIND] = true;
  out.paths[KIND] = value;
  return true;
}

// An empty value is refused because an empty string in BatchOptions means "not given": --rows=
// would otherwise pass silently as if the option were absent. On failure `target` keeps its value.
bool NotEmpty(const char* value, std::string& target, const char* problem, std::string& error) {
  if (*value == '\0') {
    error = problem;
    return false;
  }
  target = value;
  return true;
}

// Every option the program takes, once: its names, its value, the tasks it goes with, what it sets.
constexpr Option OPTIONS[] = {
    {"model", 0, true, BATCH,
     [](const char* value, BatchOptions& out, std::string&) {
       out.model = value;
       return true;
     }},
    // In kind order.
    {"db", 0, true, BATCH, File<0>},
    {"voice", 0, true, BATCH, File<1>},
    {"image", 0, true, BATCH, File<2>},
    {"demo", 0, true, BATCH, File<3>},
    {"fw", 0, true, BATCH, File<4>},
    {"units", 0, true, BATCH | LIST,
     [](const char* value, BatchOptions& out, std::string& error) {
       // Parsed only to report a malformed source now; the result is dropped and the text itself
       // is kept for later use.
       platform::UnitSource source;
       if (!platform::UnitSource::Parse(value, source, error)) return false;
       out.units = value;
       return true;
     }},
    {"device-root", 0, true, BATCH | LIST,
     [](const char* value, BatchOptions& out, std::string& error) {
       return NotEmpty(value, out.deviceRoot, "--device-root needs a folder", error);
     }},
    {"rows", 0, true, BATCH | LIST,
     [](const char* value, BatchOptions& out, std::string& error) {
       return NotEmpty(value, out.rows, "--rows needs a list of port paths or unit folder names", error);
     }},
    {"wait-units", 0, true, BATCH,
     [](const char* value, BatchOptions& out, std::string& error) {
       char* end = nullptr;
       const long n = std::strtol(value, &end, 10);
       // `end` must have reached the terminator, so "4x" is refused; an empty value also leaves
       // `end` there and is tested by itself. A number too large for long comes back as the
       // largest or smallest long and fails the range test.
       if (*value == '\0' || *end != '\0' || n < 1 || n > UNIT_SLOTS) {
         error = "--wait-units takes a number of units from 1 to " + std::to_string(UNIT_SLOTS);
         return false;
       }
       out.waitUnits = static_cast<int>(n);
       return true;
     }},
    {"timeout", 0, true, BATCH,
     [](const char* value, BatchOptions& out, std::string& error) {
       char* end = nullptr;
       const double s = std::strtod(value, &end);
       // Written as !(s >= 0) so that "nan", which strtod accepts, is refused too. The upper limit
       // also stops "inf" and keeps the later conversion to milliseconds within range: 1e6 seconds
       // are 1e9 ms. Zero is allowed and means one count of the units without waiting.
       if (*value == '\0' || *end != '\0' || !(s >= 0) || s > 1e6) {
         error = "--timeout takes a number of seconds";
         return false;
       }
       out.timeoutSeconds = s;
       return true;
     }},
    {"repeat", 0, false, BATCH,
     [](const char*, BatchOptions& out, std::string&) {
       out.repeat = true;
       return true;
     }},
    {"json", 0, false, BATCH | LIST,
     [](const char*, BatchOptions& out, std::string&) {
       out.json = true;
       return true;
     }},
    {"quiet", 'q', false, BATCH,
     [](const char*, BatchOptions& out, std::string&) {
       out.quiet = true;
       return true;
     }},
    {"allow-unsent-bytes", 0, false, BATCH,
     [](const char*, BatchOptions& out, std::string&) {
       out.allowUnsentBytes = true;
       return true;
     }},
    {"records", 0, true, BATCH | HISTORY,
     [](const char* value, BatchOptions& out, std::string& error) {
       return NotEmpty(value, out.recordsPath, "--records needs a file or a connection string", error);
     }},
    {"list", 0, false, LIST,
     [](const char*, BatchOptions& out, std::string&) {
       out.list = true;
       return true;
     }},
    {"history", 0, false, HISTORY,
     [](const char*, BatchOptions& out, std::string&) {
       // Replaces only the default, so --help or --version given earlier stays in force. With the
       // two rows at the end of the table, this makes the outcome independent of order: help
       // first, then version, then history.
       if (out.mode == BatchOptions::Mode::Batch) out.mode = BatchOptions::Mode::History;
       return true;
     }},
    {"since", 0, true, HISTORY,
     [](const char* value, BatchOptions& out, std::string& error) {
       // An empty result is the sign of a date that could not be read, and it must not be let
       // through: an empty `since` means all records.
       out.since = records::UtcTime::Normalize(value);
       if (out.since.empty())
         error = std::string("--since takes a date YYYY-MM-DD[THH:MM[:SS[.mmm]]] (UTC), not '") + value + "'";
       return !out.since.empty();
     }},
    {"station", 0, true, HISTORY,
     [](const char* value, BatchOptions& out, std::string& error) {
       return NotEmpty(value, out.station, "--station needs a name", error);
     }},
    {"csv", 0, false, HISTORY,
     [](const char*, BatchOptions& out, std::string&) {
       out.csv = true;
       return true;
     }},
    {"help", 'h', false, ANY_TASK,
     [](const char*, BatchOptions& out, std::string&) {
       out.mode = BatchOptions::Mode::Help;
       return true;
     }},
    {"version", 'V', false, ANY_TASK,
     [](const char*, BatchOptions& out, std::string&) {
       if (out.mode != BatchOptions::Mode::Help) out.mode = BatchOptions::Mode::Version;
       return true;
     }},
};
constexpr int OPTION_COUNT = static_cast<int>(std::size(OPTIONS));
// getopt_long's answer for OPTIONS[i] given by its long name.
constexpr int LONG_ANSWER = 256;

// Maps an answer of getopt_long, or its optopt, to a row of OPTIONS. Long names answer 256 plus
// the row, above any short name's character, so the two cannot be confused. '?' and ':' are no
// option's short name and give -1.
int IndexOf(int answer) {
  if (answer >= LONG_ANSWER && answer < LONG_ANSWER + OPTION_COUNT) return answer - LONG_ANSWER;
  // Zero is excluded because it marks a row without a short name; an optopt of 0 would otherwise
  // match the first such row, --model.
  for (int i = 0; i < OPTION_COUNT; ++i)
    if (answer != 0 && OPTIONS[i].shortName == answer) return i;
  return -1;
}

std::string Dashed(int index) { return std::string("--") + OPTIONS[index].name; }

// "--history takes only --records, --since, --station and --csv": what goes with the task `leader` asks for.
std::string OnlyWith(unsigned task, const char* leader) {
  // Options that go with any task are left out, as is the leader itself. For LIST this leaves
  // --units, --device-root, --rows and --json, in table order.
  std::vector<std::string> names;
  for (int i = 0; i < OPTION_COUNT; ++i)
    if ((OPTIONS[i].tasks & task) != 0 && OPTIONS[i].tasks != ANY_TASK && Dashed(i) != leader)
      names.push_back(Dashed(i));
  std::string text = std::string(leader) + " takes only ";
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

// Why an option is refused for the task the command line asks for.
std::string NotFor(unsigned task, int index) {
  // Names the task rather than the option when --history or --list was given, since the leader
  // decides what fits. In a batch the stray option is named instead: --csv gives "--csv goes with
  // --history".
  if (task == HISTORY) return OnlyWith(HISTORY, "--history");
  if (task == LIST) return OnlyWith(LIST, "--list");
  return Dashed(index) + " goes with " + ((OPTIONS[index].tasks & HISTORY) ? "--history" : "--list");
}

// The error for getopt_long's '?' or ':' answer.
std::string Refused(int argc, const char* const* argv) {
  // Reads optopt and optind as the failed call left them, so it must run before any further
  // getopt_long call. A known option here was recognised but had its value missing or an unwanted
  // one joined to it, as in --json=1.
  const int index = IndexOf(optopt);
  if (index >= 0) return Dashed(index) + (OPTIONS[index].takesValue ? " needs a value" : " takes no value");
  // Set for an unknown short letter; for an unknown or ambiguous long name it is 0, and the name
  // has to be taken from argv.
  if (optopt != 0) return std::string("unknown option -") + static_cast<char>(optopt);
  // getopt_long has already stepped past the refused long option, so it stands one before optind.
  const char* given = optind >= 1 && optind <= argc ? argv[optind - 1] : "";
  // Cuts a joined value off: "--foo=3" is reported as "--foo".
  const std::string name(given, std::strcspn(given, "="));
  // getopt_long takes any unique start of a name; one that starts several is refused so.
  std::string candidates;
  // A bare "--" is skipped, as it starts every name. "--re" finds two rows and ends as "ambiguous
  // option --re (--repeat, --records)".
  for (int i = 0; i < OPTION_COUNT; ++i)
    if (name.size() > 2 && Dashed(i).rfind(name, 0) == 0) candidates += (candidates.empty() ? "" : ", ") + Dashed(i);
  if (!candidates.empty()) return "ambiguous option " + name + " (" + candidates + ")";
  return "unknown option " + name;
}

// The checks of a batch that need all of its options.
bool CheckBatch(BatchOptions& out, std::string& error) {
  if (out.model.empty()) {
    error = "--model is required (" + ModelCatalog::ModelNames() + ")";
    return false;
  }
  // Negative for a name the catalog does not know. This comes before the kinds are checked because
  // what is offered depends on the variant, which is derived from the radio.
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
  // The defaults serve as "not given" marks: --timeout cannot store a negative number, nor
  // --wait-units a 0.
  if (out.timeoutSeconds >= 0 && out.waitUnits == 0) {
    error = "--timeout goes with --wait-units";
    return false;
  }
  return true;
}

}  // namespace

// Put together at each call, because the model names and the default records path are looked up.
// The option texts are written by hand, not taken from OPTIONS, so a new row there needs its lines
// here as well.
std::string BatchOptions::Usage() {
  return "Usage: plenwick-batch --model MODEL --KIND FILE... [--units SOURCE | --device-root DIR] [--rows LIST]\n"
         "                      [--wait-units N [--timeout S]] [--repeat] [--json] [--quiet]\n"
         "                      [--records STORE] [--allow-unsent-bytes]\n"
         "  or:  plenwick-batch --list [--json] [--units SOURCE | --device-root DIR] [--rows LIST]\n"
         "  or:  plenwick-batch --history [--since DATE] [--station NAME] [--csv] [--records STORE]\n"
         "  or:  plenwick-batch --help | --version\n"
         "Writes the chosen files into every connected unit at once, as the station's window does.\n"
         "Each option's value follows it (--opt VALUE) or is joined to it (--opt=VALUE).\n"
         "\n"
         "      --model MODEL      " +
         ModelCatalog::ModelNames() +
         "\n"
         "      --db, --voice, --image, --demo, --fw FILE\n"
         "                         the file of each kind (KIND) to send: at least one, and only the\n"
         "                         kinds the model offers\n"
         "      --units SOURCE     usb:VVVV:PPPP[,...] (USB devices with these ids) or folder:DIR (unit\n"
         "                         folders under DIR; also --device-root DIR); default: units= in\n"
         "                         plenwick.conf\n"
         "      --rows LIST        pin rows to sockets: comma-separated USB port paths or unit folder\n"
         "                         names, one per row from row 1 (e.g. 1-2.1,1-2.2); default: rows= in\n"
         "                         plenwick.conf\n"
         "      --wait-units N     wait until N units are present, then start\n"
         "      --timeout S        give up waiting for units after S seconds\n"
         "      --repeat           line mode: after each batch, wait until its units are gone and N units\n"
         "                         are present again, then run the next; Ctrl-C ends after the running\n"
         "                         batch, a second Ctrl-C stops the units at once\n"
         "      --json             one JSON object per line for each change of a unit's state and per\n"
         "                         batch (the default when standard output is not a terminal)\n"
         "  -q, --quiet            on a terminal, no live progress lines, only each batch's summary; on\n"
         "                         standard error, only errors (JSON output is the same)\n"
         "      --allow-unsent-bytes\n"
         "                         send a data file whose size is not a multiple of 64 bytes, or a FW\n"
         "                         file longer than 65,536 bytes, although its last bytes will not reach\n"
         "                         the units\n"
         "      --records STORE    the unit record store: a file, or a line's shared PostgreSQL store by\n"
         "                         a connection string (postgresql://... or keyword=value ...); default:\n"
         "                         records= in plenwick.conf, else " +
         platform::StationFile(platform::DATA_FOLDER_NAME, "records.sqlite") +
         "\n"
         "      --list             list the units present, in row order, and whether each can be taken\n"
         "                         now; writes nothing to any unit (--json: as JSON)\n"
         "      --history          print the unit records; --since DATE (YYYY-MM-DD[THH:MM[:SS[.mmm]]],\n"
         "                         UTC), --station NAME for one station's, --csv for spreadsheets and line\n"
         "                         systems; of a spool, the records still waiting for the shared store\n"
         "  -h, --help             display this help and exit\n"
         "  -V, --version          output version information and exit\n"
         "\n"
         "Exit status: 0 every unit Complete, 1 a unit failed or a unit's record could not be written,\n"
         "2 usage error, refused launch or records that cannot be read, 130 interrupted.\n";
}

// On failure `out` may be partly filled and must not be used.
bool BatchOptions::Parse(int argc, const char* const* argv, BatchOptions& out, std::string& error) {
  // Drops anything left from an earlier call, so unset options have their defaults.
  out = BatchOptions{};
  // '+': options end at the first other argument, and argv is never reordered; ':': a missing value answers ':'.
  std::string shortNames = "+:";
  // The extra element stays all zero: getopt_long finds the end of the list by it.
  option longOptions[OPTION_COUNT + 1] = {};
  for (int i = 0; i < OPTION_COUNT; ++i) {
    longOptions[i] = {OPTIONS[i].name, OPTIONS[i].takesValue ? required_argument : no_argument, nullptr,
                      LONG_ANSWER + i};
    // With the present rows the string becomes "+:qhV".
    if (OPTIONS[i].shortName != 0)
      shortNames += std::string(1, OPTIONS[i].shortName) + (OPTIONS[i].takesValue ? ":" : "");
  }
  bool seen[OPTION_COUNT] = {};
  optind = 0;  // a fresh scan, as getopt_long keeps its place between calls
  // Keeps getopt_long from printing to standard error; the caller gets the text through `error`.
  opterr = 0;
  char* const* args = const_cast<char* const*>(argv);
  for (int answer; (answer = getopt_long(argc, args, shortNames.c_str(), longOptions, nullptr)) != -1;) {
    const int index = IndexOf(answer);
    if (answer == '?' || answer == ':' || index < 0) {
      error = Refused(argc, argv);
      return false;
    }
    // Counted by row, not by spelling, so -q with --quiet, or a shortened name with the full one,
    // is a repeat too.
    if (seen[index]) {
      error = Dashed(index) + " given twice";
      return false;
    }
    seen[index] = true;
    // optarg is null for an option without a value; the functions get "" instead and need no null
    // check.
    if (!OPTIONS[index].apply(optarg != nullptr ? optarg : "", out, error)) return false;
  }
  // The scan stops at the first argument that is no option, so nothing after it has been looked
  // at.
  if (optind < argc) {
    error = std::string("unexpected argument '") + argv[optind] + "'";
    return false;
  }
  // Comes before the return for help and version, so this pair is refused even beside --help.
  if (!out.units.empty() && !out.deviceRoot.empty()) {
    error = "--units and --device-root both name the units";
    return false;
  }
  // Help and version skip the checks of task and model: --help --csv still prints the help.
  if (out.mode == Mode::Help || out.mode == Mode::Version) return true;
  // History is tested before list, so giving both makes --list the option refused.
  const unsigned task = out.mode == Mode::History ? HISTORY : out.list ? LIST : BATCH;
  // Done after the scan because the option that sets the task may come last, as in --csv
  // --history.
  for (int i = 0; i < OPTION_COUNT; ++i)
    if (seen[i] && (OPTIONS[i].tasks & task) == 0) {
      error = NotFor(task, i);
      return false;
    }
  // Only a batch needs a model; for the other tasks radio and variant keep their defaults.
  return task != BATCH || CheckBatch(out, error);
}
