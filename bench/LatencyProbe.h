#pragma once
// Measures how late the window's event loop serves a timer: a precise timer
// set to fire every 5 ms notes by how much each interval overran.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <vector>

namespace bench {

class LatencyProbe final : public QObject {
 public:
  static constexpr int INTERVAL_MS = 5;

  LatencyProbe();
  void Start();
  void Stop();

  // Lateness of every interval since the last Start, in milliseconds.
  const std::vector<double>& Samples() const { return samples_; }
  // The p-th percentile (0..100, nearest rank) of `values`; 0 when empty.
  static double Percentile(std::vector<double> values, double p);

 private:
  void Fired();

  QTimer timer_;
  QElapsedTimer clock_;
  qint64 lastNs_ = 0;
  std::vector<double> samples_;
};

}  // namespace bench
