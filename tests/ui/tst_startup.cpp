// Start-up and shut-down through the program's own main (run as a probe process).
#include <QtTest>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "KaeOpenpyxl.h"

// Each slot runs the program's probe as a separate process in a fresh temporary directory, then
// checks its exit code, the key=value lines it printed and the files it left behind.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void run_data();
    void run();
    void hostileConfig_data();
    void hostileConfig();
    void notANumber_warnedOnceInTheLogAndKept();
    void configInOtherEncoding_readOrRefusedAloud_data();
    void configInOtherEncoding_readOrRefusedAloud();
    void histogramWorkbookOnLinePage_savedAtClose();
};

namespace {

// What one probe run reported. finished stays false when the wait failed or config.ini could not
// be written, exitCode stays -1 until it is read, values holds the parsed standard-output lines
// and stderrText holds the tail of standard error.
struct ProbeResult {
    bool finished = false;
    int exitCode = -1;
    QMap<QString, QString> values;
    QString stderrText;
};

// Starts the binary named by KAE_STARTUP_PROBE in workDir, passes the scenario through
// KAE_PROBE_SCENARIO, waits for it to end and parses its output. Each standard-output line is
// split at its first '=' if that '=' is not the first character. For example, "font=宋体 10" gives
// key "font" and value "宋体 10", and "a=b=c" gives "a" and "b=c". A line without '=' or starting
// with '=' is dropped, and a repeated key keeps its last value.
ProbeResult runProbe(const QString &workDir, const QByteArray &scenario)
{
    QProcess probe;
    probe.setWorkingDirectory(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the GUI program run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KAE_PROBE_SCENARIO"), QString::fromLatin1(scenario));
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(KAE_STARTUP_PROBE), QStringList());
    ProbeResult result;
    // No time limit of its own: a loaded machine may take long to start it; a hang meets
    // the test's CTest timeout.
    result.finished = probe.waitForFinished(-1);
    // A failed wait leaves the process possibly running, so it is killed and reaped before its
    // exit code and output are read.
    if (!result.finished) {
        probe.kill();
        probe.waitForFinished();
    }
    result.exitCode = probe.exitCode();
    // Only the last 3000 characters are kept, enough for a failure message.
    result.stderrText = QString::fromUtf8(probe.readAllStandardError()).right(3000);
    const QList<QByteArray> lines = probe.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            result.values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return result;
}

// Returns an empty array when the file cannot be opened, so to callers a missing file looks like
// an empty one; run() checks existence separately where that matters.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// True only when the file opened and every byte was written; a short write counts as failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Runs the program in dir with config.ini holding file; a file that could not be written is
// reported as a run that did not end.
ProbeResult runWithConfig(const QTemporaryDir &dir, const QByteArray &file, const QByteArray &scenario)
{
    // stderrText carries the reason, so the callers' failure messages, which include stderrText,
    // show why the run did not end.
    if (!writeFile(dir.filePath(QStringLiteral("config.ini")), file)) {
        ProbeResult result;
        result.stderrText = QStringLiteral("config.ini could not be written");
        return result;
    }
    return runProbe(dir.path(), scenario);
}

} // namespace

// The rows cross the presence of config.ini with the scenario. expectedFps is empty where no file
// exists. It is "FPS=25" where the hand-written value must survive, and "FPS=7" where the scenario
// changes the setting, with or without companion windows.
void TestStartup::run_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<bool>("withConfig");
    QTest::addColumn<QByteArray>("expectedFps");   // FPS line in the saved file

    QTest::newRow("no config.ini") << QByteArray("plain") << false << QByteArray();
    QTest::newRow("no config.ini, setting changed") << QByteArray("change") << false << QByteArray();
    QTest::newRow("config.ini, nothing changed") << QByteArray("plain") << true << QByteArray("FPS=25");
    QTest::newRow("config.ini, setting changed") << QByteArray("change") << true << QByteArray("FPS=7");
    QTest::newRow("companion windows open") << QByteArray("companions") << true << QByteArray("FPS=7");
}

void TestStartup::run()
{
    QFETCH(QByteArray, scenario);
    QFETCH(bool, withConfig);
    QFETCH(QByteArray, expectedFps);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString configPath = dir.filePath(QStringLiteral("config.ini"));
    // The original has a comment line, spaces around '=' and an inline comment, so any rewrite at
    // exit differs from it even when no value changed.
    const QByteArray original = "; hand-written\n[LineChart]\nFPS = 25 ; frames per second\n";
    if (withConfig)
        QVERIFY(writeFile(configPath, original));

    const ProbeResult result = runProbe(dir.path(), scenario);
    QVERIFY2(result.finished, "the program did not end after its main window was closed");
    QVERIFY2(result.exitCode == 0, qPrintable(result.stderrText));

    // These checks hold for every scenario, with or without a config file.
    QCOMPARE(result.values.value(QStringLiteral("codec")), QStringLiteral("UTF-8"));
    QCOMPARE(result.values.value(QStringLiteral("font")), QStringLiteral("宋体 10"));
    QVERIFY2(result.values.value(QStringLiteral("resolved")).contains(QLatin1String("CJK")),
             qPrintable(result.values.value(QStringLiteral("resolved"))));
    // The registry holds exactly the main window's suite.
    QCOMPARE(result.values.value(QStringLiteral("suitesRunning")), QStringLiteral("1"));
    QCOMPARE(result.values.value(QStringLiteral("suitesAfter")), QStringLiteral("1"));
    // The hub is shut down and destroyed before the application, its link thread ended.
    QCOMPARE(result.values.value(QStringLiteral("hubDestroyedBeforeApplication")), QStringLiteral("1"));
    QCOMPARE(result.values.value(QStringLiteral("communicationFinished")), QStringLiteral("1"));

    // Without a config file, exit must not create one; the content checks below apply only when
    // the file existed.
    if (!withConfig) {
        QVERIFY2(!QFile::exists(configPath), "config.ini must not be created");
        return;
    }
    const QByteArray saved = readFile(configPath);
    // This also holds for "nothing changed": the file is rewritten in its own format, so it can
    // never equal the hand-written text.
    QVERIFY2(saved != original, "config.ini was not written at exit");
    // The key must directly follow its section header with '\n' endings, e.g.
    // "[LineChart]\nFPS=7\n".
    QVERIFY2(saved.contains("[LineChart]\n" + expectedFps + "\n"), saved.constData());
    // The hand-written comment line is not carried into the rewritten file.
    QVERIFY(!saved.contains("hand-written"));
}



// config.ini files that once crashed the window or were wiped at exit: the program starts,
// shows a value and ends; a readable file keeps its values, an unreadable one is left unchanged.
void TestStartup::hostileConfig_data()
{
    // readable true: the values must come back as written, with at most one newline added at the
    // end; false: the file must be byte-identical after exit.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("readable");
    QTest::newRow("precision 2147483647") << QByteArray("[LineChart]\nPrecision=2147483647\n") << true;
    QTest::newRow("precision 1000000, rates and sizes huge")
        << QByteArray("[BarChart]\nFPS=100000\n\n[FirmwareUpdate]\nPacketSize=2147483647\n\n[HeatChart]\n"
                      "FPS=1e300\n\n[LineChart]\nFPS=2147483647\nMaxValue=inf\nPrecision=1000000\n\n"
                      "[ZqHistChart]\nSumCount=2147483647\n")
        << true;
    QTest::newRow("save options no one knows")
        << QByteArray("[BarChart]\nOriginDataSave=yes\n\n[LineChart]\nDataSaveStrategy=3\n") << true;
    QTest::newRow("CR-only line ends") << QByteArray("[LineChart]\rFPS=25\rPrecision=2\r") << false;
    // The explicit length 16 keeps the embedded NUL bytes, which a plain C-string constructor
    // would cut off at the first NUL.
    QTest::newRow("UTF-16") << QByteArray("\xFF\xFE[\0L\0i\0n\0e\0]\0\n\0", 16) << false;
    // Length 17 for the same reason: the bytes contain NULs.
    QTest::newRow("binary junk") << QByteArray("\x01\x93\xFF\x00\xA5[LineChart]\x00\x7F", 17) << false;
    // 1 << 20 is 1048576 '=' characters after "LineChart": one line of over a megabyte with no
    // line end.
    QTest::newRow("one huge line") << QByteArray("LineChart") + QByteArray(1 << 20, '=') << false;
}

void TestStartup::hostileConfig()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, readable);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString configPath = dir.filePath(QStringLiteral("config.ini"));
    const ProbeResult result = runWithConfig(dir, file, "value");
    QVERIFY2(result.finished, qPrintable("the program did not end after its main window was closed " + result.stderrText));
    QVERIFY2(result.exitCode == 0, qPrintable(result.stderrText));
    const QByteArray saved = readFile(configPath);
    // Every readable row ends in '\n', so file + "\n" allows for one extra blank line written at
    // the end.
    if (readable)
        QVERIFY2(saved == file || saved == file + "\n", saved.constData());
    else
        QCOMPARE(saved, file);
}

// Values with a typo or a decimal comma: the program uses what the README gives for them, says
// so once per key in the warning log, and keeps the text for the user to mend.
void TestStartup::notANumber_warnedOnceInTheLogAndKept()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString configPath = dir.filePath(QStringLiteral("config.ini"));
    // Three values that do not parse as numbers: "5,000", "3x" and "2,5". The file also ends with
    // a blank line, so the byte comparison below covers it too.
    const QByteArray file = "[LineChart]\nMaxValue=5,000\nPrecision=3x\n\n[Sample]\nParamK=2,5\n\n";
    const ProbeResult result = runWithConfig(dir, file, "value");
    QVERIFY2(result.finished, qPrintable("the program did not end after its main window was closed " + result.stderrText));
    QVERIFY2(result.exitCode == 0, qPrintable(result.stderrText));

    const QString warnLog = QString::fromUtf8(readFile(dir.filePath(QStringLiteral("log/warnLogFile.txt"))));
    // A count of exactly 1 rules out both a missing warning and one repeated on a later read.
    for (const char *line : {"config.ini key LineChart/MaxValue value 5,000 is not a number, using 65535",
                             "config.ini key LineChart/Precision value 3x is not a number, using 0",
                             "config.ini key Sample/ParamK value 2,5 is not a number, using k = 1, b = 0"})
        QVERIFY2(warnLog.count(QLatin1String(line)) == 1, qPrintable(QLatin1String(line) + QLatin1String("\n") + warnLog));
    // Byte-identical: the unparsable text is not replaced by the defaults at exit.
    QCOMPARE(readFile(configPath), file);
}

// A file saved in GBK: read when only its comments are GBK; else refused, and the log files and
// "系统日志" say which file and why.
void TestStartup::configInOtherEncoding_readOrRefusedAloud_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("reason");   // empty: read
    // Four bytes that are not valid UTF-8; one row places them in a comment line, the other in a
    // value.
    const QByteArray note = "\xD7\xA2\xCA\xCD";
    QTest::newRow("GBK comment line") << "; " + note + "\n[General]\nShowMenuBar=true\n[LineChart]\nFPS=25\n" << QString();
    QTest::newRow("GBK value") << "[General]\nShowMenuBar=true\n[Registers]\nfields=" + note + "\n"
                               << QStringLiteral("line 4 is not UTF-8 text");
}

void TestStartup::configInOtherEncoding_readOrRefusedAloud()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString configPath = dir.filePath(QStringLiteral("config.ini"));
    const ProbeResult result = runWithConfig(dir, file, "plain");
    QVERIFY2(result.finished, qPrintable("the program did not end after its main window was closed " + result.stderrText));
    QVERIFY2(result.exitCode == 0, qPrintable(result.stderrText));

    const QString warnLog = QString::fromUtf8(readFile(dir.filePath(QStringLiteral("log/warnLogFile.txt"))));
    const QString sysLog = result.values.value(QStringLiteral("sysLog"));
    // An empty reason means the file was read, so ShowMenuBar=true shows the menu bar and neither
    // log mentions a refusal.
    if (reason.isEmpty()) {
        QCOMPARE(result.values.value(QStringLiteral("menuBar")), QStringLiteral("1"));
        QVERIFY2(!warnLog.contains(QLatin1String("could not be read")), qPrintable(warnLog));
        QVERIFY2(!sysLog.contains(QLatin1String("could not be read")), qPrintable(sysLog));
        return;
    }
    // The refused file leaves the menu bar at its default 0 and the file untouched on disk.
    QCOMPARE(result.values.value(QStringLiteral("menuBar")), QStringLiteral("0"));
    QCOMPARE(readFile(configPath), file);
    // The message starts at "/config.ini", so it matches whatever directory path precedes it in
    // the log.
    const QString line = QStringLiteral("/config.ini could not be read (%1); defaults are used and the file is "
                                        "left as it is").arg(reason);
    QVERIFY2(warnLog.count(line) == 1, qPrintable(warnLog));
    QVERIFY2(sysLog.count(line) == 1, qPrintable(sysLog));
}

// A workbook of the kind the page does not show is still open when the window closes: the exit
// saves it and leaves no temporary part behind.
void TestStartup::histogramWorkbookOnLinePage_savedAtClose()
{
    // The check reads the saved workbook through KaeOpenpyxl, and the test is skipped rather than
    // failed when no Python with openpyxl is found.
    if (kaePythonWithOpenpyxl().isEmpty())
        QSKIP("python3-openpyxl is not installed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // OriginDataSave=true turns on raw histogram saving for the "histogram" scenario.
    const ProbeResult result = runWithConfig(dir, "[BarChart]\nOriginDataSave=true\n", "histogram");
    QVERIFY2(result.finished, qPrintable("the program did not end after its main window was closed " + result.stderrText));
    QVERIFY2(result.exitCode == 0, qPrintable(result.stderrText));
    QCOMPARE(result.values.value(QStringLiteral("hubDestroyedBeforeApplication")), QStringLiteral("1"));

    const QDir work(dir.path());
    const QStringList files = work.entryList({QStringLiteral("*_rawHisData.xlsx")}, QDir::Files);
    QCOMPARE(files.size(), 1);
    // QDir::Hidden is included so that a leftover dot-file with a .part name also fails the test.
    QCOMPARE(work.entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden), QStringList());
    KaeOpenpyxl::Rows rows;
    QString error;
    QVERIFY2(KaeOpenpyxl::readSheet(work.filePath(files[0]), &rows, &error), qPrintable(error));
    // The sheet must hold exactly one row: 1.0, 2.5 and 3.0.
    QCOMPARE(rows, (KaeOpenpyxl::Rows{{1.0, 2.5, 3.0}}));
}

// The test process itself needs no GUI; the window runs inside the probe process.
QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
