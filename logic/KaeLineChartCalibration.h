#pragma once

#include <QString>

// Segment calibration of line values from "./calibration.xlsx".
// Placeholder until the spreadsheet table is read: it never loads, so the line
// processing always uses the board's k and b.
class KaeLineChartCalibration
{
public:
    KaeLineChartCalibration() = default;

    bool Init(QString path);
    bool isEnabled() const;
    bool calibrate(double &value) const;

private:
    bool m_loaded = false;
};
