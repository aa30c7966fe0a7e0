#pragma once

#include "KaeProtocol.h"

#include <QVector>

// The arithmetic of one line tick, free of timers and signals: trimmed mean,
// scale or calibration, and the display limits.
namespace KaeLineValue {

constexpr float TrimFraction = 0.2f;       // cut off each end before averaging
constexpr double CentroidScale = 0.03125;  // centroid position in pixels (1/32)

// Mean of the samples left after dropping no-target markers and trimming; KaeMarker::NoTarget
// when none is left (the tick has no target). scratch is reused between calls to avoid an
// allocation per tick and holds the samples kept afterwards: empty when there was no target.
double trimmedMean(const QVector<double> &values, QVector<double> &scratch);

// A k of 0, or a k or b that is not finite, cannot calibrate: dividing by it yields
// infinities or NaN.
bool isUsableCalibration(double k, double b);

// A configured double as a float factor; values beyond the float range become infinite
// (and so unusable) instead of an undefined conversion.
float toFactor(double value);

// (value - b) / k; the value unchanged when k and b are unusable.
double calibrate(double value, float k, float b);

// Upper limit first, then the lower one, so the lower limit wins when they cross.
double clampToRange(double value, double maxValue, double minValue);

} // namespace KaeLineValue
