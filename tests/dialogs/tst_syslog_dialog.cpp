// The system-log window under floods: its text is capped, and the log-file notice shows once.
#include "KaeBll.h"
#include "KaeLog.h"
#include "KaeSysLogDialog.h"

#include <QTextBlock>
#include <QTextBrowser>
#include <QtTest>

class TestSysLogDialog : public QObject
{
    Q_OBJECT
private slots:
    void errorFlood_keepsTheLatestLines();
    void logNotice_shownOnceAlsoWhenReportedBeforeTheWindow();

private:
    static QTextBrowser *text(KaeSysLogDialog &dialog)
    {
        // Returns nullptr when the dialog has no text browser with that name.
        return dialog.findChild<QTextBrowser *>(QStringLiteral("m_logTextBrowser"));
    }
};

void TestSysLogDialog::errorFlood_keepsTheLatestLines()
{
    KaeSysLogDialog dialog;
    QTextBrowser *log = text(dialog);
    QVERIFY(log);
    constexpr int Extra = 250;
    // Sends 250 more lines than the window keeps, through the signal the dialog listens to.
    for (int i = 0; i < KaeSysLogDialog::MaxLines + Extra; ++i)
        emit KaeBll::getInstance()->sigCmdError(QStringLiteral("error %1").arg(i));
    QTextDocument *doc = log->document();
    QCOMPARE(doc->blockCount(), KaeSysLogDialog::MaxLines);
    // The first 250 lines, error 0 to error 249, are dropped, so the document starts at "error
    // 250" and ends with the last line sent.
    QCOMPARE(doc->firstBlock().text(), QStringLiteral("error %1").arg(Extra));
    QCOMPARE(doc->lastBlock().text(), QStringLiteral("error %1").arg(KaeSysLogDialog::MaxLines + Extra - 1));
}

void TestSysLogDialog::logNotice_shownOnceAlsoWhenReportedBeforeTheWindow()
{
    const QString notice = QStringLiteral("日志文件无法写入：/nowhere/log/debugLogFile.txt");
    KaeLogNotice::instance()->report(notice);
    KaeLogNotice::instance()->report(QStringLiteral("日志文件无法写入：/nowhere/log/infoLogFile.txt"));
    // Only the first notice reported is kept; the second one is not stored.
    QCOMPARE(KaeLogNotice::instance()->text(), notice);

    KaeSysLogDialog dialog;
    emit KaeLogNotice::instance()->sigNotice(notice);   // a report that raced the window's start
    QCoreApplication::processEvents();
    // The notice that was stored before the window opened and the same notice sent again after it
    // must show only once, with nothing else in the text.
    QCOMPARE(text(dialog)->toPlainText(), notice);
}

QTEST_MAIN(TestSysLogDialog)
#include "tst_syslog_dialog.moc"
