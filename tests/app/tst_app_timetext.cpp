// The local date and time texts: every letter of the patterns, local time, milliseconds below
// and far from the epoch, and the program's own patterns as Qt wrote them.
#include "KaeTimeText.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QtTest>

#include <ctime>
#include <limits>

namespace {

// Milliseconds since the epoch of a UTC wall time.
qint64 utcMs(int y, int mo, int d, int h, int mi, int s, int ms)
{
    // The wall time is built in UTC, so the millisecond count is the same whatever TZ holds when
    // the rows are made; only format() later turns it into local time.
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC).toMSecsSinceEpoch();
}

// The patterns the program writes its texts with.
const char *const programPatterns[] = {
    "_yyMMdd_hhmmsszzz",     // recording file name
    "hh:mm:ss.zzz",          // recording time column
    "yyyy-MM-dd-hh:mm:ss:",  // link error texts
    "yyyyMMdd_hhmmss",       // register export and log backup names
    "yyyy-MM-dd hh:mm:ss.",  // log stamp
};

// POSIX TZ offsets count hours west of UTC, so "CST-8" is eight hours east and "EST5" five hours
// west. tzset() makes the C library reload the zone; without it the process keeps whichever zone
// it read first.
void useZone(const QByteArray &tz)
{
    qputenv("TZ", tz);
    tzset();
}

} // namespace

// Each test sets its own zone through TZ, and cleanup() puts the outer value back, so a zone from
// one test never reaches the next.
class TestTimeText : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void format_writesLocalTimeByPattern_data();
    void format_writesLocalTimeByPattern();
    void programPatterns_giveTheTextQtGave_data();
    void programPatterns_giveTheTextQtGave();
    void now_isTheCurrentLocalTime();

private:
    // qgetenv() gives an empty array both when TZ is unset and when it is set to empty, so this
    // flag is what tells cleanup() whether to restore or unset it.
    bool m_hadTz = false;
    QByteArray m_tz;
};

// Runs once before any test, while TZ still holds the value the process started with.
void TestTimeText::initTestCase()
{
    m_hadTz = qEnvironmentVariableIsSet("TZ");
    m_tz = qgetenv("TZ");
}

// Runs after each test. tzset() is called again so that the restored or removed TZ actually takes
// effect.
void TestTimeText::cleanup()
{
    if (m_hadTz)
        qputenv("TZ", m_tz);
    else
        qunsetenv("TZ");
    tzset();
}

void TestTimeText::format_writesLocalTimeByPattern_data()
{
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("text");

    const qint64 morning = utcMs(2024, 3, 5, 1, 7, 3, 7); // 09:07:03.007 at UTC+8
    QTest::newRow("file name") << QByteArray("CST-8") << morning << "_yyMMdd_hhmmsszzz" << "_240305_090703007";
    QTest::newRow("time column") << QByteArray("CST-8") << morning << "hh:mm:ss.zzz" << "09:07:03.007";
    QTest::newRow("link stamp") << QByteArray("CST-8") << morning << "yyyy-MM-dd-hh:mm:ss:" << "2024-03-05-09:07:03:";
    QTest::newRow("export name") << QByteArray("CST-8") << morning << "yyyyMMdd_hhmmss" << "20240305_090703";
    QTest::newRow("log stamp") << QByteArray("CST-8") << morning << "yyyy-MM-dd hh:mm:ss." << "2024-03-05 09:07:03.";
    QTest::newRow("west of UTC, day before") << QByteArray("EST5") << morning << "yyyy-MM-dd hh:mm:ss.zzz"
                                             << "2024-03-04 20:07:03.007";
    // 2023-12-31 16:00 UTC plus eight hours rolls over into the new year, so the year, month and
    // day all change together and the time is all zeros.
    QTest::newRow("midnight") << QByteArray("CST-8") << utcMs(2023, 12, 31, 16, 0, 0, 0) << "_yyMMdd_hhmmsszzz"
                              << "_240101_000000000";
    QTest::newRow("last millisecond of a year") << QByteArray("UTC0") << utcMs(1999, 12, 31, 23, 59, 59, 999)
                                                << "yy yyyy hh:mm:ss.zzz" << "99 1999 23:59:59.999";
    // The two-digit year of 2000 is "00", and 50 ms is padded to three digits as "050".
    QTest::newRow("year 2000, two digits") << QByteArray("UTC0") << utcMs(2000, 2, 29, 12, 30, 45, 50) << "yyMMdd zzz"
                                           << "000229 050";
    // One millisecond before the epoch has to borrow a whole second: the result is .999 of the
    // previous second, not a negative remainder.
    QTest::newRow("before 1970, a millisecond") << QByteArray("UTC0") << qint64(-1) << "yyyy-MM-dd hh:mm:ss.zzz"
                                                << "1969-12-31 23:59:59.999";
    // Exactly one second before the epoch borrows nothing, so the milliseconds are "000".
    QTest::newRow("before 1970, whole second") << QByteArray("UTC0") << qint64(-1000) << "hh:mm:ss.zzz"
                                               << "23:59:59.000";
    // A single letter is not a field here; it is copied as it stands, like brackets, blanks and
    // separators.
    QTest::newRow("other characters as they are") << QByteArray("UTC0") << qint64(0) << "[y M d h m s z] -_:."
                                                  << "[y M d h m s z] -_:.";
    QTest::newRow("empty pattern") << QByteArray("UTC0") << qint64(0) << "" << "";
    // Only the milliseconds are checked at the ends of the range. 9223372036854775807 mod 1000 is
    // 807, and for the minimum, -9223372036854775808 rounded down to whole seconds leaves 1000 -
    // 808 = 192.
    QTest::newRow("latest millisecond") << QByteArray("UTC0") << std::numeric_limits<qint64>::max() << "zzz" << "807";
    QTest::newRow("earliest millisecond") << QByteArray("UTC0") << std::numeric_limits<qint64>::min() << "zzz" << "192";
}

void TestTimeText::format_writesLocalTimeByPattern()
{
    QFETCH(QByteArray, tz);
    QFETCH(qint64, ms);
    QFETCH(QString, pattern);
    QFETCH(QString, text);
    useZone(tz);
    // format() takes a narrow pattern, so the row's text goes in as Latin-1 bytes.
    QCOMPARE(KaeTimeText::format(ms, pattern.toLatin1().constData()), text);
}

void TestTimeText::programPatterns_giveTheTextQtGave_data()
{
    QTest::addColumn<QByteArray>("tz");
    QTest::newRow("UTC") << QByteArray("UTC0");
    QTest::newRow("UTC+8") << QByteArray("CST-8");
    // The summer-time rule moves the offset twice a year, so the random instants land on both
    // sides of each switch.
    QTest::newRow("summer time") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3");
}

// Made on one thread, Qt's texts are whole: the reference for the same local time. Outside
// 1970-2037 Qt guesses summer time from another year, so the years compared stay inside.
void TestTimeText::programPatterns_giveTheTextQtGave()
{
    QFETCH(QByteArray, tz);
    useZone(tz);
    // The fixed seed makes every run draw the same instants, so a failing one can be repeated.
    QRandomGenerator random(7);
    // Starting a day after the epoch keeps every local date in these zones, which are at or east
    // of UTC, inside 1970.
    const qint64 from = utcMs(1970, 1, 2, 0, 0, 0, 0);
    const qint64 to = utcMs(2037, 12, 31, 0, 0, 0, 0);
    for (int i = 0; i < 2000; ++i) {
        // bounded(double) returns a value in [0, to - from), which is truncated to whole
        // milliseconds.
        const qint64 ms = from + qint64(random.bounded(double(to - from)));
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
        for (const char *pattern : programPatterns) {
            const QString expected = local.toString(QLatin1String(pattern));
            // An empty reference would mean Qt wrote no text for that instant, and comparing
            // against it would prove nothing.
            QVERIFY(!expected.isEmpty());
            QCOMPARE(KaeTimeText::format(ms, pattern), expected);
        }
    }
}

void TestTimeText::now_isTheCurrentLocalTime()
{
    useZone("CST-8");
    // This must match the literal passed to now(), because it is used to read that text back.
    const QString pattern = QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");
    const QDateTime before = QDateTime::currentDateTime();
    const QString text = KaeTimeText::now("yyyy-MM-dd hh:mm:ss.zzz");
    const QDateTime after = QDateTime::currentDateTime();
    // fromString() reads the text as local time and keeps its milliseconds, so a correct now()
    // falls between the two Qt readings taken around the call.
    const QDateTime read = QDateTime::fromString(text, pattern);
    QVERIFY2(read >= before && read <= after, qPrintable(text));
}

QTEST_GUILESS_MAIN(TestTimeText)
#include "tst_app_timetext.moc"
