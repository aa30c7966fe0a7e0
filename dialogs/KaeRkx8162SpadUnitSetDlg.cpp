/*
 * Binds the shared SPAD unit dialog to the RKX8162 register map with eight columns.
 */
#include "KaeRkx8162SpadUnitSetDlg.h"

#include "KaeRegisterFactory.h"

KaeRkx8162SpadUnitSetDlg::KaeRkx8162SpadUnitSetDlg(QWidget *parent)
    : KaeSpadUnitSetDlg(REG_RKX8162, 8, false, parent)
{
    InitData();
}
