#include "KaeLineChartCalibration.h"

#include <QDebug>

bool KaeLineChartCalibration::Init(QString path)
{
    qDebug() << Q_FUNC_INFO << "segment calibration table not available yet:" << path;
    m_loaded = false;
    return false;
}

bool KaeLineChartCalibration::isEnabled() const
{
    return m_loaded;
}

bool KaeLineChartCalibration::calibrate(double &value) const
{
    Q_UNUSED(value)
    return false;
}
