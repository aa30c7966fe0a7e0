#pragma once

#include <QDialog>
#include <QString>

#include "KaeBoardInfo.h"

namespace Ui {
class KaeSysLogDialog;
}

// Collects the link errors and calibration notes of the run, one line each, the refusal of
// config.ini at start-up and the notice that log files cannot be written. Closing it only hides
// it; lines keep arriving while hidden. It keeps the latest MaxLines lines.
class KaeSysLogDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int MaxLines = 10000;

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
    void showLogNotice(const QString &text);

    Ui::KaeSysLogDialog *ui;
    bool m_logNoticeShown = false;
};
