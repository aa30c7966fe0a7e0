#pragma once

#include <QVector>
#include <QWidget>

#include "Kae8146Data.h"

namespace Ui {
class KaeHistHeatChartWidget;
}

// Page of the histogram-plus-heat view: the zone heat map beside the
// histogram of the zone whose row and column the user types in. Takes its
// data from KaeBll itself.
class KaeHistHeatChartWidget : public QWidget
{
    Q_OBJECT

public:
    explicit KaeHistHeatChartWidget(QWidget *parent = nullptr);
    ~KaeHistHeatChartWidget() override;

    void setColorRange(double min, double max);
    void setValueRange(double lower, double upper);
    void clearData();

public slots:
    void slotGetHeatData(QVector<double> data, int width, int height);
    void slotGet8146HistHeatData(QVector<Kae8146HistHeatData> frames);

private:
    void initConnection();

    Ui::KaeHistHeatChartWidget *ui;
};
