#pragma once

#include "KaeRkxSystemSettingDlg.h"

// System settings of the RKX8173M module.
class KaeRkx8173SystemSettingDlg : public KaeRkxSystemSettingDlg
{
    Q_OBJECT
public:
    explicit KaeRkx8173SystemSettingDlg(QWidget *parent = nullptr);
};
