#pragma once

#include "KaeSpadUnitSetDlg.h"

// 64 units in 8 x 8 buttons. The RKX8162 map has four 16-bit masks, spad_unit_mask_0 to
// spad_unit_mask_3: unit u is bit u % 16 of spad_unit_mask_<u / 16>, the same bits the
// left half of the RKX8154 grid drives.
class KaeRkx8162SpadUnitSetDlg : public KaeSpadUnitSetDlg
{
    Q_OBJECT
public:
    explicit KaeRkx8162SpadUnitSetDlg(QWidget *parent = nullptr);
};
