/*
 * Holds the line arithmetic of one tick as free functions of the values they are given.
 */
#include "KaeLineValue.h"

#include "KaeUtils.h"

#include <cmath>
#include <limits>

namespace KaeLineValue {

double trimmedMean(const QVector<double> &values, QVector<double> &scratch)
{
    scratch.clear();
    trimSamples(values, scratch, KaeMarker::NoValueWord, TrimFraction);
    // When no sample is left the tick has no target, so the marker is returned instead of a mean.
    if (scratch.isEmpty())
        return KaeMarker::NoTarget;
    double sum = 0.0;
    for (double v : qAsConst(scratch))
        sum += v;
    return sum / scratch.size();
}

bool isUsableCalibration(double k, double b)
{
    return std::isfinite(k) && std::isfinite(b) && k != 0.0;
}

float toFactor(double value)
{
    if (std::isnan(value))
        return std::numeric_limits<float>::quiet_NaN();
    // E.g. 1e39 becomes infinity, which isUsableCalibration then rejects.
    if (value > std::numeric_limits<float>::max())
        return std::numeric_limits<float>::infinity();
    if (value < -std::numeric_limits<float>::max())
        return -std::numeric_limits<float>::infinity();
    return float(value);
}

double calibrate(double value, float k, float b)
{
    if (!isUsableCalibration(k, b))
        return value;
    return (value - b) / k;
}

double clampToRange(double value, double maxValue, double minValue)
{
    // E.g. max 10, min 20 and value 15 give first 10, then 20.
    if (value > maxValue)
        value = maxValue;
    if (value < minValue)
        value = minValue;
    return value;
}

} // namespace KaeLineValue
