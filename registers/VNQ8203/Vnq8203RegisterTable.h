#pragma once

#include "KaeRegisterRow.h"

#include <QVector>

namespace VNQ8203 {
// The VNQ8203 register map: one row per key, in address order.
const QVector<KaeRegisterRow> &registerTable();
}
