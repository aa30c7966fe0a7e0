#pragma once

#include <QString>
#include <QVector>

// One kept row of the calibration table; applies to measured values v with lower < v <= upper.
// The bounds are whole numbers, held as double so that a bound beyond any integer type (a large
// upper bound for "no limit") still bounds its row.
struct CalibrationSegment {
    double lower = 0.0;
    double upper = 0.0;
    double k = 1.0;
    double b = 0.0;
};

// Piecewise-linear correction of line values by the segments of a spreadsheet
// ("./calibration.xlsx"): row 1 a header, then lower bound, upper bound, k and b in columns A
// to D, up to the first row with an empty column A.
class KaeLineChartCalibration
{
public:
    KaeLineChartCalibration() = default;

    // Loads the table once, only while LineChart/Calibration is on. Rows that cannot calibrate
    // (a bound, k or b that is not a number, k 0, bounds that enclose nothing) are skipped with
    // a log line naming the row; a file that is not a workbook, or is beyond a table's size
    // (a part over 4 MB unpacked, a row past 10000), is refused.
    bool Init(QString path);
    // Loaded, and LineChart/Calibration on at the moment of the call.
    bool isEnabled() const;
    // Corrects value by the first segment that covers it; false, value unchanged, when none does.
    bool calibrate(double &value) const;

    QVector<CalibrationSegment> segments() const { return m_segments; }

private:
    QVector<CalibrationSegment> m_segments;
    bool m_loaded = false;
};
