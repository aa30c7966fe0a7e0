// The data-saving thread: files, rows across roll-over and stop, names, failures. Files are
// read back with an independent reader.
#include "KaeOpenpyxl.h"
#include "KaeSaveDataThread.h"
#include "KaeXlsxReader.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// The thread as the hub runs it: its own event loop, slots invoked queued by name.
class Recorder
{
public:
    // Defaults are the thread's own row limits; tests pass small limits so that a roll-over into a
    // new file comes after a few rows instead of thousands.
    Recorder(int histogramLastRow = KaeSaveDataThread::HistogramLastRow,
             int lineLastRow = KaeSaveDataThread::LineLastRow)
        : thread(new KaeSaveDataThread(nullptr))
    {
        // The limits are set before the thread starts, so they are in place before any queued slot
        // can run.
        thread->setRowLimits(histogramLastRow, lineLastRow);
        // Giving the thread object affinity to itself makes every queued slot call run in that
        // thread's event loop, not in the test's thread.
        thread->moveToThread(thread);
        thread->start();
    }
    ~Recorder() { stop(); }

    // A failed QVERIFY here returns only from this helper, but it still marks the running test as
    // failed. The slot is looked up by name, so a misspelt name or a wrong argument type fails
    // here and not at compile time.
    template <typename... Args> void call(const char *slot, Args... args)
    {
        QVERIFY(QMetaObject::invokeMethod(thread, slot, Qt::QueuedConnection, args...));
    }
    // Everything queued so far has run.
    void sync() { QVERIFY(QMetaObject::invokeMethod(thread, "slotSetModuleName", Qt::BlockingQueuedConnection, Q_ARG(QString, name))); }
    // The name is kept so that sync can send it again without changing anything.
    void setName(const QString &n)
    {
        name = n;
        call("slotSetModuleName", Q_ARG(QString, n));
    }
    // As the hub's destructor does: quit, wait, delete.
    void stop()
    {
        // A null thread means stop has already run, so the destructor may follow an explicit stop
        // without a second delete.
        if (!thread)
            return;
        // The thread is told to quit, then waited for until its run returns. Only then is it
        // deleted, because destroying a QThread that is still running aborts the program.
        thread->quit();
        thread->wait();
        delete thread;
        thread = nullptr;
    }

    // Parentless and owned here; deleted only in stop.
    KaeSaveDataThread *thread;
    // The last name sent, replayed by sync as a call that changes nothing.
    QString name;
};

// A 3 MiB tmpfs mounted on a fresh directory and made the working directory; left and unmounted
// when it goes. Needs root.
class SmallDisk
{
public:
    // The old working directory is taken before any change so the destructor can return to it.
    explicit SmallDisk(const QString &path)
        : m_path(path), m_home(QDir::currentPath())
    {
        // Without root no mount is tried; m_mounted stays false and the test skips with m_error.
        if (geteuid() != 0) {
            m_error = QStringLiteral("mounting a small file system needs root");
            return;
        }
        // The mount point must exist before mount is run.
        QDir().mkpath(path);
        QProcess mount;
        // Mounts a tmpfs limited to 3 MiB on the directory; "tmpfs" in the source position is the
        // device name tmpfs takes.
        mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                              QStringLiteral("size=3m"), QStringLiteral("tmpfs"), path});
        // Counts as mounted only if mount finished within 30 s, exited normally and returned 0.
        m_mounted = mount.waitForFinished(30000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
        if (!m_mounted)
            m_error = QStringLiteral("cannot mount a tmpfs: ") + QString::fromLocal8Bit(mount.readAllStandardError());
        else
            QDir::setCurrent(path);
    }
    // Nothing to undo if the mount failed.
    ~SmallDisk()
    {
        if (!m_mounted)
            return;
        // The working directory is moved off the mount first, because a file system that is some
        // process's working directory is busy and cannot be unmounted.
        QDir::setCurrent(m_home);
        // Blocks until umount ends; its result is not checked.
        QProcess::execute(QStringLiteral("umount"), {m_path});
    }

    bool mounted() const { return m_mounted; }
    QString error() const { return m_error; }

    // Free space is blocks available to unprivileged users times the fragment size, so 768 free
    // blocks of 4096 bytes give 3145728. The result is -1 if statvfs fails.
    qint64 freeBytes() const
    {
        struct statvfs fs;
        if (statvfs(QFile::encodeName(m_path).constData(), &fs) != 0)
            return -1;
        return qint64(fs.f_bavail) * qint64(fs.f_frsize);
    }

    // Takes every free byte with a file of its own.
    bool fill()
    {
        QFile filler(m_path + QStringLiteral("/filler"));
        // Unbuffered, so each 4 KiB block goes to the file system at once and a short or failed
        // write shows the moment space runs out.
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, 'x');
        // Stops at the first write that returns less than a full block, including -1.
        while (filler.write(block) == block.size()) {
        }
        filler.close();
        // Counts as filled only if statvfs then reports no free bytes at all.
        return freeBytes() == 0;
    }
    // Removing the filler gives all its space back to the tmpfs.
    bool unfill() { return QFile::remove(m_path + QStringLiteral("/filler")); }

private:
    QString m_path;
    QString m_home;
    QString m_error;
    bool m_mounted = false;
};

// A histogram frame whose first bin says which row it is; the rest compress poorly.
QVector<double> noisyFrame(int row)
{
    // 1024 bins, so each frame is a wide row that fills the small disk in a bounded number of
    // rows.
    QVector<double> frame(1024);
    // Seeded by the row number, so a given row always gives the same bins.
    QRandomGenerator noise{quint32(row)};
    // Bin 0 holds the row number so a read-back row can be told apart from the others.
    frame[0] = row;
    for (int i = 1; i < frame.size(); ++i)
        frame[i] = noise.bounded(65536);
    return frame;
}

// The system's text for ENOSPC; failure messages are checked to contain it.
QString noSpaceReason()
{
    return QString::fromLocal8Bit(std::strerror(ENOSPC));
}

// Sorted by name. The timestamp in a name has a fixed width, so for one prefix, name order is
// creation order.
QStringList dataFiles(const QString &pattern = QStringLiteral("*.xlsx"))
{
    return QDir::current().entryList({pattern}, QDir::Files, QDir::Name);
}

// On a read error it warns and returns no rows, so the caller's row-count comparison fails instead
// of reading garbage.
KaeOpenpyxl::Rows readBack(const QString &file)
{
    KaeOpenpyxl::Rows rows;
    QString error;
    if (!KaeOpenpyxl::readSheet(file, &rows, &error))
        qWarning() << "openpyxl could not read" << file << error;
    return rows;
}

// Sixteen threads race in each child process; the child passes only if exactly this many files
// come out correct.
constexpr int FirstRecordingThreads = 16;

// A fresh process in which several threads begin a line recording at once, before anything in
// it has formatted a date; each file's name and first row must carry their time.
int runFirstRecordingsChild(const char *dir)
{
    // Messages are swallowed so that the child's stderr carries only the lines about files that
    // failed the checks.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    // Exit code 2 tells a bad directory apart from a failed check, which exits with 1.
    if (!QDir::setCurrent(QString::fromLocal8Bit(dir)))
        return 2;
    // ready counts threads that have set their name; go releases them all together so the first
    // recordings start as close to the same moment as possible.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < FirstRecordingThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each saver is used directly on its own std::thread with plain calls and no event
            // loop, so the slots run concurrently in this process.
            KaeSaveDataThread saver;
            // A distinct name per thread gives each thread its own file.
            saver.slotSetModuleName(QStringLiteral("T%1").arg(t));
            ++ready;
            while (!go.load())
                ;
            // true asks for a raw line recording, matching the rawLineData name checked below.
            saver.slotCreateCsvFile(true);
            saver.slotAddDataToCsvFile(t);
            saver.slotSaveCsvFile();
        });
    }
    while (ready.load() < FirstRecordingThreads)
        std::this_thread::yield();
    go = true;
    for (std::thread &th : threads)
        th.join();

    // Prefix, a six-digit date, a nine-digit time (hours to milliseconds), then the kind.
    const QRegularExpression named(QStringLiteral("^T\\d+_\\d{6}_\\d{9}_rawLineData\\.xlsx$"));
    const QRegularExpression timed(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"));
    const QStringList files = dataFiles();
    int whole = 0;
    for (const QString &file : files) {
        KaeXlsxReader reader;
        // Reads the time cell of the first row under the header; an empty string if the file
        // cannot be opened, which fails the time check.
        const QString time = reader.open(file) ? reader.read(2, 1).toString() : QString();
        if (named.match(file).hasMatch() && timed.match(time).hasMatch())
            ++whole;
        else
            std::fprintf(stderr, "file %s, first row's time \"%s\"\n", qPrintable(file), qPrintable(time));
    }
    // Exit 0 needs both exactly 16 files and all 16 passing both checks.
    return files.size() == FirstRecordingThreads && whole == FirstRecordingThreads ? 0 : 1;
}

} // namespace

class TestSaveThread : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void histogramRows_allInFilesAcrossRollOver_data();
    void histogramRows_allInFilesAcrossRollOver();
    void lineRows_allInFilesAcrossRollOver_data();
    void lineRows_allInFilesAcrossRollOver();
    void kinds_neverShareAFile_andSaveTwiceWritesOnce();
    void distanceRecording_keepsEveryValue_whileHistogramSlotsArrive_data();
    void distanceRecording_keepsEveryValue_whileHistogramSlotsArrive();
    void rowsQueuedBeforeQuit_reachTheFile();
    void existingFile_neverExtendedOrReplaced();
    void moduleName_becomesSafeFilePrefix_data();
    void moduleName_becomesSafeFilePrefix();
    void unwritableDirectory_reportedOnce_andRecordingGoesOn();
    void diskFillingUp_reportedAtOnceWithReason_andNextRecordingSaved();
    void fullDisk_reportedWhileRecording_andRollOverSaved_data();
    void fullDisk_reportedWhileRecording_andRollOverSaved();
    void firstRecordingsOfThreadsStartingAtOnce_carryTheirTime();

private:
    // A new temporary directory for each test function, removed by reset in cleanup.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_home;
};

void TestSaveThread::initTestCase()
{
    // readBack depends on openpyxl, so without it every test is skipped from here.
    if (kaePythonWithOpenpyxl().isEmpty())
        QSKIP("python3-openpyxl is not installed");
    m_home = QDir::currentPath();
}

void TestSaveThread::init()
{
    // The XXXXXX part is replaced to give each test an unused directory under the starting
    // directory.
    m_dir.reset(new QTemporaryDir(m_home + QStringLiteral("/rec-XXXXXX")));
    QVERIFY(m_dir->isValid());
    // The thread writes its files into the current directory, so each test starts in an empty one
    // and dataFiles sees only that test's files.
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void TestSaveThread::cleanup()
{
    // Leave the directory before it is removed.
    QDir::setCurrent(m_home);
    m_dir.reset();
}

void TestSaveThread::histogramRows_allInFilesAcrossRollOver_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("frames");
    // Limit 3 and 10 frames give 10/3+1 = 4 files holding 3, 3, 3 and 1 rows.
    QTest::newRow("limit 3, 10 frames") << 3 << 10;
    QTest::newRow("limit 1, 3 frames") << 1 << 3;
    // Limit 4 and 8 frames give 3 files: 4, 4, then an empty one begun at the second roll-over.
    QTest::newRow("limit 4, exactly two files") << 4 << 8;
    // 10001 frames at the real limit give 2 files, holding 10000 rows and 1 row.
    QTest::newRow("real limit 10000, one frame over") << int(KaeSaveDataThread::HistogramLastRow) << 10001;
}

void TestSaveThread::histogramRows_allInFilesAcrossRollOver()
{
    QFETCH(int, limit);
    QFETCH(int, frames);
    {
        // The Recorder is scoped so its thread is stopped and deleted before the files are read.
        Recorder rec(limit);
        rec.setName(QStringLiteral("COM3"));
        for (int i = 0; i < frames; ++i)
            rec.call("slotAddDataToXlsxFile", Q_ARG(QVector<double>, (QVector<double>{double(i), 0.5, -1e-7, 1e300})));
        rec.call("slotSaveXlsxFile");
        rec.sync();
    }

    // A full file begins the next one at once: after an exact multiple the last file is empty.
    const QStringList files = dataFiles();
    // One file per full block plus the last one, which may be empty.
    QCOMPARE(files.size(), frames / limit + 1);
    int next = 0;
    for (const QString &file : files) {
        QVERIFY2(QRegularExpression(QStringLiteral("^COM3_\\d{6}_\\d{9}_rawHisData\\.xlsx$")).match(file).hasMatch(),
                 qPrintable(file));
        const KaeOpenpyxl::Rows rows = readBack(file);
        // A file holds the limit or what is left; after an exact multiple what is left is 0.
        QCOMPARE(rows.size(), qMin(limit, frames - next));
        for (const QVariantList &row : rows) {
            // Rows must come back in sending order with none lost or repeated across the files.
            QCOMPARE(row, (QVariantList{double(next), 0.5, -1e-7, 1e300}));
            ++next;
        }
    }
    QCOMPARE(next, frames);
}

void TestSaveThread::lineRows_allInFilesAcrossRollOver_data()
{
    // Row 1 holds the header, so a file holds limit - 1 values.
    QTest::addColumn<int>("limit");   // last row of a file
    QTest::addColumn<bool>("raw");
    QTest::addColumn<bool>("defaultArgument");
    QTest::addColumn<int>("values");
    // Rows 2 to 4 give 3 values per file: 8 values make 8/3+1 = 3 files holding 3, 3 and 2.
    QTest::newRow("raw, rows 2..4, 8 values") << 4 << true << true << 8;
    // One value per file: 3 values make 4 files, the last holding only its header.
    QTest::newRow("raw by argument, rows 2..2") << 2 << true << false << 3;
    // Rows 2 to 5 give 4 per file: 6 values make 2 files holding 4 and 2.
    QTest::newRow("distance, rows 2..5, 6 values") << 5 << false << false << 6;
}

void TestSaveThread::lineRows_allInFilesAcrossRollOver()
{
    QFETCH(int, limit);
    QFETCH(bool, raw);
    QFETCH(bool, defaultArgument);
    QFETCH(int, values);
    {
        Recorder rec(KaeSaveDataThread::HistogramLastRow, limit);
        rec.setName(QStringLiteral("COM7"));
        // With no argument the slot's default is used, and the expected file is a raw one.
        if (defaultArgument)
            rec.call("slotCreateCsvFile");
        else
            rec.call("slotCreateCsvFile", Q_ARG(bool, raw));
        for (int i = 0; i < values; ++i)
            rec.call("slotAddDataToCsvFile", Q_ARG(double, 1000.25 + i));
        rec.call("slotSaveCsvFile");
        rec.sync();
    }

    const QString suffix = raw ? QStringLiteral("_rawLineData.xlsx") : QStringLiteral("_distLineData.xlsx");
    const int perFile = limit - 1;
    const QStringList files = dataFiles();
    // As with histograms, an exact multiple leaves a final file that has only the header.
    QCOMPARE(files.size(), values / perFile + 1);
    int next = 0;
    for (const QString &file : files) {
        QVERIFY2(file.startsWith(QLatin1String("COM7_")) && file.endsWith(suffix), qPrintable(file));
        const KaeOpenpyxl::Rows rows = readBack(file);
        // Each file repeats the header: a time column ("时间") and a column named for the kind.
        QCOMPARE(rows.value(0), (QVariantList{QStringLiteral("时间"), raw ? QStringLiteral("RawData") : QStringLiteral("distData")}));
        QCOMPARE(rows.size() - 1, qMin(perFile, values - next));
        for (int r = 1; r < rows.size(); ++r) {
            // Every data row's first cell is a time of day to the millisecond.
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$")).match(rows[r].value(0).toString()).hasMatch(),
                     qPrintable(rows[r].value(0).toString()));
            QCOMPARE(rows[r].value(1).toDouble(), 1000.25 + next);
            ++next;
        }
    }
    QCOMPARE(next, values);
}

void TestSaveThread::kinds_neverShareAFile_andSaveTwiceWritesOnce()
{
    {
        // Default limits, with no name set, so the files' prefix is empty.
        Recorder rec;
        QSignalSpy failures(rec.thread, &KaeSaveDataThread::sigSaveFailed);
        // Before any port: file names begin with "_".
        rec.call("slotCreateCsvFile", Q_ARG(bool, false));
        rec.call("slotAddDataToCsvFile", Q_ARG(double, 1.5));
        // A histogram frame in the middle goes to its own workbook and must not end the distance
        // recording.
        rec.call("slotAddDataToXlsxFile", Q_ARG(QVector<double>, (QVector<double>{7, 8})));
        rec.call("slotAddDataToCsvFile", Q_ARG(double, 2.5));   // still the distance file
        rec.call("slotSaveCsvFile");
        // A second save with nothing open must write no file and report no failure.
        rec.call("slotSaveCsvFile");
        rec.call("slotAddDataToCsvFile", Q_ARG(double, 3.5));   // no line file open: a raw one
        rec.call("slotSaveCsvFile");
        rec.call("slotSaveXlsxFile");
        rec.sync();
        QCOMPARE(failures.count(), 0);
    }
    const QStringList files = dataFiles();
    // Three files: distance, histogram and raw line, named in creation order.
    QCOMPARE(files.size(), 3);
    QVERIFY(files[0].startsWith(QLatin1Char('_')) && files[0].endsWith(QLatin1String("_distLineData.xlsx")));
    QVERIFY(files[1].endsWith(QLatin1String("_rawHisData.xlsx")));
    QVERIFY(files[2].endsWith(QLatin1String("_rawLineData.xlsx")));
    const KaeOpenpyxl::Rows distance = readBack(files[0]);
    // Header plus the two distance values; 3.5 is not among them.
    QCOMPARE(distance.size(), 3);
    QCOMPARE(distance.value(1).value(1).toDouble(), 1.5);
    QCOMPARE(distance.value(2).value(1).toDouble(), 2.5);
    // Histogram workbooks have no header row: the single frame is the whole sheet.
    QCOMPARE(readBack(files[1]), (KaeOpenpyxl::Rows{{7.0, 8.0}}));
    QCOMPARE(readBack(files[2]).size(), 2);
    // A value arriving with no line file open starts a raw line file of its own.
    QCOMPARE(readBack(files[2]).value(1).value(1).toDouble(), 3.5);
}

// The hub opens or saves a histogram workbook whenever its option changes, whatever page shows.
void TestSaveThread::distanceRecording_keepsEveryValue_whileHistogramSlotsArrive_data()
{
    QTest::addColumn<QByteArray>("histogramSlot");
    // Each row sends one histogram slot in the middle of a distance recording.
    QTest::newRow("histogram workbook created") << QByteArray("slotCreateXlsxFile");
    QTest::newRow("histogram workbook saved") << QByteArray("slotSaveXlsxFile");
}

void TestSaveThread::distanceRecording_keepsEveryValue_whileHistogramSlotsArrive()
{
    QFETCH(QByteArray, histogramSlot);
    {
        Recorder rec;
        rec.setName(QStringLiteral("COM5"));
        rec.call("slotCreateCsvFile", Q_ARG(bool, false));
        for (int i = 0; i < 42; ++i) {
            // The histogram slot arrives between value 16 and value 17.
            if (i == 17)
                rec.call(histogramSlot.constData());
            rec.call("slotAddDataToCsvFile", Q_ARG(double, 100.5 + i));
        }
        rec.call("slotSaveCsvFile");
        rec.call("slotSaveXlsxFile");
        rec.sync();
    }
    // A raw line file would mean the histogram slot closed the distance file and the next value
    // opened a raw one.
    QVERIFY2(dataFiles(QStringLiteral("*_rawLineData.xlsx")).isEmpty(),
             qPrintable(dataFiles().join(QLatin1Char(' '))));
    QList<double> values;
    for (const QString &file : dataFiles(QStringLiteral("*distLineData.xlsx"))) {
        const KaeOpenpyxl::Rows rows = readBack(file);
        QCOMPARE(rows.value(0), (QVariantList{QStringLiteral("时间"), QStringLiteral("distData")}));
        for (int r = 1; r < rows.size(); ++r)
            values << rows[r].value(1).toDouble();
    }
    QList<double> expected;
    for (int i = 0; i < 42; ++i)
        expected << 100.5 + i;
    // All 42 values, in order, in distance files only.
    QCOMPARE(values, expected);
}

void TestSaveThread::rowsQueuedBeforeQuit_reachTheFile()
{
    {
        Recorder rec;
        rec.setName(QStringLiteral("ttyUSB0"));
        rec.call("slotCreateXlsxFile");
        for (int i = 0; i < 500; ++i)
            rec.call("slotAddDataToXlsxFile", Q_ARG(QVector<double>, QVector<double>{double(i)}));
        // The thread is stopped with 500 frames queued and no save call, and all 500 rows are
        // expected in the file.
        rec.stop();   // no save asked for: the thread saves as it ends
    }
    const QStringList files = dataFiles();
    QCOMPARE(files.size(), 1);
    const KaeOpenpyxl::Rows rows = readBack(files[0]);
    QCOMPARE(rows.size(), 500);
    QCOMPARE(rows.last().value(0).toDouble(), 499.0);
}

void TestSaveThread::existingFile_neverExtendedOrReplaced()
{
    // Files already there under every name the next 300 ms would give.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList taken;
    // Every name from 5 ms before now to 299 ms after, in the same pattern the thread's names
    // follow.
    for (int ms = -5; ms < 300; ++ms) {
        const QString name = QStringLiteral("COM9") + now.addMSecs(ms).toString(QStringLiteral("_yyMMdd_hhmmsszzz"))
                             + QStringLiteral("_rawHisData.xlsx");
        QFile f(name);
        // Each file must be created for the test to mean anything.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("earlier recording");
        taken << name;
    }
    {
        Recorder rec;
        rec.setName(QStringLiteral("COM9"));
        rec.call("slotAddDataToXlsxFile", Q_ARG(QVector<double>, QVector<double>{42}));
        rec.call("slotSaveXlsxFile");
        rec.sync();
    }
    QStringList files = dataFiles();
    // Exactly one new file next to the 305 existing ones.
    QCOMPARE(files.size(), taken.size() + 1);
    for (const QString &name : qAsConst(taken)) {
        QFile f(name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Each earlier file still holds its own bytes, neither appended to nor overwritten.
        QCOMPARE(f.readAll(), QByteArray("earlier recording"));
        files.removeOne(name);
    }
    // What is left after removing the existing names is the new recording, holding its single row.
    QCOMPARE(readBack(files.value(0)), (KaeOpenpyxl::Rows{{42.0}}));
}

void TestSaveThread::moduleName_becomesSafeFilePrefix_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("port name") << "COM3" << "COM3";
    // Only the part after the last separator is kept.
    QTest::newRow("device path") << "/dev/pts/7" << "7";
    QTest::newRow("climbing path") << "../../etc/x" << "x";
    // Backslashes count as separators too.
    QTest::newRow("backslashes") << "..\\..\\COM4" << "COM4";
    // Newline, tab and DEL are dropped from the name.
    QTest::newRow("control characters") << QStringLiteral("CO\nM\t5\x7f") << "COM5";
    // Nothing follows the separator, so the prefix is empty and the name starts with "_".
    QTest::newRow("ends in a separator") << "dir/" << "";
    // Non-ASCII letters are kept unchanged.
    QTest::newRow("Chinese") << QStringLiteral("模组1") << QStringLiteral("模组1");
}

void TestSaveThread::moduleName_becomesSafeFilePrefix()
{
    QFETCH(QString, name);
    QFETCH(QString, prefix);
    // The static helper is checked first, then the name it gives is checked on a real file.
    QCOMPARE(KaeSaveDataThread::safeModuleName(name), prefix);
    {
        Recorder rec;
        rec.setName(name);
        rec.call("slotAddDataToXlsxFile", Q_ARG(QVector<double>, QVector<double>{1}));
        rec.call("slotSaveXlsxFile");
        rec.sync();
    }
    const QStringList files = dataFiles();
    QCOMPARE(files.size(), 1);
    // The prefix is followed by "_", then the timestamp.
    QVERIFY2(files[0].startsWith(prefix + QLatin1Char('_')), qPrintable(files[0]));
    QCOMPARE(readBack(files[0]).size(), 1);
}

void TestSaveThread::unwritableDirectory_reportedOnce_andRecordingGoesOn()
{
    // A working directory that is gone cannot take a file, whatever the user's rights.
    const QString gone = m_dir->path() + QStringLiteral("/gone");
    QVERIFY(QDir().mkdir(gone));
    QVERIFY(QDir::setCurrent(gone));
    QVERIFY(QDir().rmdir(gone));

    Recorder rec;
    QSignalSpy failures(rec.thread, &KaeSaveDataThread::sigSaveFailed);
    rec.setName(QStringLiteral("COM3"));
    // No argument: a raw line recording, as the expected file name in the message shows.
    rec.call("slotCreateCsvFile");
    for (int i = 0; i < 5; ++i)
        rec.call("slotAddDataToCsvFile", Q_ARG(double, i));
    rec.call("slotSaveCsvFile");
    rec.sync();
    // Five values and a save give exactly one report.
    QCOMPARE(failures.count(), 1);
    // The report names the file that was lost.
    QVERIFY2(failures.at(0).at(0).toString().contains(QLatin1String("_rawLineData.xlsx")),
             qPrintable(failures.at(0).at(0).toString()));

    // Back in a directory that takes files, the next recording is saved.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    // A histogram recording in the restored directory must be saved and must not be reported.
    rec.call("slotAddDataToXlsxFile", Q_ARG(QVector<double>, QVector<double>{3}));
    rec.call("slotSaveXlsxFile");
    rec.sync();
    QCOMPARE(failures.count(), 1);
    // Only the histogram file is here; nothing of the lost line recording appeared.
    QCOMPARE(dataFiles().size(), 1);
}

// The disk fills up under a recording: the first row that cannot be written is reported at once,
// once, with the system's reason; the next recording is saved.
void TestSaveThread::diskFillingUp_reportedAtOnceWithReason_andNextRecordingSaved()
{
    // Skipped unless the tmpfs can be mounted, which needs root.
    SmallDisk disk(m_dir->path() + QStringLiteral("/small"));
    if (!disk.mounted())
        QSKIP(qPrintable(disk.error()));

    Recorder rec;
    QSignalSpy failures(rec.thread, &KaeSaveDataThread::sigSaveFailed);
    rec.setName(QStringLiteral("COM3"));
    int reportedAt = 0;
    qint64 freeBefore = 0;   // free bytes before the row that was reported
    // One frame at a time with a sync after each, so a report is tied to the row that caused it;
    // at most 3000 rows.
    for (int row = 1; row <= 3000 && !reportedAt; ++row) {
        // Free space just before the row, logged to show how close to full the disk was.
        freeBefore = disk.freeBytes();
        rec.call("slotAddDataToXlsxFile", Q_ARG(QVector<double>, noisyFrame(row)));
        rec.sync();
        if (!failures.isEmpty())
            reportedAt = row;
    }
    qInfo("reported after row %d, %lld bytes free before it", reportedAt, freeBefore);
    QVERIFY2(reportedAt > 0, "the full disk was not reported while rows arrived");
    // The lost workbook gives its part back at once.
    QVERIFY(disk.freeBytes() > 2 * 1024 * 1024);
    const QString message = failures.at(0).at(0).toString();
    // The message carries both the system's no-space text and the file's name.
    QVERIFY2(message.contains(noSpaceReason()) && message.contains(QLatin1String("_rawHisData.xlsx")),
             qPrintable(message));

    // Said once: the rest of this recording and its save add nothing; the lost file leaves nothing.
    for (int row = 0; row < 10; ++row)
        rec.call("slotAddDataToXlsxFile", Q_ARG(QVector<double>, noisyFrame(row)));
    // Saving a recording that was already lost must not report again.
    rec.call("slotSaveXlsxFile");
    rec.sync();
    QCOMPARE(failures.count(), 1);
    // Hidden files are listed too, so no leftover of the lost workbook may remain.
    QCOMPARE(QDir::current().entryList(QDir::Files | QDir::Hidden), QStringList());

    // A new recording after the failure is saved in full: three rows, the last holding row 3.
    rec.call("slotCreateXlsxFile");
    for (int row = 1; row <= 3; ++row)
        rec.call("slotAddDataToXlsxFile", Q_ARG(QVector<double>, noisyFrame(row)));
    rec.call("slotSaveXlsxFile");
    rec.sync();
    QCOMPARE(failures.count(), 1);
    const QStringList files = dataFiles();
    QCOMPARE(files.size(), 1);
    const KaeOpenpyxl::Rows rows = readBack(files[0]);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[2].value(0).toDouble(), 3.0);
}

// Rows arriving on a disk that is already full are reported within the recording (rows held in
// memory go to disk at least once a second); the file begun at the roll-over tries again.
void TestSaveThread::fullDisk_reportedWhileRecording_andRollOverSaved_data()
{
    QTest::addColumn<bool>("histogram");
    QTest::newRow("histogram frames") << true;
    QTest::newRow("distance values") << false;
}

void TestSaveThread::fullDisk_reportedWhileRecording_andRollOverSaved()
{
    QFETCH(bool, histogram);
    SmallDisk disk(m_dir->path() + QStringLiteral("/small"));
    if (!disk.mounted())
        QSKIP(qPrintable(disk.error()));
    // The disk is full before the recording begins, so the first write must already fail.
    QVERIFY(disk.fill());

    const int lastRow = 200;
    // Histogram files hold 200 rows; line files hold 199 under their header.
    const int perFile = histogram ? lastRow : lastRow - 1;   // below the line header
    // Only the kind under test gets the small limit of 200.
    Recorder rec(histogram ? lastRow : int(KaeSaveDataThread::HistogramLastRow),
                 histogram ? int(KaeSaveDataThread::LineLastRow) : lastRow);
    QSignalSpy failures(rec.thread, &KaeSaveDataThread::sigSaveFailed);
    rec.setName(QStringLiteral("COM3"));
    if (!histogram)
        rec.call("slotCreateCsvFile", Q_ARG(bool, false));
    const auto add = [&](int i) {
        if (histogram)
            rec.call("slotAddDataToXlsxFile", Q_ARG(QVector<double>, noisyFrame(i)));
        else
            rec.call("slotAddDataToCsvFile", Q_ARG(double, i));
    };
    int reportedAt = 0;
    // Values stay below the limit, so the report must come while the first file is still being
    // written.
    for (int i = 1; i < perFile && !reportedAt; ++i) {
        add(i);
        // The report may come while the value is being handed over, before the wait begins.
        if (!failures.isEmpty() || failures.wait(20))
            reportedAt = i;
    }
    qInfo("disk full from the start, reported after value %d", reportedAt);
    QVERIFY2(reportedAt > 0, "the full disk was not reported before the roll-over");
    QVERIFY2(failures.at(0).at(0).toString().contains(noSpaceReason()), qPrintable(failures.at(0).at(0).toString()));

    // Space is given back before the rest arrives.
    QVERIFY(disk.unfill());
    // Values up to perFile fill the lost file; perFile + 1 to perFile + 5 go to the file begun at
    // the roll-over. For histograms, that file holds 201 to 205.
    for (int i = reportedAt + 1; i <= perFile + 5; ++i)
        add(i);
    rec.call(histogram ? "slotSaveXlsxFile" : "slotSaveCsvFile");
    rec.sync();
    QCOMPARE(failures.count(), 1);
    const QStringList files = dataFiles();
    // Only the file begun at the roll-over exists; the lost one left nothing behind.
    QCOMPARE(files.size(), 1);
    KaeOpenpyxl::Rows rows = readBack(files[0]);
    if (!histogram)
        QCOMPARE(rows.takeFirst(), (QVariantList{QStringLiteral("时间"), QStringLiteral("distData")}));
    QCOMPARE(rows.size(), 5);
    // The first row of the new file is perFile + 1: column 0 for histograms, column 1 (after the
    // time) for lines.
    QCOMPARE(rows[0].value(histogram ? 0 : 1).toDouble(), double(perFile + 1));
}

// The first date a process formats can race between threads, so each round is a new process.
void TestSaveThread::firstRecordingsOfThreadsStartingAtOnce_carryTheirTime()
{
    // 150 fresh processes, because the race can only happen on the first date each process
    // formats.
    for (int round = 0; round < 150; ++round) {
        QTemporaryDir dir(m_home + QStringLiteral("/first-XXXXXX"));
        QVERIFY(dir.isValid());
        QProcess child;
        // The child's stderr lines, naming failing files, appear in the test's output.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // This same executable, started in child mode with a new empty directory.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--first-recordings-child"), dir.path()});
        // Each child is given up to 60 s.
        QVERIFY(child.waitForFinished(60000));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(QStringLiteral("round %1").arg(round)));
    }
}

int main(int argc, char **argv)
{
    // Child mode is chosen before any QCoreApplication is made, so nothing in the child formats a
    // date before its racing threads do.
    if (argc >= 3 && std::strcmp(argv[1], "--first-recordings-child") == 0)
        return runFirstRecordingsChild(argv[2]);
    QCoreApplication app(argc, argv);
    // With no child flag, the normal QtTest run takes the arguments.
    TestSaveThread test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_save_thread.moc"
