#pragma once
// The station's unit-source options on its command line: --units SOURCE and
// --device-root DIR (also written --units=SOURCE, --device-root=DIR). Other
// arguments are left for the window toolkit.
#include <string>

class SourceOptions {
 public:
  // False with `error` set when an option lacks its value or is given twice.
  bool Parse(int argc, char** argv, std::string& error);

  // Null when the option was not given.
  const char* Units() const { return hasUnits_ ? units_.c_str() : nullptr; }
  const char* DeviceRoot() const { return hasDeviceRoot_ ? deviceRoot_.c_str() : nullptr; }

 private:
  std::string units_;
  std::string deviceRoot_;
  bool hasUnits_ = false;
  bool hasDeviceRoot_ = false;
};
