#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class RegisterConfDlg;
}

class RegisterBase;

// Reads one register by name, lets the user edit its fields as hex values and writes it back;
// exports every register of the chip to a workbook and imports one. Each step is logged in
// the dialog's text browser.
class KaeRegisterConfDlg : public QDialog
{
    Q_OBJECT
public:
    explicit KaeRegisterConfDlg(QWidget *parent = nullptr);
    ~KaeRegisterConfDlg() override;

    // Rows beyond the chip's register count an import sheet may have before it is refused unread.
    static constexpr int ImportRowMargin = 10000;

signals:
    void configRegister(QString name, uint value);

private slots:
    void on_btnRgConf_clicked();
    void on_btnRgExport_clicked();
    void on_btnRgImport_clicked();

private:
    void installCompleter();
    void appendLine(const QString &text);
    // Says why the latest request failed: held back, or not answered in time.
    void appendNotAnswering();
    RegisterBase *lookup(const QString &key) const;
    bool requireConnected();

    Ui::RegisterConfDlg *ui;
    int m_deviceType = 4;
};
