/*
 * Reads the calibration workbook once into a list of segments and corrects values by the first
 * segment whose half-open range holds them. Cells go through isEmptyCell, cellNumber and
 * cellBound, and each bad row is skipped on its own while loading goes on.
 */
#include "KaeLineChartCalibration.h"

#include "KaeConfig.h"
#include "KaeXlsxReader.h"

#include <QDebug>
#include <QFileInfo>

#include <cmath>

namespace {

bool isEmptyCell(const QVariant &cell)
{
    // An absent cell or text of only blanks counts as empty: in column A it ends the table, in
    // column D it leaves b at 0.
    return !cell.isValid() || (cell.type() == QVariant::String && cell.toString().trimmed().isEmpty());
}

// A number cell, or text that reads as a number in the C locale; anything else is not a number
// (a boolean or text read as 0 would calibrate values it must not).
bool cellNumber(const QVariant &cell, double *out)
{
    bool ok = false;
    double v = 0.0;
    if (cell.type() == QVariant::Double)
        v = cell.toDouble(&ok);
    else if (cell.type() == QVariant::String)
        v = cell.toString().trimmed().toDouble(&ok);
    if (!ok)
        return false;
    *out = v;
    return true;
}

// Any finite number, rounded to a whole one.
bool cellBound(const QVariant &cell, double *out)
{
    double v = 0.0;
    if (!cellNumber(cell, &v) || !std::isfinite(v))
        return false;
    *out = std::round(v);
    return true;
}

// A table has a handful of rows: the file is read at start-up, so one far larger is refused early.
KaeXlsxReader::Limits tableLimits()
{
    KaeXlsxReader::Limits limits;
    limits.partSize = 4 * 1024 * 1024;
    limits.rows = 10000;
    return limits;
}

} // namespace

bool KaeLineChartCalibration::Init(QString path)
{
    // With calibration off nothing is read and the earlier load state is kept.
    if (!KaeConfig::getLineChartCalibration())
        return m_loaded;

    // A call after a successful load clears m_loaded and returns false, so calibrate then does
    // nothing.
    if (m_loaded || !QFileInfo::exists(path)) {
        m_loaded = false;
        qDebug() << Q_FUNC_INFO << "LineChartCalibration Init failed.";
        return false;
    }

    KaeXlsxReader reader(tableLimits());
    if (!reader.open(path)) {
        qWarning() << Q_FUNC_INFO << "LineChartCalibration Init failed." << path << reader.errorString();
        return false;
    }

    // Segments are cleared only once the workbook has opened, so a refused file leaves the list as
    // it was.
    m_segments.clear();
    for (int row = 2; row <= reader.rowCount(); ++row) {
        const QVariant lowerCell = reader.read(row, 1);
        if (isEmptyCell(lowerCell))
            break;
        CalibrationSegment segment;
        const QVariant bCell = reader.read(row, 4);
        // Bounds are rounded, e.g. 2.5 becomes 3 and 99.4 becomes 99.
        if (!cellBound(lowerCell, &segment.lower) || !cellBound(reader.read(row, 2), &segment.upper)) {
            qWarning() << Q_FUNC_INFO << "calibration row" << row << "skipped: a bound is not a number";
            continue;
        }
        if (!cellNumber(reader.read(row, 3), &segment.k)
            || (!isEmptyCell(bCell) && !cellNumber(bCell, &segment.b))) {
            qWarning() << Q_FUNC_INFO << "calibration row" << row << "skipped: k or b is not a number";
            continue;
        }
        if (!std::isfinite(segment.k) || !std::isfinite(segment.b)) {
            qWarning() << Q_FUNC_INFO << "calibration row" << row << "skipped: k or b is not finite";
            continue;
        }
        if (segment.k == 0.0) {
            qWarning() << Q_FUNC_INFO << "calibration row" << row << "skipped: k is 0";
            continue;
        }
        if (segment.lower >= segment.upper) {
            qWarning() << Q_FUNC_INFO << "calibration row" << row << "skipped: lower bound" << segment.lower
                       << "not below upper bound" << segment.upper;
            continue;
        }
        m_segments.append(segment);
    }

    // The table counts as loaded even when every row was skipped; calibrate then finds no segment.
    m_loaded = true;
    return true;
}

bool KaeLineChartCalibration::isEnabled() const
{
    return m_loaded && KaeConfig::getLineChartCalibration();
}

bool KaeLineChartCalibration::calibrate(double &value) const
{
    if (!m_loaded)
        return false;
    for (const CalibrationSegment &s : m_segments) {
        // The lower bound is excluded and the upper included; e.g. a segment 0 to 100 with k 2 and
        // b 10 maps 50 to (50 - 10) / 2 = 20, while exactly 0 is not covered.
        if (s.lower < value && value <= s.upper) {
            value = (value - s.b) / s.k;
            return true;
        }
    }
    return false;
}
