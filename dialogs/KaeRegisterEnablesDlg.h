#pragma once

#include <QDialog>
#include <QHash>

namespace Ui {
class RegisterEnablesDialog;
}

class QCheckBox;
class RegisterBase;

// One check box per configured "register.field" entry: it shows whether the field is set on
// the chip and writes 1 or 0 into it when clicked. A register that could not be read gets
// greyed boxes that write nothing.
class KaeRegisterEnablesDlg : public QDialog
{
    Q_OBJECT
public:
    explicit KaeRegisterEnablesDlg(QWidget *parent = nullptr);
    ~KaeRegisterEnablesDlg() override;

private:
    void toggle(QCheckBox *box, RegisterBase *reg, const QString &field, bool checked);

    Ui::RegisterEnablesDialog *ui;
    int m_deviceType = 4;
    QHash<RegisterBase *, quint32> m_chipValues;  // last value read from or written to the chip
};
