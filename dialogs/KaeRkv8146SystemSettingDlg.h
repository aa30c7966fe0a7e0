#pragma once

#include <QDialog>
#include <QVector>

#include <memory>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class KaeSystemSettingEditor;

namespace Ui {
class KaeRkv8146ParamsSettingDlg;
}

// Settings of the RKV8146 module: the stored system settings (loaded on opening, written on
// OK, with a 10 x 10 SPAD unit grid) and, in the left column, the options the tool starts the
// RKV8146 streams with and the board's calibration k and b.
class KaeRkv8146SystemSettingDlg : public QDialog
{
    Q_OBJECT
public:
    explicit KaeRkv8146SystemSettingDlg(QWidget *parent = nullptr);
    ~KaeRkv8146SystemSettingDlg() override;

    bool isLoaded() const;

private slots:
    void on_modeCheckBox_clicked(bool checked);
    void on_selectAllCheckBox_clicked(bool checked);
    bool checkIsAllSelected();
    void on_buttonBox_clicked(QAbstractButton *button);
    void on_heat_maskLineEdit_editingFinished();
    void on_m_ZqHistConfirmPushButton_clicked();
    void on_m_8146LineConfirmPushButton_clicked();
    void on_m_8146HeatDataPushButton_clicked();
    void on_m_kbQueryPushButton_clicked();
    void on_m_kbWritePushButton_clicked();

private:
    // Connected to each result check box by the constructor; no widget carries its name.
    void on_maskCheckBox_clicked(bool checked);
    void save();
    void initStreamOptions();
    void initZqHistSettings();
    void init8146LineSettings();
    void showHeatMask(int mask);

    Ui::KaeRkv8146ParamsSettingDlg *ui;
    int m_checkedResultCount = 0;
    std::unique_ptr<KaeSystemSettingEditor> m_editor;
    QVector<QCheckBox *> m_resultBoxes;  // one per result item, in key order
};
