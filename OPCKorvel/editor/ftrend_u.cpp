/*
 * A chart of one channel's trend. Refresh copies the ring only when its version moved, turns the
 * sample times into milliseconds and has DrawSamples split the samples into runs. Each run gets
 * one line of its good samples, and every sample that is not good becomes a mark. SetRanges then
 * fits the time axis to the last hour and the value axis to the samples in it. A timer repeats
 * this only while the view is shown.
 */
#include "editor/ftrend_u.h"

#include <QChart>
#include <QDateTime>
#include <QCategoryAxis>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "network/chan_u.h"

namespace {

constexpr qint64 kHourMs = 3600 * 1000;
// A trend shorter than this is drawn over this span, so that a few minutes are not stretched
// over the whole width.
constexpr qint64 kShortestSpanMs = 5 * 60 * 1000;
constexpr qint64 kMinuteMs = 60 * 1000;

const QColor kLineColor(0x15, 0x65, 0xc0);
const QColor kMarkColor(0xc6, 0x28, 0x28);

}  // namespace

// The chart is handed over at construction: a chart replaced later by setChart would be the
// caller's to delete.
TTrendView::TTrendView(QWidget* parent) : QChartView(new QChart, parent), chart_(chart()) {
  setObjectName(QStringLiteral("Trend"));
  setRenderHint(QPainter::Antialiasing);
  setMinimumHeight(220);

  chart_->setTitle(QString::fromUtf8("Тренд за последний час"));
  chart_->setMargins(QMargins(2, 2, 14, 2));  // room for a time label at the right end
  chart_->legend()->setAlignment(Qt::AlignBottom);

  time_ = new QCategoryAxis(chart_);
  // Each label sits at its own minute instead of between two.
  time_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  chart_->addAxis(time_, Qt::AlignBottom);
  values_ = new QValueAxis(chart_);
  values_->setLabelFormat(QStringLiteral("%.6g"));
  chart_->addAxis(values_, Qt::AlignLeft);

  marks_ = new QScatterSeries(chart_);
  marks_->setName(QString::fromUtf8("Значение недостоверно"));
  marks_->setMarkerShape(QScatterSeries::MarkerShapeCircle);
  marks_->setMarkerSize(8);
  marks_->setColor(kMarkColor);
  marks_->setBorderColor(kMarkColor);
  Line(0);  // the first line comes before the marks in the legend
  chart_->addSeries(marks_);
  marks_->attachAxis(time_);
  marks_->attachAxis(values_);

  timer_.setInterval(kRefreshMs);
  connect(&timer_, &QTimer::timeout, this, &TTrendView::Refresh);
  // With no samples yet: earliest is now, so the axis spans the last five minutes and the values 0
  // to 1.
  SetRanges(QDateTime::currentMSecsSinceEpoch());
}

QLineSeries* TTrendView::Line(size_t i) {
  // Lines are made on demand up to index i and never removed; fewer runs later leave the extra
  // lines empty.
  while (lines_.size() <= i) {
    auto* line = new QLineSeries(chart_);
    line->setName(QString::fromUtf8("Значение"));
    line->setPen(QPen(kLineColor, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    chart_->addSeries(line);
    line->attachAxis(time_);
    line->attachAxis(values_);
    // One entry in the legend for all the lines.
    if (!lines_.empty()) {
      // Only the first line keeps a legend marker.
      for (QLegendMarker* m : chart_->legend()->markers(line)) m->setVisible(false);
    }
    lines_.push_back(line);
  }
  return lines_[i];
}

void TTrendView::SetChannel(const std::shared_ptr<korvel::TChan>& chan) {
  // Held weakly, so the view does not keep a removed channel alive.
  chan_ = chan;
  // Forces a redraw even when the new channel's ring version equals the one last drawn.
  drawn_ = false;
  Refresh();
}

void TTrendView::Refresh() {
  const auto chan = chan_.lock();
  if (!chan) {
    // Without a channel the chart is emptied once; later refreshes skip drawing until there is a
    // channel again.
    if (!samples_.empty() || !drawn_) {
      samples_.clear();
      times_.clear();
      DrawSamples(0);
      drawn_ = true;
    }
  } else {
    const uint64_t version = chan->Trend().Version();
    // An unchanged ring is not copied or redrawn; only the ranges move.
    if (!drawn_ || version != drawnVersion_) {
      chan->Trend().CopyTo(&samples_);
      times_.resize(samples_.size());
      // times_ runs parallel to samples_, index for index.
      for (size_t i = 0; i < samples_.size(); ++i) times_[i] = korvel::ToUnixMillis(samples_[i].time);
      DrawSamples(chan->Period());
      drawnVersion_ = version;
      drawn_ = true;
    }
  }
  // Runs on every refresh, so the axis scrolls with the clock even when no sample came.
  SetRanges(QDateTime::currentMSecsSinceEpoch());
}

void TTrendView::DrawSamples(int32_t period) {
  std::vector<korvel::TrendRun> runs = korvel::TrendRuns(samples_, period);
  // The oldest runs are merged into one, e.g. with 103 runs: joined is 3, run 3 takes run 0's
  // start, and runs 0 to 2 are erased, leaving 100 lines; the first one is drawn straight over its
  // old breaks.
  if (runs.size() > kMaxLines) {
    const size_t joined = runs.size() - kMaxLines;
    runs[joined].first = runs.front().first;
    runs.erase(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(joined));
  }
  QList<QPointF> points;
  for (size_t i = 0; i < runs.size(); ++i) {
    points.clear();
    // A run covers samples from first up to, not including, last.
    for (size_t j = runs[i].first; j < runs[i].last; ++j) {
      if (korvel::TrendGood(samples_[j].quality)) points.append(QPointF(times_[j], samples_[j].value));
    }
    Line(i)->replace(points);
  }
  // Lines left over from an earlier draw are emptied, and only when they hold points.
  for (size_t i = runs.size(); i < lines_.size(); ++i) {
    if (lines_[i]->count() > 0) lines_[i]->clear();
  }
  points.clear();
  // The marks cover all samples, joined runs included.
  for (size_t j = 0; j < samples_.size(); ++j) {
    if (!korvel::TrendGood(samples_[j].quality)) points.append(QPointF(times_[j], samples_[j].value));
  }
  marks_->replace(points);
}

void TTrendView::SetRanges(qint64 nowMs) {
  const qint64 hourAgo = nowMs - kHourMs;
  // lower_bound needs times_ in ascending order.
  const auto first = std::lower_bound(times_.begin(), times_.end(), hourAgo);
  const qint64 earliest = first != times_.end() ? *first : nowMs;
  // E.g. earliest sample 20 minutes ago: the axis starts 20 minutes ago. Earliest 2 minutes ago:
  // min picks five minutes ago. Samples older than an hour: max clips the start at one hour ago.
  SetTimeRange(std::max(hourAgo, std::min(earliest, nowMs - kShortestSpanMs)), nowMs);

  double lo = 0, hi = 0;
  bool any = false;
  // The value range covers every sample in the window, marks as well as lines.
  for (size_t i = static_cast<size_t>(first - times_.begin()); i < samples_.size(); ++i) {
    const double v = samples_[i].value;
    lo = any ? std::min(lo, v) : v;
    hi = any ? std::max(hi, v) : v;
    any = true;
  }
  if (!any) {
    lo = 0;
    hi = 1;
  } else if (hi - lo < 1e-9 * std::max(1.0, std::abs(hi))) {
    lo -= 1;
    hi += 1;
  } else {
    // E.g. values from 10 to 20 give 9.5 to 20.5 before nice numbers.
    const double margin = (hi - lo) * 0.05;
    lo -= margin;
    hi += margin;
  }
  values_->setRange(lo, hi);
  // Rounding to nice ticks can widen the range further.
  values_->applyNiceNumbers();
}

// The axis moves with the clock; its labels stay on whole minutes of local time, at most
// six of them.
void TTrendView::SetTimeRange(qint64 fromMs, qint64 toMs) {
  static constexpr qint64 kSteps[] = {1, 2, 5, 10, 15, 30, 60};
  qint64 step = kSteps[std::size(kSteps) - 1] * kMinuteMs;
  for (const qint64 minutes : kSteps) {
    // The first step giving at most six intervals wins. An hour gives 60, 30 and 12 for 1, 2 and 5
    // minutes, then 6 for 10 minutes. A span over six hours keeps the 60-minute default.
    if ((toMs - fromMs) / (minutes * kMinuteMs) <= 6) {
      step = minutes * kMinuteMs;
      break;
    }
  }
  // Labels from the last call are removed first, or they would pile up.
  for (const QString& label : time_->categoriesLabels()) time_->remove(label);
  time_->setStartValue(double(fromMs));
  // The offset at the right end is used across the whole span.
  const qint64 offset = qint64(QDateTime::fromMSecsSinceEpoch(toMs).offsetFromUtc()) * 1000;
  // Rounds the start up to a whole step of local time, e.g. with a 10-minute step a start at
  // 12:03:20 gives a first label at 12:10.
  for (qint64 local = (fromMs + offset + step - 1) / step * step; local <= toMs + offset; local += step) {
    const qint64 at = local - offset;
    time_->append(QDateTime::fromMSecsSinceEpoch(at).toString(QStringLiteral("HH:mm")), double(at));
  }
  time_->setRange(double(fromMs), double(toMs));
}

void TTrendView::showEvent(QShowEvent* event) {
  QChartView::showEvent(event);
  // The chart may have gone stale while hidden, so it is redrawn before the timer starts.
  Refresh();
  timer_.start();
}

void TTrendView::hideEvent(QHideEvent* event) {
  // No refreshes run while the view is hidden.
  timer_.stop();
  QChartView::hideEvent(event);
}
