#include "tests/support/SharedText.h"

namespace testsupport {

std::string SharedText::Text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_;
}

bool SharedText::Contains(const std::string& part) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_.find(part) != std::string::npos;
}

// No put area is ever set up, so every character comes through here or xsputn.
SharedText::int_type SharedText::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  std::lock_guard<std::mutex> lock(mutex_);
  text_.push_back(traits_type::to_char_type(c));
  return c;
}

std::streamsize SharedText::xsputn(const char* s, std::streamsize n) {
  std::lock_guard<std::mutex> lock(mutex_);
  text_.append(s, static_cast<std::size_t>(n));
  return n;
}

}  // namespace testsupport
