#pragma once

#include "KaeRegisterRow.h"

#include <QVector>

namespace RKV8146 {
// The RKV8146 register map: one row per key, in address order.
const QVector<KaeRegisterRow> &registerTable();
}
