// station_soak [--batches N] [--seed S]: N consecutive batches (50 by
// default) on eight simulated units with random faults, ending with one
// summary line; the exit status is 0 only when nothing went wrong.
#include "tests/faults/Soak.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

int Usage() {
  std::fprintf(stderr, "usage: station_soak [--batches N] [--seed S]\n");
  return 2;
}

// Accepts "--name value" and "--name=value"; advances `i` past what it used.
bool TakeNumber(int argc, char** argv, int& i, const char* name, unsigned long long& value) {
  const std::size_t length = std::strlen(name);
  const char* text = nullptr;
  if (std::strcmp(argv[i], name) == 0 && i + 1 < argc)
    text = argv[++i];
  else if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=')
    text = argv[i] + length + 1;
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long batches = 50;
  unsigned long long seed = std::random_device{}();
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--batches", 9) == 0) {
      if (!TakeNumber(argc, argv, i, "--batches", batches) || batches == 0) return Usage();
    } else if (std::strncmp(argv[i], "--seed", 6) == 0) {
      if (!TakeNumber(argc, argv, i, "--seed", seed)) return Usage();
    } else {
      return Usage();
    }
  }

  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  std::fprintf(stderr, "soak: seed %llu (--seed %llu repeats this run)\n", seed, seed);

  faults::Soak soak(seed);
  for (unsigned long long b = 0; b < batches; ++b)
    if (!soak.RunBatch()) break;
  soak.Finish();
  std::printf("%s\n", soak.Summary().c_str());
  return soak.Clean() ? 0 : 1;
}
