#pragma once

#include <QDialog>
#include <QVector>

namespace Ui {
class SpadUnitSetDlg;
}

class QPushButton;
class RegisterBase;

// A grid of checkable SPAD units mirroring the chip's 16-bit unit-mask registers, written on OK,
// and the combination mode, written on every click. Nothing is writable before it was read;
// a failed read shows "读取失败" in the dialog.
//
// Unit u (the button's label) is made by interleaving: bit k of the column becomes bit 2k of u,
// bit k of (7 - row) bit 2k + 1. It is bit u % 16 of spad_unit_mask_<u / 16>.
class KaeSpadUnitSetDlg : public QDialog
{
    Q_OBJECT
public:
    ~KaeSpadUnitSetDlg() override;

    static constexpr int Rows = 8;
    static constexpr int MaskBits = 16;
    static constexpr quint32 FullMask = 0xFFFF;

    static int unitIndex(int row, int column);
    QPushButton *unitButton(int row, int column) const;

    // Reads the masks and the combination mode into the grid and the boxes; true when all were read.
    bool InitData();

protected:
    KaeSpadUnitSetDlg(int chipType, int columns, bool selectAllFollowsUnits, QWidget *parent);
    bool allMasksFull() const;

private slots:
    void on_checkBox_selectAll_clicked(bool checked);
    void on_pushButton_OK_clicked();
    void on_pushButton_Cancel_clicked();
    void on_checkBox_Mode_clicked(bool checked);

private:
    void buildGrid();
    void unitClicked(int unit, bool checked);
    void showReadFailed();
    static QString maskName(int index);
    RegisterBase *maskRegister(int index) const;
    RegisterBase *combModeRegister() const;
    void setMasksRead(bool read);

    Ui::SpadUnitSetDlg *ui;
    const int m_chipType;
    const int m_columns;
    const bool m_selectAllFollowsUnits;
    QVector<QPushButton *> m_buttons;   // row by row, row 0 on top
    QVector<quint32> m_masks;
};
