#pragma once

#include "KaeSpadUnitSetDlg.h"

// 128 units in 8 x 16 buttons over spad_unit_mask_0 to spad_unit_mask_7 of the RKX8154 map.
class KaeRkx8154SpadUnitSetDlg : public KaeSpadUnitSetDlg
{
    Q_OBJECT
public:
    explicit KaeRkx8154SpadUnitSetDlg(QWidget *parent = nullptr);

public slots:
    bool checkIsAllSelected();
};
