/*
 * Configures the shared RKX system-setting dialog for the RKX8173M: its names, a 648-pixel height,
 * the common rows, and the record dumped before it is sent.
 */
#include "KaeRkx8173SystemSettingDlg.h"

#include "KaeSettingRecords.h"

KaeRkx8173SystemSettingDlg::KaeRkx8173SystemSettingDlg(QWidget *parent)
    : KaeRkxSystemSettingDlg({"KaeRkx8173SystemSettingDlg", "KaeRkx8173ParamsSettingDlg", 648, commonRows(), true},
                             kaeMakeRkx8173Record(), parent)
{
}
