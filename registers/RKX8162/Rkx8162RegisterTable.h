#pragma once

#include "KaeRegisterRow.h"

#include <QVector>

namespace RKX8162 {
// The RKX8162 register map: one row per key, in address order.
const QVector<KaeRegisterRow> &registerTable();
}
