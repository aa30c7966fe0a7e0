#pragma once

#include <QVector>
#include <QWidget>

class QCustomPlot;

// Common base of the live chart widgets: one plot in a vertical layout,
// driven by the main window through the three virtuals below.
class KaeChart : public QWidget
{
    Q_OBJECT

public:
    explicit KaeChart(QWidget *parent = nullptr);
    ~KaeChart() override;

    virtual void initChart();
    virtual void setData(const QVector<double> &data);
    virtual void clearData();

    QCustomPlot *plot() const { return m_plot; }

    // Truncates toward zero like an int cast, but defined for every double:
    // values beyond the int range saturate, NaN gives 0.
    static int truncToInt(double value);

protected:
    QCustomPlot *m_plot = nullptr;
};
