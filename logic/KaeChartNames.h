#pragma once

#include <QString>

// The chart names shared by the hub, the main window and the settings dialogs.
namespace KaeChartNames {

inline QString line() { return QStringLiteral("折线图"); }
inline QString histogram() { return QStringLiteral("直方图"); }
inline QString heat() { return QStringLiteral("热力图"); }
inline QString histHeat() { return QStringLiteral("直方热力图"); }

} // namespace KaeChartNames
