#include "KaeSysLogDialog.h"
#include "ui_KaeSysLogDialog.h"

#include "KaeBll.h"
#include "KaeConfig.h"
#include "KaeLog.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

KaeSysLogDialog::KaeSysLogDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::KaeSysLogDialog)
{
    ui->setupUi(this);
    initUi();
    initConnection();
}

KaeSysLogDialog::~KaeSysLogDialog()
{
    delete ui;
}

void KaeSysLogDialog::initUi()
{
    setWindowTitle(QStringLiteral("系统日志"));
    ui->m_logTextBrowser->clear();
    // An error flood drops the oldest lines instead of growing without end.
    ui->m_logTextBrowser->document()->setMaximumBlockCount(MaxLines);
    // config.ini was read at start-up, before this window
    const QString refused = KaeConfig::loadWarning();
    if (!refused.isEmpty())
        appendLine(refused);
}

void KaeSysLogDialog::initConnection()
{
    KaeBll *bll = KaeBll::getInstance();
    connect(bll, &KaeBll::sigCmdError, this, &KaeSysLogDialog::slotGetCmdError);
    connect(bll, &KaeBll::sigGetBoardInfo, this, &KaeSysLogDialog::slotGetBoardInfo);
    connect(bll, &KaeBll::sigGetSettingParam, this, &KaeSysLogDialog::slotGetSettingParam);
    // Log files that cannot be written are told here once, also when that was found before.
    KaeLogNotice *notice = KaeLogNotice::instance();
    connect(notice, &KaeLogNotice::sigNotice, this, &KaeSysLogDialog::showLogNotice);
    showLogNotice(notice->text());
}

void KaeSysLogDialog::showLogNotice(const QString &text)
{
    if (text.isEmpty() || m_logNoticeShown)
        return;
    m_logNoticeShown = true;
    appendLine(text);
}

void KaeSysLogDialog::slotGetCmdError(QString text)
{
    appendLine(text);
}

void KaeSysLogDialog::slotGetBoardInfo(BoardInfo param)
{
    appendLine(QStringLiteral("标定参数k=%1, b=%2").arg(double(param.k)).arg(double(param.b)));
}

void KaeSysLogDialog::slotGetSettingParam(float k, float b)
{
    appendLine(QStringLiteral("当前模组未标定，使用配置标定参数k=%1, b=%2").arg(double(k)).arg(double(b)));
}

// Appends a paragraph as QTextEdit::append does, but always as plain text: a line that
// happens to look like markup is shown as it is.
void KaeSysLogDialog::appendLine(const QString &text)
{
    QScrollBar *bar = ui->m_logTextBrowser->verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum();
    QTextDocument *doc = ui->m_logTextBrowser->document();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    if (!doc->isEmpty())
        cursor.insertBlock();
    cursor.insertText(text);
    cursor.endEditBlock();
    if (atBottom)
        bar->setValue(bar->maximum());
}
