#pragma once
// A stream buffer that one thread writes through a std::ostream while
// another reads what it holds so far: each write and each read is whole.
#include <mutex>
#include <streambuf>
#include <string>

namespace testsupport {

class SharedText final : public std::streambuf {
 public:
  std::string Text() const;
  bool Contains(const std::string& part) const;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace testsupport
