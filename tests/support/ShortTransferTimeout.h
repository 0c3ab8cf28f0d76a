#pragma once
// A transfer time-out short enough that a case whose unit stalls, stays
// silent or crawls runs in a fraction of a second instead of waiting out the
// station's 3 s; the time-out before comes back when the case ends. Set
// before the case's first transfer starts.
namespace testsupport {

class ShortTransferTimeout {
 public:
  // Long enough that a unit that keeps taking bytes is never mistaken for a
  // stalled one, even by a sanitizer build on a busy machine.
  static const int MS;

  explicit ShortTransferTimeout(int ms = MS);
  ~ShortTransferTimeout();
  ShortTransferTimeout(const ShortTransferTimeout&) = delete;
  ShortTransferTimeout& operator=(const ShortTransferTimeout&) = delete;

 private:
  const int before_;
};

}  // namespace testsupport
