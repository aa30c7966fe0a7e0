#include "KaeChart.h"

#include <climits>
#include <cmath>

KaeChart::KaeChart(QWidget *parent)
    : QWidget(parent)
{
}

KaeChart::~KaeChart() = default;

void KaeChart::initChart()
{
}

void KaeChart::setData(const QVector<double> &data)
{
    Q_UNUSED(data)
}

void KaeChart::clearData()
{
}

int KaeChart::truncToInt(double value)
{
    if (std::isnan(value))
        return 0;
    // The cast is defined only when the truncated value fits an int.
    if (value <= double(INT_MIN) - 1.0)
        return INT_MIN;
    if (value >= double(INT_MAX) + 1.0)
        return INT_MAX;
    return static_cast<int>(value);
}
