// One line tick: trimmed mean, scale or calibration, display limits, saving.
#include "KaeBll.h"

#include "KaeConfig.h"
#include "KaeInvoke.h"
#include "KaeLineValue.h"
#include "KaeSaveDataThread.h"

#include <QDebug>

void KaeBll::ProcessLineData(const QVector<double> &values, bool calibrate)
{
    const double mean = KaeLineValue::trimmedMean(values, m_lineKept);
    double value = mean;

    // A tick without a target stays one: no scale, factors or limits make a distance of it.
    if (!m_lineKept.isEmpty()) {
        if (!calibrate) {
            value = mean * KaeLineValue::CentroidScale;
        } else if (m_lineCalibration.isEnabled()) {
            m_lineCalibration.calibrate(value);
            qDebug() << Q_FUNC_INFO << "use segment calibration, avgr before cal: " << mean << ", after cal : " << value;
        } else {
            // k and b were checked where they were taken; calibrate() never divides by unusable ones.
            value = KaeLineValue::calibrate(value, m_boardInfo.k, m_boardInfo.b);
            qDebug() << Q_FUNC_INFO << "avgr before cal: " << mean << ", after cal : " << value
                     << ", used k: " << m_boardInfo.k << "b: " << m_boardInfo.b;
        }
        value = KaeLineValue::clampToRange(value, KaeConfig::getLineChartMaxValue(), KaeConfig::getLineChartMinValue());
    }

    if (m_lineSaveMode == RAWDATA || m_lineSaveMode == OUTPUT) {
        const double saved = m_lineSaveMode == RAWDATA ? mean : value;
        kaeInvoke(Q_FUNC_INFO, m_saveThread, "slotAddDataToCsvFile", Qt::QueuedConnection, Q_ARG(double, saved));
    }

    emit sigGetLineData(value);
}
