#pragma once
// The benchmark's one table: a line per measurement with its value, and for
// the measurements that have one, the target and whether it was met.
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

class ResultTable {
 public:
  enum class Verdict { NONE, PASS, FAIL };

  void Heading(const std::string& title);
  void Row(const std::string& what, const std::string& value);
  void Row(const std::string& what, const std::string& value, const std::string& target, bool met);
  int Failures() const;
  void Print(std::FILE* out) const;

  // printf-style formatting for values and targets.
  static std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

 private:
  struct Line {
    bool heading;
    std::string what;
    std::string value;
    std::string target;
    Verdict verdict;
  };
  std::vector<Line> lines_;
};

}  // namespace bench
