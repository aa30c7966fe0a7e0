// The segment calibration table, read from workbooks written by an independent writer.
#include "KaeConfig.h"
#include "KaeLineChartCalibration.h"
#include "KaeOpenpyxl.h"

#include <QFile>
#include <QtTest>

#include <cmath>

using Rows = KaeOpenpyxl::Rows;

namespace {

// A default QVariant, used below for a cell that is left empty in the rows handed to writeTable.
const QVariant none;

// writeTable puts a four-column header row in front of dataRows, so data row n lands on sheet row
// n + 1. In the bad-row test the middle data row is therefore "calibration row 3".
QString writeTable(const QString &name, const Rows &dataRows)
{
    Rows rows{{QStringLiteral("下限"), QStringLiteral("上限"), QStringLiteral("k"), QStringLiteral("b")}};
    rows += dataRows;
    QString error;
    // A failed write only warns, and the name is returned anyway. The Init call that follows then
    // fails on the missing or stale workbook, and that failure is what marks the test.
    if (!KaeOpenpyxl::writeSheet(name, rows, &error))
        qWarning() << "openpyxl could not write" << name << error;
    return name;
}

// Pads the sheet part of a workbook with whitespace in front of its rows: valid XML, as large
// unpacked as asked, tiny packed.
bool padSheet(const QString &path, int padBytes)
{
    // The script copies every zip member into a new archive. In each worksheet part it inserts pad
    // spaces after the first <sheetData> tag. With ZIP_DEFLATED the run of spaces compresses to
    // almost nothing, so the packed file stays small while the unpacked sheet grows by pad bytes.
    const QString script = QStringLiteral(R"(
import sys, zipfile
src, dst, pad = sys.argv[1], sys.argv[2], int(sys.argv[3])
with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, 'w', zipfile.ZIP_DEFLATED) as zout:
    for item in zin.infolist():
        data = zin.read(item.filename)
        if item.filename.startswith('xl/worksheets/'):
            data = data.replace(b'<sheetData>', b'<sheetData>' + b' ' * pad, 1)
        zout.writestr(item.filename, data)
)");
    const QString padded = path + QStringLiteral(".padded");
    QByteArray out;
    QString error;
    // Arguments are source, destination and pad count, with empty standard input. The output is
    // not used; only success matters.
    if (!KaeOpenpyxl::run(script, {path, padded, QString::number(padBytes)}, QByteArray(), &out, &error)) {
        qWarning() << "could not pad" << path << error;
        return false;
    }
    // The padded copy replaces the original, and this also happens when padBytes is 0. The result
    // is false if either the remove or the rename fails.
    return QFile::remove(path) && QFile::rename(padded, path);
}

} // namespace

// Each slot writes its workbook in the working directory and loads it into a fresh
// KaeLineChartCalibration. Calibration of v within a segment gives (v - b) / k.
class TestCalibrationTable : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void calibrate_firstCoveringSegment_data();
    void calibrate_firstCoveringSegment();
    void calibrate_boundsBeyondTheIntegerRange_data();
    void calibrate_boundsBeyondTheIntegerRange();
    void rowsThatCannotCalibrate_skippedWithRowNamed_data();
    void rowsThatCannotCalibrate_skippedWithRowNamed();
    void emptyFirstRow_loadsEmptyTable();
    void optionOff_readsNothing_andStaysOffForTheRun();
    void secondInit_failsAndUnloads();
    void missingOrNotAWorkbook_refused();
    void beyondTableCaps_refused_data();
    void beyondTableCaps_refused();
    void optionSwitchedOff_disablesAtOnce();
};

// Every table here is written through openpyxl, so without it the whole test case is skipped
// rather than failed.
void TestCalibrationTable::initTestCase()
{
    if (kaePythonWithOpenpyxl().isEmpty())
        QSKIP("python3-openpyxl is not installed");
}

// Some slots switch the option off. Turning it back on before each slot keeps that setting from
// leaking into the next test.
void TestCalibrationTable::init()
{
    KaeConfig::setLineChartCalibration(true);
}

// The segments cover (0,1000], (1000,5000], (4000,5500] and (7000,8000]. At 1000 the first row
// applies, giving (1000 - 0) / 1 = 1000. At 4500 both the second and third rows cover the value,
// and the second is taken because it comes first in the file. At 6000 no row covers it. At 7500
// the text row applies, giving (7500 - 1) / 2 = 3749.5.
void TestCalibrationTable::calibrate_firstCoveringSegment_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("matched");
    QTest::addColumn<double>("result");
    QTest::newRow("upper bound included") << 1000.0 << true << 1000.0;
    QTest::newRow("just above: second row") << 1000.5 << true << (1000.5 - 10) / 1.02;
    QTest::newRow("lower bound excluded") << 0.0 << false << 0.0;
    QTest::newRow("overlap: first row in file order wins") << 4500.0 << true << (4500.0 - 10) / 1.02;
    QTest::newRow("gap") << 6000.0 << false << 6000.0;
    QTest::newRow("numeric text cells") << 7500.0 << true << (7500.0 - 1) / 2;
}

// The fourth row is all text, and its upper bound " 8000 " has spaces around it. It must still
// load, making four segments.
void TestCalibrationTable::calibrate_firstCoveringSegment()
{
    QFETCH(double, value);
    QFETCH(bool, matched);
    QFETCH(double, result);
    KaeLineChartCalibration table;
    QVERIFY(table.Init(writeTable(QStringLiteral("segments.xlsx"),
                                  {{0.0, 1000.0, 1.0, 0.0},
                                   {1000.0, 5000.0, 1.02, 10.0},
                                   {4000.0, 5500.0, 3.0, 0.0},
                                   {QStringLiteral("7000"), QStringLiteral(" 8000 "), QStringLiteral("2"), QStringLiteral("1")}})));
    QVERIFY(table.isEnabled());
    QCOMPARE(table.segments().size(), 4);
    // calibrate rewrites v in place when it matches and leaves it untouched otherwise. Comparing v
    // covers both cases.
    double v = value;
    QCOMPARE(table.calibrate(v), matched);
    QCOMPARE(v, result);
}

// The segments are (0,20000] with k 1, (20000,3e9] with k 2, (-2999999999.6,0] with k 4, and
// (3e9,1e300] with k 8. The lower bound -2999999999.6 rounds to -3000000000. So -2999999999.8 is
// inside that row (-2999999999.8 / 4), and -3e9 equals the bound and is excluded. Without
// rounding, -2999999999.8 would fall below the bound and miss.
void TestCalibrationTable::calibrate_boundsBeyondTheIntegerRange_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("matched");
    QTest::addColumn<double>("result");
    QTest::newRow("below a huge upper bound") << 30000.0 << true << 15000.0;
    QTest::newRow("huge upper bound included") << 3e9 << true << 1.5e9;
    QTest::newRow("just above it: next row") << 3e9 + 0.5 << true << (3e9 + 0.5) / 8;
    QTest::newRow("huge negative lower bound, rounded") << -2999999999.8 << true << -2999999999.8 / 4;
    QTest::newRow("huge negative lower bound excluded") << -3e9 << false << -3e9;
    QTest::newRow("bound beyond any integer type") << 1e299 << true << 1e299 / 8;
    QTest::newRow("above it") << 2e300 << false << 2e300;
}

// A large bound is how a table says "no limit": it bounds its row like any other, rounded to a
// whole number.
void TestCalibrationTable::calibrate_boundsBeyondTheIntegerRange()
{
    // The same four rows serve every data row. Only the probed value changes.
    QFETCH(double, value);
    QFETCH(bool, matched);
    QFETCH(double, result);
    KaeLineChartCalibration table;
    QVERIFY(table.Init(writeTable(QStringLiteral("wide.xlsx"), {{0.0, 20000.0, 1.0, 0.0},
                                                                {20000.0, 3e9, 2.0, 0.0},
                                                                {-2999999999.6, 0.0, 4.0, 0.0},
                                                                {3e9, 1e300, 8.0, 0.0}})));
    QCOMPARE(table.segments().size(), 4);
    double v = value;
    QCOMPARE(table.calibrate(v), matched);
    QCOMPARE(v, result);
}

// The sheet is good row, this row, good row. The good rows are (0,100] with k 1 and (200,300] with
// k 2. A kept row here always has k 2 and b 0, so 150 becomes 75. Bounds beyond the int range are
// kept, whether numbers or text. A row with only three cells takes b as 0. Note the different
// messages: text "inf" or "nan" in a bound reads as "not a number", but in k or b it reads as "not
// finite".
void TestCalibrationTable::rowsThatCannotCalibrate_skippedWithRowNamed_data()
{
    QTest::addColumn<QVariantList>("row");
    QTest::addColumn<QString>("log");   // empty: kept
    QTest::newRow("empty k") << QVariantList{100.0, 200.0, none, 5.0} << "k or b is not a number";
    QTest::newRow("text k") << QVariantList{100.0, 200.0, QStringLiteral("abc"), 5.0} << "k or b is not a number";
    QTest::newRow("boolean k") << QVariantList{100.0, 200.0, true, 5.0} << "k or b is not a number";
    QTest::newRow("text b") << QVariantList{100.0, 200.0, 1.0, QStringLiteral("x")} << "k or b is not a number";
    QTest::newRow("text bound") << QVariantList{QStringLiteral("low"), 200.0, 1.0, 0.0} << "a bound is not a number";
    QTest::newRow("empty upper bound") << QVariantList{100.0, none, 1.0, 0.0} << "a bound is not a number";
    QTest::newRow("infinite upper bound") << QVariantList{100.0, QStringLiteral("inf"), 2.0, 0.0} << "a bound is not a number";
    QTest::newRow("NaN lower bound") << QVariantList{QStringLiteral("nan"), 200.0, 2.0, 0.0} << "a bound is not a number";
    QTest::newRow("upper bound beyond int") << QVariantList{100.0, 3e9, 2.0, 0.0} << "";
    QTest::newRow("lower bound below int") << QVariantList{-3e9, 200.0, 2.0, 0.0} << "";
    QTest::newRow("upper bound text beyond int") << QVariantList{100.0, QStringLiteral("3000000000"), 2.0, 0.0} << "";
    QTest::newRow("k 0") << QVariantList{100.0, 200.0, 0.0, 0.0} << "k is 0";
    QTest::newRow("k infinite") << QVariantList{100.0, 200.0, QStringLiteral("inf"), 0.0} << "not finite";
    QTest::newRow("b NaN") << QVariantList{100.0, 200.0, 1.0, QStringLiteral("nan")} << "not finite";
    QTest::newRow("lower equals upper") << QVariantList{200.0, 200.0, 1.0, 0.0} << "not below upper bound";
    QTest::newRow("lower above upper") << QVariantList{300.0, 200.0, 1.0, 0.0} << "not below upper bound";
    QTest::newRow("empty b is 0") << QVariantList{100.0, 200.0, 2.0} << "";
}

// The bad row sits between two good ones: it is skipped, named in the log, and the rows after
// it are still read.
void TestCalibrationTable::rowsThatCannotCalibrate_skippedWithRowNamed()
{
    // Both the row number and the reason text must appear in the warning, so a row skipped for the
    // wrong reason fails the test.
    QFETCH(QVariantList, row);
    QFETCH(QString, log);
    if (!log.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("calibration row 3 skipped: .*") + log));
    KaeLineChartCalibration table;
    QVERIFY(table.Init(writeTable(QStringLiteral("bad-row.xlsx"),
                                  {{0.0, 100.0, 1.0, 0.0}, row, {200.0, 300.0, 2.0, 0.0}})));
    QCOMPARE(table.segments().size(), log.isEmpty() ? 3 : 2);

    // The probe 150 lies only in the middle row, so it shows whether that row was kept. Where a
    // kept row reaches 3e9 it also covers 250, but it comes first and also has k 2, so 250 still
    // becomes 125.
    double inBadRow = 150;
    QCOMPARE(table.calibrate(inBadRow), log.isEmpty());
    QCOMPARE(inBadRow, log.isEmpty() ? 75.0 : 150.0);
    double afterIt = 250;
    QVERIFY(table.calibrate(afterIt));
    QCOMPARE(afterIt, 125.0);
}

// An empty lower bound in the first data row ends the table at once: the valid row after it is not
// read. Init still succeeds and the table is enabled, but empty, so calibrate matches nothing.
void TestCalibrationTable::emptyFirstRow_loadsEmptyTable()
{
    KaeLineChartCalibration table;
    QVERIFY(table.Init(writeTable(QStringLiteral("empty.xlsx"), {{none, 100.0, 1.0, 0.0}, {0.0, 100.0, 1.0, 0.0}})));
    QVERIFY(table.isEnabled());
    QVERIFY(table.segments().isEmpty());
    double v = 50;
    QVERIFY(!table.calibrate(v));
    QCOMPARE(v, 50.0);
}

// With the option off, Init refuses without loading. Switching the option on afterwards does not
// bring the table up, because nothing was read.
void TestCalibrationTable::optionOff_readsNothing_andStaysOffForTheRun()
{
    KaeConfig::setLineChartCalibration(false);
    KaeLineChartCalibration table;
    QVERIFY(!table.Init(writeTable(QStringLiteral("off.xlsx"), {{0.0, 100.0, 2.0, 0.0}})));
    KaeConfig::setLineChartCalibration(true);
    QVERIFY(!table.isEnabled());
    double v = 50;
    QVERIFY(!table.calibrate(v));
}

// A second Init on a loaded table fails with a debug-level message and also drops what the first
// call loaded.
void TestCalibrationTable::secondInit_failsAndUnloads()
{
    const QString path = writeTable(QStringLiteral("twice.xlsx"), {{0.0, 100.0, 2.0, 0.0}});
    KaeLineChartCalibration table;
    QVERIFY(table.Init(path));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("LineChartCalibration Init failed\\.")));
    QVERIFY(!table.Init(path));
    QVERIFY(!table.isEnabled());
    double v = 50;
    QVERIFY(!table.calibrate(v));
}

// A missing file fails with a debug message. A file that exists but is not a workbook fails with a
// warning that names the file. Both the plain CSV text and the zip header followed by junk must be
// refused.
void TestCalibrationTable::missingOrNotAWorkbook_refused()
{
    KaeLineChartCalibration missing;
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("LineChartCalibration Init failed\\.")));
    QVERIFY(!missing.Init(QStringLiteral("./calibration.xlsx")));

    for (const QByteArray &content : {QByteArray("lower,upper,k,b\n0,100,1,0\n"), QByteArray("PK\x03\x04 broken")}) {
        // The same file name is reused and truncated on each pass, so the second content fully
        // replaces the first.
        QFile file(QStringLiteral("fake.xlsx"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        KaeLineChartCalibration table;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("LineChartCalibration Init failed\\..*fake\\.xlsx")));
        QVERIFY(!table.Init(file.fileName()));
        QVERIFY(!table.isEnabled());
    }
}

// The caps tested are 4 MB for the unpacked sheet and 10000 for the last row. The first data row
// sits at or just inside both caps and must still load.
void TestCalibrationTable::beyondTableCaps_refused_data()
{
    QTest::addColumn<int>("padBytes");
    QTest::addColumn<int>("noteRow");   // a note in column E of that row; 0: none
    QTest::addColumn<QString>("refusal");   // empty: loads
    QTest::newRow("within the caps") << 3 * 1024 * 1024 << 10000 << QString();
    QTest::newRow("sheet unpacks beyond 4 MB") << 5 * 1024 * 1024 << 0 << QStringLiteral("larger than 4 MB");
    QTest::newRow("a note in row 10001") << 0 << 10001 << QStringLiteral("row 10001 is beyond the last row 10000");
}

// A calibration table has a handful of rows: a workbook far beyond that is refused with one line.
void TestCalibrationTable::beyondTableCaps_refused()
{
    QFETCH(int, padBytes);
    QFETCH(int, noteRow);
    QFETCH(QString, refusal);
    // Resizing to noteRow - 2 data rows fills the list with empty rows. With the header on row 1,
    // the appended note then lands on sheet row noteRow. For example, 10001 gives 9999 data rows
    // on rows 2 to 10000 and the note on row 10001.
    Rows rows{{0.0, 100.0, 2.0, 0.0}};
    if (noteRow > 0) {
        rows.resize(noteRow - 2);
        rows << QVariantList{none, none, none, none, QStringLiteral("note")};
    }
    const QString path = writeTable(QStringLiteral("capped.xlsx"), rows);
    // padSheet runs for every data row. With 0 pad bytes the sheet is rewritten unchanged.
    QVERIFY(padSheet(path, padBytes));

    KaeLineChartCalibration table;
    if (!refusal.isEmpty()) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("LineChartCalibration Init failed\\..*")
                                                              + QRegularExpression::escape(refusal)));
    }
    // A refusal leaves the table disabled and without segments. Otherwise only the first row forms
    // a segment.
    QCOMPARE(table.Init(path), refusal.isEmpty());
    QCOMPARE(table.isEnabled(), refusal.isEmpty());
    QCOMPARE(table.segments().size(), refusal.isEmpty() ? 1 : 0);
}

// After a successful load, isEnabled follows the option as it is now, both off and back on,
// without another Init.
void TestCalibrationTable::optionSwitchedOff_disablesAtOnce()
{
    KaeLineChartCalibration table;
    QVERIFY(table.Init(writeTable(QStringLiteral("switch.xlsx"), {{0.0, 100.0, 2.0, 0.0}})));
    KaeConfig::setLineChartCalibration(false);
    QVERIFY(!table.isEnabled());
    KaeConfig::setLineChartCalibration(true);
    QVERIFY(table.isEnabled());
}

QTEST_GUILESS_MAIN(TestCalibrationTable)
#include "tst_calibration_table.moc"
