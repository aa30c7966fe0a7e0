#pragma once

#include <QDialog>
#include <QVector>

#include <memory>

#include "KaeSettingForm.h"

class QAbstractButton;
class KaeSettingRecord;
class KaeSystemSettingEditor;

namespace Ui {
class KaeRkxParamsSettingDlg;
}

// The system-setting dialog of the RKX8173M and RKX8186M modules: loads the module's record,
// shows it for editing with an 8 x 16 SPAD unit grid, writes it back on OK and asks the module
// to restore its defaults. The two products differ only in their Variant.
class KaeRkxSystemSettingDlg : public QDialog
{
    Q_OBJECT
public:
    ~KaeRkxSystemSettingDlg() override;

    bool isLoaded() const;

private slots:
    void on_modeCheckBox_clicked(bool checked);
    void on_selectAllCheckBox_clicked(bool checked);
    bool checkIsAllSelected();
    void on_buttonBox_clicked(QAbstractButton *button);

protected:
    struct Variant {
        const char *className;
        const char *formName;
        int height;
        QVector<KaeSettingRow> rows;
        bool dumpBeforeSend;
    };

    // The shared rows; the RKX8186 adds its vol_ref_offset row.
    static QVector<KaeSettingRow> commonRows();

    KaeRkxSystemSettingDlg(const Variant &variant, std::unique_ptr<KaeSettingRecord> record, QWidget *parent);

private:
    void save();
    void restoreDefaults();
    QString constructorSignature() const;
    QString slotSignature() const;

    Ui::KaeRkxParamsSettingDlg *ui;
    Variant m_variant;
    std::unique_ptr<KaeSystemSettingEditor> m_editor;
};
