#pragma once

#include "KaeRkxSystemSettingDlg.h"

// System settings of the RKX8186M module.
class KaeRkx8186SystemSettingDlg : public KaeRkxSystemSettingDlg
{
    Q_OBJECT
public:
    explicit KaeRkx8186SystemSettingDlg(QWidget *parent = nullptr);
};
