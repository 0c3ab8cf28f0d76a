#pragma once
// The simulators' command lines read with getopt_long: a value joined by '='
// or apart, options that end at the first other argument (the arguments are
// never reordered), and a refused option named in the error.
#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace unitsim {

class OptionScan {
 public:
  // `options` ends with an entry of zeros; one whose `val` is a letter is also that short option.
  OptionScan(int argc, char** argv, const option* options);

  // The next option's `val`; -1 after the last, and 0 with `error` set for a
  // refused option or an argument that is no option.
  int Next(std::string& error);
  // The value of the option Next answered.
  const char* Value() const { return optarg; }

  // The program's name as invoked, without its folder.
  static std::string Program(const char* argv0);
  // What both simulator programs do first: read their options and answer
  // --help and --version. The exit status when the program ends there; -1 to go on.
  template <class Options>
  static int Begin(int argc, char** argv, const std::string& program, const char* version, Options& options) {
    std::string error;
    if (!options.Parse(argc, argv, error)) {
      std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program.c_str(), error.c_str(), program.c_str());
      return 2;
    }
    if (options.help) {
      std::fputs(Options::Usage(program).c_str(), stdout);
      return 0;
    }
    if (options.version) {
      std::printf("%s %s\n", program.c_str(), version);
      return 0;
    }
    return -1;
  }
  static bool Number(std::string_view text, std::uint64_t& value);
  // "0,2,5": false unless every item is a number.
  static bool Numbers(std::string_view text, std::vector<std::uint64_t>& values);

 private:
  std::string Refused() const;

  int argc_;
  char** argv_;
  const option* options_;
  std::string shortNames_ = "+:";  // '+': no reordering; ':': a missing value answers ':'
};

}  // namespace unitsim
