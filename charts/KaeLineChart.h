#pragma once

#include "KaeChart.h"

// Strip chart of the processed line value against wall-clock time; keeps at
// most 1024 points and shows the last ten seconds.
class KaeLineChart : public KaeChart
{
    Q_OBJECT

public:
    explicit KaeLineChart(QWidget *parent = nullptr);
    ~KaeLineChart() override;

    void initChart() override;
    void setData(const QVector<double> &data) override;
    void clearData() override;

    // Keys of the points added so far, oldest first (kept across clearData).
    const QVector<double> &keys() const { return m_keys; }

    static constexpr int MaxPoints = 1024;

private:
    QVector<double> m_keys;
};
