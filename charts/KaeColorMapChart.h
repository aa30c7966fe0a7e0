#pragma once

#include "KaeChart.h"

#include <QStringList>

class QCPColorMap;
class QCPColorScale;
class QCPItemText;

// Heat map of one frame of zone values (16 x 8 cells at start), with a colour
// scale and a text in every cell. Frames list the cells row by row from the top.
class KaeColorMapChart : public KaeChart
{
    Q_OBJECT

public:
    explicit KaeColorMapChart(QWidget *parent = nullptr);
    ~KaeColorMapChart() override;

    void initChart() override;
    void setData(const QVector<double> &data) override;
    void clearData() override;

    // data[0]: main value per cell; data[1 + idx]: the items of cell idx, named
    // by maskList after its first entry (the main item's name).
    void set8146Data(const QVector<QVector<double>> &data, QStringList maskList);
    // Rebuilds the cells and their texts only when the size changes; no replot.
    void setMapSize(int width, int height);
    void setColorRange(double min, double max);
    // Takes effect with the next frame.
    void setCellTextVisible(bool visible);
    void setColorScaleVisible(bool visible);
    void setTestData();

    QCPColorMap *colorMap() const { return m_colorMap; }
    QCPColorScale *colorScale() const { return m_colorScale; }
    const QVector<QCPItemText *> &cellTexts() const { return m_cellTexts; }
    int mapWidth() const { return m_mapWidth; }
    int mapHeight() const { return m_mapHeight; }
    double colorMin() const { return m_colorMin; }
    double colorMax() const { return m_colorMax; }

private:
    void rebuildCells();
    void storeCell(int x, int y, double value);
    void placeText(int idx, const QString &text, double key, double value);

    QCPColorMap *m_colorMap = nullptr;
    QCPColorScale *m_colorScale = nullptr;
    QVector<QCPItemText *> m_cellTexts;
    bool m_cellTextVisible = false;
    int m_mapWidth = 16;
    int m_mapHeight = 8;
    double m_colorMin = 0;
    double m_colorMax = 1000;
    // The shown cell values (truncated, NaN for a non-finite input), by cell
    // x + y * width; the colour map itself only gets them clamped to the range.
    QVector<double> m_cellValues;
};
