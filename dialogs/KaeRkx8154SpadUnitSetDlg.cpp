/*
 * Binds the shared SPAD unit dialog to the RKX8154 register map with sixteen columns and a
 * full-mask check.
 */
#include "KaeRkx8154SpadUnitSetDlg.h"

#include "KaeRegisterFactory.h"

KaeRkx8154SpadUnitSetDlg::KaeRkx8154SpadUnitSetDlg(QWidget *parent)
    : KaeSpadUnitSetDlg(REG_RKX8154, 16, true, parent)
{
    InitData();
}

bool KaeRkx8154SpadUnitSetDlg::checkIsAllSelected()
{
    return allMasksFull();
}
