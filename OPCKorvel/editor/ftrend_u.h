// The trend of one channel over the last hour on the channel page: its good values as lines,
// broken where the channel was not good, and a mark at each such quality change. Drawn from
// the channel's ring a few times a second while shown, and only when the ring moved.
//
// Threads: the window thread only; the ring is written by the polling thread meanwhile.
#pragma once

#include <QChartView>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <vector>

#include "network/trend_u.h"

class QCategoryAxis;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace korvel {
class TChan;
}

class TTrendView : public QChartView {
  Q_OBJECT
 public:
  static constexpr int kRefreshMs = 250;
  // Lines drawn at most; older breaks beyond them are joined (their marks still show).
  static constexpr size_t kMaxLines = 100;

  explicit TTrendView(QWidget* parent = nullptr);

  // The channel shown; nullptr shows an empty chart.
  void SetChannel(const std::shared_ptr<korvel::TChan>& chan);
  // Draws the ring as it stands now.
  void Refresh();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QLineSeries* Line(size_t i);
  void DrawSamples(int32_t period);
  void SetRanges(qint64 nowMs);
  void SetTimeRange(qint64 fromMs, qint64 toMs);

  QChart* chart_ = nullptr;
  QCategoryAxis* time_ = nullptr;  // ms since 1970, labelled at whole local minutes
  QValueAxis* values_ = nullptr;
  QScatterSeries* marks_ = nullptr;
  std::vector<QLineSeries*> lines_;
  QTimer timer_;
  std::weak_ptr<korvel::TChan> chan_;
  uint64_t drawnVersion_ = 0;
  bool drawn_ = false;
  std::vector<korvel::TrendSample> samples_;
  std::vector<qint64> times_;  // the samples' moments, ms since 1970 UTC
};
