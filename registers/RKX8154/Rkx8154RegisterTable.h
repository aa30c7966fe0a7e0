#pragma once

#include "KaeRegisterRow.h"

#include <QVector>

namespace RKX8154 {
// The RKX8154 register map: one row per key, in address order.
const QVector<KaeRegisterRow> &registerTable();
}
