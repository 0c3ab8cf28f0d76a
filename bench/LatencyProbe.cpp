/*
 * Records how far each timer interval overran and takes percentiles of such lists. Start clears
 * the samples and sets the time base, each Fired measures from the one before, and Stop leaves the
 * samples to be read.
 */
#include "bench/LatencyProbe.h"

#include <algorithm>
#include <cmath>

namespace bench {

LatencyProbe::LatencyProbe() {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(INTERVAL_MS);
  connect(&timer_, &QTimer::timeout, this, &LatencyProbe::Fired);
}

void LatencyProbe::Start() {
  samples_.clear();
  // Room for a long batch, so recording never allocates while it runs.
  samples_.reserve(1 << 16);
  clock_.start();
  lastNs_ = 0;
  timer_.start();
}

void LatencyProbe::Stop() { timer_.stop(); }

void LatencyProbe::Fired() {
  const qint64 now = clock_.nsecsElapsed();
  const double lateMs = static_cast<double>(now - lastNs_) * 1e-6 - INTERVAL_MS;
  samples_.push_back(std::max(0.0, lateMs));
  lastNs_ = now;
}

double LatencyProbe::Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // For 200 values the 99th percentile is the 198th smallest; p = 0 gives rank 0, which the clamp
  // raises to 1.
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

}  // namespace bench
