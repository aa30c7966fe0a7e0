#pragma once

#include <QDialog>
#include <QString>

#include "KaeBoardInfo.h"

namespace Ui {
class KaeSysLogDialog;
}

// Collects the link errors and calibration notes of the run, one line each. Closing it only
// hides it; lines keep arriving while hidden.
class KaeSysLogDialog : public QDialog
{
    Q_OBJECT
public:
    explicit KaeSysLogDialog(QWidget *parent = nullptr);
    ~KaeSysLogDialog() override;

private slots:
    void slotGetCmdError(QString text);
    void slotGetBoardInfo(BoardInfo param);
    void slotGetSettingParam(float k, float b);

private:
    void initUi();
    void initConnection();
    void appendLine(const QString &text);

    Ui::KaeSysLogDialog *ui;
};
