/*
 * Configures the shared RKX system-setting dialog for the RKX8186M: the common rows plus a
 * vol_ref_offset row, a 671-pixel height, and the record dumped after it is sent.
 */
#include "KaeRkx8186SystemSettingDlg.h"

#include "KaeSettingRecords.h"

namespace {

// Takes the rows by value and appends the 16-bit vol_ref_offset spin row last, so it follows every
// shared row.
QVector<KaeSettingRow> rows8186(QVector<KaeSettingRow> rows)
{
    rows.append({"vol_ref_offset", KaeFieldWidth::U16, KaeFieldEditor::Spin, "vol_ref_offsetLabel",
                 "vol_ref_offset:", "vol_ref_offsetSpinBox"});
    return rows;
}

} // namespace

// The RKX8186 logs the set reply before the record's dump.
KaeRkx8186SystemSettingDlg::KaeRkx8186SystemSettingDlg(QWidget *parent)
    : KaeRkxSystemSettingDlg({"KaeRkx8186SystemSettingDlg", "KaeRkx8186ParamsSettingDlg", 671, rows8186(commonRows()),
                              false},
                             kaeMakeRkx8186Record(), parent)
{
}
