#pragma once

#include "KaeChart.h"

class QCPBars;
class QCPItemText;

// One histogram frame as bars, with the peak position and height in a label.
class KaeHistogramChart : public KaeChart
{
    Q_OBJECT

public:
    explicit KaeHistogramChart(QWidget *parent = nullptr);
    ~KaeHistogramChart() override;

    void initChart() override;
    void setData(const QVector<double> &data) override;
    void clearData() override;

    // Count (left) axis range; the data never changes it.
    void setValueRange(double lower, double upper);

    int peakIndex() const { return m_peakIndex; }
    int peakValue() const { return m_peakValue; }
    QCPItemText *peakText() const { return m_peakText; }
    QCPBars *bars() const { return m_bars; }

private:
    int m_peakIndex = 0;
    int m_peakValue = 0;
    QCPItemText *m_peakText = nullptr;
    QCPBars *m_bars = nullptr;
};
