/*
 * Wraps getopt_long for one pass over a command line and turns its refusals into error texts. The
 * constructor derives the short option string from the long option table, and Next then steps
 * through getopt's global state, so two scans cannot be interleaved.
 */
#include "OptionScan.h"

#include <cctype>
#include <charconv>
#include <cstring>

namespace unitsim {

OptionScan::OptionScan(int argc, char** argv, const option* options) : argc_(argc), argv_(argv), options_(options) {
  for (const option* o = options_; o->name != nullptr; ++o)
    if (o->val > 0 && o->val < 128 && std::isalpha(o->val)) {
      // An entry with val 'o' and a required value adds "o:" to the string.
      shortNames_ += static_cast<char>(o->val);
      if (o->has_arg == required_argument) shortNames_ += ':';
    }
  optind = 0;  // a fresh scan: getopt_long keeps its place between calls
  opterr = 0;
}

int OptionScan::Next(std::string& error) {
  const int answer = getopt_long(argc_, argv_, shortNames_.c_str(), options_, nullptr);
  if (answer == '?' || answer == ':') {
    error = Refused();
    return 0;
  }
  // The leading '+' stops getopt at the first non-option, so arguments left over at -1 are refused
  // here.
  if (answer == -1 && optind < argc_) {
    error = std::string("unexpected argument '") + argv_[optind] + "'";
    return 0;
  }
  return answer;
}

std::string OptionScan::Refused() const {
  for (const option* o = options_; o->name != nullptr; ++o)
    if (optopt != 0 && o->val == optopt)
      return std::string("--") + o->name + (o->has_arg == required_argument ? " needs a value" : " takes no value");
  if (optopt != 0) return std::string("unknown option -") + static_cast<char>(optopt);
  // An unknown long option leaves optopt 0 and optind just past it; "--foo=3" is reported as
  // "--foo".
  const char* given = optind >= 1 && optind <= argc_ ? argv_[optind - 1] : "";
  return "unknown option " + std::string(given, std::strcspn(given, "="));
}

std::string OptionScan::Program(const char* argv0) {
  const std::string_view path = argv0 != nullptr ? argv0 : "";
  const auto slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool OptionScan::Number(std::string_view text, std::uint64_t& value) {
  const char* end = text.data() + text.size();
  // from_chars takes no sign or space and reports overflow; "12x" parses but stops before end, so
  // it fails.
  const auto result = std::from_chars(text.data(), end, value);
  return !text.empty() && result.ec == std::errc{} && result.ptr == end;
}

bool OptionScan::Numbers(std::string_view text, std::vector<std::uint64_t>& values) {
  for (std::string_view rest = text; !rest.empty();) {
    const auto comma = rest.find(',');
    std::uint64_t number = 0;
    if (!Number(rest.substr(0, comma), number)) return false;
    values.push_back(number);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  return true;
}

}  // namespace unitsim
