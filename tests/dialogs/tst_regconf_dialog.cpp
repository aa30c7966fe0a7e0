// Register configuration by name against the simulated module's register memory.
#include "KaeDialogTestSupport.h"
#include "KaePromptScript.h"
#include "KaeRegisterConfDlg.h"

#include <QCompleter>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QtTest>

using namespace KaeDialogTest;

namespace {
// Register address of laser_diode_driver; init loads 0x0408 into it, which is ldd_pw 2 shifted to
// bit 2 plus ldd_trim 4 shifted to bit 8 (0x8 + 0x400).
const quint16 Ldd = 0x7C;   // laser_diode_driver
// Field names in the order the dialog's prompt lists them, compared with the prompt's text.
const QString Labels = QStringLiteral("ldd_en,ldd_mode,ldd_pw,ldd_drv,ldd_trim,ldd_bias");
// Prompt default expected for 0x0408: one four-digit hex value per field of Labels, with only
// ldd_pw 2 and ldd_trim 4 set; also used as an answer that changes nothing.
const QString Initial = QStringLiteral("0x0000,0x0000,0x0002,0x0000,0x0004,0x0000");
// Last text-browser line expected whenever a request goes unanswered in time.
const QString NoAnswer = QStringLiteral("模组未在300 ms内应答！");
} // namespace

class TestRegConfDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void completer_containsCaseSensitive();
    void configure_writesExactlyTheAnswer_data();
    void configure_writesExactlyTheAnswer();
    void configure_badAnswerWritesNothing_data();
    void configure_badAnswerWritesNothing();
    void configure_failedReadOffersNothing();
    void configure_failedWriteKeepsChipValue();
    void configure_lateModuleSaysItDidNotAnswer_data();
    void configure_lateModuleSaysItDidNotAnswer();

private:
    // Types text into the dialog, presses 配置 and returns the text browser's lines.
    QStringList configure(KaeRegisterConfDlg &dlg, const QString &text);

    // One simulated module for the whole test case: it is connected to the hub once in
    // initTestCase, and its faults and frame log are reset before each test.
    KaeSimModule m_sim{KaeAddress::Rkx8154};
};

void TestRegConfDialog::initTestCase()
{
    QVERIFY(connectHub(m_sim));
}

void TestRegConfDialog::init()
{
    m_sim.clearFaults();
    m_sim.setRegister(Ldd, 0x0408);
    // The shared register object is given the module's value so tests can check afterwards that a
    // bad or refused answer left it untouched.
    rkx8154("laser_diode_driver")->setValue(0x0408);
    // Frames from setup are dropped so writeFrames and readCount see only the test's own requests.
    m_sim.clearReceivedFrames();
}

void TestRegConfDialog::cleanup()
{
    // A reply left owed would hold the next test's first request of its code.
    QVERIFY(KaeHubTest::waitForNoOwedReplies());
}

void TestRegConfDialog::cleanupTestCase()
{
    disconnectHub();
}

QStringList TestRegConfDialog::configure(KaeRegisterConfDlg &dlg, const QString &text)
{
    // The object names must match those of the dialog's widgets, because findChild returns null
    // for a name it does not find.
    dlg.findChild<QLineEdit *>(QStringLiteral("writeLineEdit"))->setText(text);
    dlg.findChild<QPushButton *>(QStringLiteral("btnRgConf"))->click();
    return dlg.findChild<QTextBrowser *>(QStringLiteral("textBrowser"))->toPlainText().split(QLatin1Char('\n'));
}

void TestRegConfDialog::completer_containsCaseSensitive()
{
    KaeRegisterConfDlg dlg;
    QCompleter *completer = dlg.findChild<QLineEdit *>(QStringLiteral("writeLineEdit"))->completer();
    QVERIFY(completer);
    // The prefix is set directly on the completer, so no typing into the line edit is needed.
    completer->setCompletionPrefix(QStringLiteral("ldd"));
    QStringList found;
    // setCurrentRow returns false past the last completion, which ends the loop after every match
    // has been collected.
    for (int i = 0; completer->setCurrentRow(i); ++i)
        found << completer->currentCompletion();
    // laser_diode_driver.ldd_bias does not start with ldd, so finding it shows that the completer
    // matches anywhere in an entry, not only at its start.
    QVERIFY(found.contains(QStringLiteral("laser_diode_driver.ldd_bias")));
    for (const QString &entry : qAsConst(found))
        QVERIFY2(entry.contains(QLatin1String("ldd")), qPrintable(entry));
    // The same prefix in capitals yields no completions, so matching is case-sensitive.
    completer->setCompletionPrefix(QStringLiteral("LDD"));
    QCOMPARE(completer->completionCount(), 0);
}

void TestRegConfDialog::configure_writesExactlyTheAnswer_data()
{
    QTest::addColumn<QString>("answer");
    // expected is the register value after the write; in the every-field row the spaced,
    // capitalised, zero-padded and bare values all parse, and the shifted fields add to 1 + 0x2 +
    // 0xC + 0x20 + 0x700 + 0x2800 = 0x2F2F.
    QTest::addColumn<quint16>("expected");
    // Answering with the prompt's own default writes back the value read, 0x0408.
    QTest::newRow("unchanged") << Initial << quint16(0x0408);
    // ldd_en 1, ldd_mode 1, ldd_pw 3 << 2, ldd_drv 2 << 4, ldd_trim 7 << 8, ldd_bias 5 << 11
    QTest::newRow("every field") << "0x1,1, 0x3 ,0X2,0x0007,5" << quint16(0x2F2F);
}

void TestRegConfDialog::configure_writesExactlyTheAnswer()
{
    QFETCH(QString, answer);
    QFETCH(quint16, expected);
    KaePromptScript prompts;
    // The scripted prompt answers the dialog's input request with the row's answer and records the
    // request for the checks below.
    prompts.accept(answer);
    KaeRegisterConfDlg dlg;
    // A name with a field suffix still configures the whole register, so the prompt covers every
    // field of laser_diode_driver.
    const QStringList lines = configure(dlg, QStringLiteral("laser_diode_driver.ldd_bias"));

    QCOMPARE(prompts.requests.size(), 1);
    QCOMPARE(prompts.requests.at(0).title, QStringLiteral("laser_diode_driver config"));
    QCOMPARE(prompts.requests.at(0).text, Labels);
    QCOMPARE(prompts.requests.at(0).value.toString(), Initial);
    // Exactly one write frame is sent, even when the answer equals the value read.
    QCOMPARE(writeFrames(m_sim).size(), 1);
    QCOMPARE(m_sim.registerValue(Ldd), expected);
    // Five browser lines: index 1 shows the value read as 16 hex digits, index 2 ends with the
    // value written as 8 lowercase hex digits (0x2F2F gives 00002f2f), and index 4 shows write
    // status 0.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.at(1), QStringLiteral("received read answer: 0000000000000408"));
    QVERIFY(lines.at(2).endsWith(QStringLiteral("%1").arg(expected, 8, 16, QLatin1Char('0'))));
    QCOMPARE(lines.at(4), QStringLiteral("received write answer: 0"));
}

void TestRegConfDialog::configure_badAnswerWritesNothing_data()
{
    const QString count = QStringLiteral("参数输入有误,请重新输入。");
    const QString hex = QStringLiteral("参数输入有误，请输入16进制数值。");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("message");
    QTest::newRow("one value too few") << "0x1,0x1,0x2,0x0,0x4" << count;
    QTest::newRow("one value too many") << "0x1,0x1,0x2,0x0,0x4,0x0,0x0" << count;
    // A trailing comma leaves an empty seventh entry, so the count message fires before any value
    // is parsed, unlike the empty value in the middle, which gets the hex message.
    QTest::newRow("trailing comma") << "0x1,0x1,0x2,0x0,0x4,0x0," << count;
    QTest::newRow("not hex after set fields") << "0x1,0x1,0x2,0x0,zz,0x0" << hex;
    QTest::newRow("empty value") << "0x1,,0x2,0x0,0x4,0x0" << hex;
    QTest::newRow("negative") << "0x1,-1,0x2,0x0,0x4,0x0" << hex;
    // 0x4 does not fit the two bits of ldd_pw and is reported with the count message, not the hex
    // one.
    QTest::newRow("wider than ldd_pw") << "0x1,0x1,0x4,0x0,0x4,0x0" << count;
    // 0x100000000 needs 33 bits.
    QTest::newRow("wider than 32 bits") << "0x1,0x1,0x2,0x0,0x100000000,0x0" << hex;
}

void TestRegConfDialog::configure_badAnswerWritesNothing()
{
    QFETCH(QString, answer);
    QFETCH(QString, message);
    KaePromptScript prompts;
    prompts.accept(answer);
    KaeRegisterConfDlg dlg;
    // The bare register name opens the same prompt as a field name does.
    configure(dlg, QStringLiteral("laser_diode_driver"));

    // Text 0 is the input request and text 1 the error shown; value() yields an empty string if no
    // second prompt came, which fails the comparison.
    QCOMPARE(prompts.texts().value(1), message);
    QVERIFY(writeFrames(m_sim).isEmpty());
    QCOMPARE(m_sim.registerValue(Ldd), quint16(0x0408));
    // no field of the answer reached the shared register object
    QCOMPARE(rkx8154("laser_diode_driver")->value(), quint32(0x0408));
}

void TestRegConfDialog::configure_failedReadOffersNothing()
{
    // Read replies are dropped, so the dialog's read of the register gets no answer.
    m_sim.setDropReplies(KaeCode::ReadRegister, true);
    KaePromptScript prompts;
    prompts.accept(Initial);
    KaeRegisterConfDlg dlg;
    const QStringList lines = configure(dlg, QStringLiteral("laser_diode_driver"));

    // With no value read, the dialog asks for no answer and writes nothing.
    QVERIFY(prompts.requests.isEmpty());
    QVERIFY(writeFrames(m_sim).isEmpty());
    QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("received read answer: 读取失败"));
    QCOMPARE(lines.last(), NoAnswer);

    // Right after it, while the module may still answer that read, the next one is not sent, and
    // the dialog says how long to wait.
    QCOMPARE(readCount(m_sim), 1);
    // A different register asked for at once must not send a read while the first may still be
    // answered, so readCount stays 1.
    const QStringList again = configure(dlg, QStringLiteral("mcr"));
    QCOMPARE(readCount(m_sim), 1);
    QVERIFY(prompts.requests.isEmpty());
    QCOMPARE(again.at(again.size() - 2), QStringLiteral("received read answer: 读取失败"));
    // Any whole number of seconds from 1 to 5 is accepted in the wait message.
    QVERIFY2(QRegularExpression(QStringLiteral("^模组尚未应答上一次请求，请 [1-5] 秒后重试！$")).match(again.last()).hasMatch(),
             qPrintable(again.last()));
}

void TestRegConfDialog::configure_failedWriteKeepsChipValue()
{
    // Write replies carry status 1, which the browser shows as -1.
    m_sim.setReplyStatus(KaeCode::WriteRegister, 1);
    KaePromptScript prompts;
    prompts.accept(QStringLiteral("0x1,0x1,0x3,0x2,0x7,0x5"));
    KaeRegisterConfDlg dlg;
    const QStringList lines = configure(dlg, QStringLiteral("laser_diode_driver"));

    QCOMPARE(lines.last(), QStringLiteral("received write answer: -1"));
    // Neither the module nor the shared register object takes the answer.
    QCOMPARE(m_sim.registerValue(Ldd), quint16(0x0408));
    QCOMPARE(rkx8154("laser_diode_driver")->value(), quint32(0x0408));
}

void TestRegConfDialog::configure_lateModuleSaysItDidNotAnswer_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("failure");
    // A 500 ms delay goes past the wait the no-answer text names.
    QTest::newRow("reads 0.5 s late") << int(KaeCode::ReadRegister) << 500 << "received read answer: 读取失败";
    QTest::newRow("writes 0.5 s late") << int(KaeCode::WriteRegister) << 500 << "received write answer: -1";
}

// Every request is sent and answered too late: each 配置 says the module did not answer in time.
void TestRegConfDialog::configure_lateModuleSaysItDidNotAnswer()
{
    QFETCH(int, code);
    QFETCH(int, delayMs);
    QFETCH(QString, failure);
    // Only the row's request code is delayed, so in the write row the read is answered at once and
    // the prompt is answered.
    m_sim.setReplyDelayMs(quint8(code), delayMs);
    KaePromptScript prompts;
    KaeRegisterConfDlg dlg;
    for (int click = 1; click <= 2; ++click) {
        // The answer is queued again for each click.
        prompts.accept(Initial);
        const QStringList lines = configure(dlg, QStringLiteral("laser_diode_driver"));
        // Each click sends a new request of the delayed code, so the count grows by one per click.
        QCOMPARE(KaeHubTest::requestCount(m_sim, quint8(code)), click);
        QCOMPARE(lines.at(lines.size() - 2), failure);
        QCOMPARE(lines.last(), NoAnswer);
        // The late answer comes in before the next click.
        QVERIFY(KaeHubTest::waitForNoOwedReplies());
    }
}

QTEST_MAIN(TestRegConfDialog)
#include "tst_regconf_dialog.moc"
