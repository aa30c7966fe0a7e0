/*
 * Tests the xlsx writer and reader against each other, against openpyxl and against fixture
 * workbooks from other writers. The writer test fills a sheet with edge values (control
 * characters, subnormals, non-finite numbers, out-of-order and repeated cells), then checks each
 * cell as both KaeXlsxReader and openpyxl read it. readBack maps each written value to what a
 * reader must return, and writtenCells supplies the shared list. Other tests cover refused cells,
 * atomic saves, failed saves, and workbooks the reader must reject with a specific message. The
 * openpyxl checks run only where kaePythonWithOpenpyxl finds an interpreter, and are skipped
 * otherwise.
 */
#include "KaeOpenpyxl.h"
#include "KaeXlsxReader.h"
#include "KaeXlsxWriter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// Folder of the fixture workbooks; the reader tests join it with a file name and '/'.
const QString Fixtures = QStringLiteral(KAE_XLSX_FIXTURES);

// Dumps the active sheet as JSON, numbers as repr() text so no digit is lost on the way.
const char *const DumpScript = R"(
import json, sys, zipfile
import openpyxl
path = sys.argv[1]
with zipfile.ZipFile(path) as z:
    bad = z.testzip()
    names = sorted(z.namelist())
wb = openpyxl.load_workbook(path)
ws = wb.active
cells = []
for row in ws.iter_rows():
    for c in row:
        if c.value is None:
            continue
        v = c.value
        kind = 'bool' if isinstance(v, bool) else 'num' if isinstance(v, (int, float)) else 'text'
        cells.append([c.row, c.column, kind, repr(float(v)) if kind == 'num' else str(v) if kind == 'text' else v])
ro = openpyxl.load_workbook(path, read_only=True).active
print(json.dumps({'crcOk': bad is None, 'names': names, 'sheet': ws.title, 'cells': cells,
                  'dimension': ro.calculate_dimension()}))
)";

// One cell and the value a reader must report for it; an invalid QVariant means the cell must read
// as empty.
struct Expected
{
    int row;
    int column;
    QVariant value;
};

} // namespace

class TestXlsx : public QObject
{
    Q_OBJECT

private slots:
    void writer_readsBackThroughOpenpyxlAndOurReader();
    void writer_refusesCellsItCannotPlace();
    void writer_saveIsAtomicAndLeavesNoTemporary();
    void writer_failedSaveIsReported();
    void reader_readsIndependentWriters_data();
    void reader_readsIndependentWriters();
    void reader_refusesWhatIsNotAWorkbook_data();
    void reader_refusesWhatIsNotAWorkbook();

private:
    QJsonObject dumpWithOpenpyxl(const QString &path);
};

// Returns an empty object when no interpreter is found, and that empty object fails the caller's
// isEmpty check. If the script fails, the error is only logged and whatever it printed is parsed;
// output that is not JSON also yields an empty object.
QJsonObject TestXlsx::dumpWithOpenpyxl(const QString &path)
{
    if (kaePythonWithOpenpyxl().isEmpty())
        return {};
    QByteArray out;
    QString error;
    if (!KaeOpenpyxl::run(QString::fromLatin1(DumpScript), {path}, QByteArray(), &out, &error))
        qWarning().noquote() << error;
    return QJsonDocument::fromJson(out).object();
}

// Row 5 is left empty on purpose, and row 6 is filled later by writeNumbers. 9007199254740993.0 is
// 2^53 + 1, which a double cannot hold, so the literal is already 2^53. The subnormal is the
// smallest positive double.
static QList<Expected> writtenCells()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    return {
        {1, 1, QStringLiteral("时间")},
        {1, 2, QStringLiteral("RawData")},
        {2, 1, 0.1},
        {2, 2, 1.0 / 3},
        {2, 3, 1e-300},
        {2, 4, 4.9406564584124654e-324},
        {2, 5, std::numeric_limits<double>::max()},
        {2, 6, 1e6},
        {2, 7, 9007199254740993.0},
        {2, 8, -123456789},
        {2, 9, qint64(1) << 40},
        {3, 1, true},
        {3, 2, false},
        {3, 3, QStringLiteral("<a & b> \"q\" 'x'")},
        {3, 4, QStringLiteral("  leading and trailing  ")},
        {3, 5, QStringLiteral("emoji \U0001F600 line\nbreak\ttab")},
        {3, 6, QStringLiteral("ctl\x01\x1f") + QChar(0xFFFE) + QChar(0xD800) + QStringLiteral("end")},
        {4, 1, nan},
        {4, 2, inf},
        {4, 3, -inf},
    };
}

// What a reader should see of a written value.
static QVariant readBack(const QVariant &v)
{
    // A string loses every code unit below 0x20 except tab and newline, and also U+FFFE and the
    // lone surrogate U+D800. For example, "ctl\x01\x1f" + U+FFFE + U+D800 + "end" reads back as
    // "ctlend".
    if (v.type() == QVariant::String) {
        QString kept;
        for (const QChar ch : v.toString()) {
            const bool allowed = ch.unicode() >= 0x20 || ch == QLatin1Char('\t') || ch == QLatin1Char('\n');
            if (allowed && ch.unicode() != 0xFFFE && ch.unicode() != 0xD800)
                kept += ch;
        }
        return kept;
    }
    if (v.type() == QVariant::Bool)
        return v;
    // Integers come back as doubles, so -123456789 reads as -123456789.0 and the type check in the
    // caller still passes.
    const double d = v.toDouble();
    // The reader and openpyxl both see non-finite numbers as text: NaN becomes "nan", and the
    // infinities become "inf" and "-inf".
    if (!std::isfinite(d))
        return std::isnan(d) ? QStringLiteral("nan") : d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    return d;
}

void TestXlsx::writer_readsBackThroughOpenpyxlAndOurReader()
{
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("written.xlsx"));
    const QList<Expected> cells = writtenCells();
    {
        KaeXlsxWriter w(path, QStringLiteral("Data"));
        QVERIFY2(w.isValid(), qPrintable(w.errorString()));
        // row 3 arrives out of column order, and a cell written twice keeps its last value
        for (const Expected &c : cells) {
            // When the loop reaches (3,1), it writes (3,6) once as "overwritten". It then walks
            // the list backwards, so row 3 goes in as columns 6,5,…,1, and (3,6) ends with its
            // list value. The other row-3 entries are skipped by the outer loop because they are
            // already written.
            if (c.row == 3 && c.column == 1) {
                QVERIFY(w.write(3, 6, QStringLiteral("overwritten")));
                for (int j = cells.size() - 1; j >= 0; --j) {
                    if (cells[j].row == 3)
                        QVERIFY(w.write(cells[j].row, cells[j].column, cells[j].value));
                }
            } else if (c.row != 3) {
                QVERIFY(w.write(c.row, c.column, c.value));
            }
        }
        const double histogram[] = {0, 1, 2.5, 1e15, 1e16, -0.0, 65535};
        // Places the 7 values in row 6, columns 3 through 9. That makes column 9 the widest, and
        // row 6 the last row.
        QVERIFY(w.writeNumbers(6, histogram, 7, 3));
        QCOMPARE(w.lastRow(), 6);
        QVERIFY2(w.save(), qPrintable(w.errorString()));
    }
    QList<Expected> expected;
    for (const Expected &c : cells)
        expected << Expected{c.row, c.column, readBack(c.value)};
    const double histogram[] = {0, 1, 2.5, 1e15, 1e16, -0.0, 65535};
    for (int i = 0; i < 7; ++i)
        expected << Expected{6, 3 + i, histogram[i]};

    KaeXlsxReader reader;
    QVERIFY2(reader.open(path), qPrintable(reader.errorString()));
    // 6 rows and 9 columns, because row 2 and row 6 both reach column 9.
    QCOMPARE(reader.rowCount(), 6);
    QCOMPARE(reader.columnCount(), 9);
    for (const Expected &e : expected) {
        const QVariant got = reader.read(e.row, e.column);
        QVERIFY2(got == e.value, qPrintable(QStringLiteral("%1,%2: %3 != %4").arg(e.row).arg(e.column)
                                                .arg(got.toString(), e.value.toString())));
        QCOMPARE(got.type(), e.value.type());
    }
    // Row 5 was never written, so its cells read as invalid.
    QVERIFY(!reader.read(5, 1).isValid());
    // histogram[5] lands in column 3 + 5 = 8. Its sign must survive because -0.0 == 0.0 would hide
    // a lost sign.
    QVERIFY(std::signbit(reader.read(6, 8).toDouble()));

    if (kaePythonWithOpenpyxl().isEmpty())
        QSKIP("python3 with openpyxl is not installed");
    const QJsonObject dump = dumpWithOpenpyxl(path);
    QVERIFY(!dump.isEmpty());
    QVERIFY(dump.value(QStringLiteral("crcOk")).toBool());
    QCOMPARE(dump.value(QStringLiteral("sheet")).toString(), QStringLiteral("Data"));
    QCOMPARE(dump.value(QStringLiteral("dimension")).toString(), QStringLiteral("A1:I6"));
    const QJsonArray got = dump.value(QStringLiteral("cells")).toArray();
    // openpyxl leaves out empty cells, and none of the expected values is empty, so the counts
    // must match.
    QCOMPARE(got.size(), expected.size());
    for (const QJsonValue &v : got) {
        const QJsonArray c = v.toArray();
        const int row = c.at(0).toInt();
        const int column = c.at(1).toInt();
        const QString kind = c.at(2).toString();
        // Numbers come as repr() text, and parsing them back keeps every digit of the double.
        QVariant value = kind == QLatin1String("num")    ? QVariant(c.at(3).toString().toDouble())
                         : kind == QLatin1String("bool") ? QVariant(c.at(3).toBool())
                                                         : QVariant(c.at(3).toString());
        const auto it = std::find_if(expected.begin(), expected.end(),
                                     [&](const Expected &e) { return e.row == row && e.column == column; });
        QVERIFY2(it != expected.end(), qPrintable(QStringLiteral("unexpected cell %1,%2").arg(row).arg(column)));
        QVERIFY2(value == it->value, qPrintable(QStringLiteral("openpyxl %1,%2: %3 != %4").arg(row).arg(column)
                                                    .arg(value.toString(), it->value.toString())));
    }
}

// Each ignoreMessage must match a warning that is actually emitted, so these four lines also check
// which refusals are logged.
void TestXlsx::writer_refusesCellsItCannotPlace()
{
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("row 2 comes after row 3")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("out of range")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("out of range")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("row 3 is cut at 16384 columns")));
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("refused.xlsx"));
    KaeXlsxWriter w(path);
    QVERIFY(w.write(3, 1, 1));
    // Rows must not go backwards. Once row 3 is written, row 2 is refused.
    QVERIFY(!w.write(2, 1, 2));
    QVERIFY(!w.write(0, 1, 2));
    QVERIFY(!w.write(3, 0, 2));
    QVERIFY(!w.write(3, KaeXlsxWriter::MaxColumns + 1, 2));  // logged once per workbook
    std::vector<double> wide(20000, 7);
    // The row is cut at MaxColumns, and the call returns false. The values up to the limit are
    // still kept, as the read of column MaxColumns below shows.
    QVERIFY(!w.writeNumbers(3, wide.data(), int(wide.size()), 2));
    // Writing to the current row again is allowed, and it replaces the 1 written first.
    QVERIFY(w.write(3, 1, 5));
    QVERIFY(w.save());

    KaeXlsxReader r;
    QVERIFY(r.open(path));
    QCOMPARE(r.rowCount(), 3);
    QCOMPARE(r.columnCount(), KaeXlsxWriter::MaxColumns);
    QCOMPARE(r.read(3, 1), QVariant(5.0));
    QCOMPARE(r.read(3, KaeXlsxWriter::MaxColumns), QVariant(7.0));
    QVERIFY(!r.read(2, 1).isValid());
}

void TestXlsx::writer_saveIsAtomicAndLeavesNoTemporary()
{
    // Listing with QDir::Hidden also catches hidden temporary files a writer might leave behind.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.xlsx"));
    {
        // A writer destroyed without save() must leave nothing behind: no workbook and no
        // temporary file.
        KaeXlsxWriter unsaved(path);
        QVERIFY(unsaved.isValid());
        QVERIFY(unsaved.write(1, 1, 1.5));
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());

    {
        KaeXlsxWriter first(path);
        QVERIFY(first.write(1, 1, QStringLiteral("first")));
        QVERIFY(first.save());
    }
    KaeXlsxWriter second(path);
    QVERIFY(second.write(1, 1, QStringLiteral("second")));
    KaeXlsxReader r;
    QVERIFY(r.open(path));  // the old file stays whole until the new one is in place
    QCOMPARE(r.read(1, 1), QVariant(QStringLiteral("first")));
    // Calling save() a second time must also succeed, and it must not leave a second file behind.
    QVERIFY(second.save());
    QVERIFY(second.save());
    QVERIFY(r.open(path));
    QCOMPARE(r.read(1, 1), QVariant(QStringLiteral("second")));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("data.xlsx")});
}

void TestXlsx::writer_failedSaveIsReported()
{
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot create the temporary part")));
    // The folder does not exist, so the constructor already fails, and every later call is
    // refused.
    KaeXlsxWriter nowhere(QStringLiteral("/nonexistent-dir/x/data.xlsx"));
    QVERIFY(!nowhere.isValid());
    QVERIFY(!nowhere.errorString().isEmpty());
    QVERIFY(!nowhere.write(1, 1, 1));
    QVERIFY(!nowhere.save());

    // the folder disappears while rows are recorded
    auto dir = std::make_unique<QTemporaryDir>();
    const QString path = dir->filePath(QStringLiteral("data.xlsx"));
    KaeXlsxWriter w(path);
    QVERIFY(w.isValid());
    QVERIFY(w.write(1, 1, 1));
    // Removes the folder after a row is recorded, so only save() can hit the failure.
    dir.reset();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot create .*data.xlsx")));
    QVERIFY(!w.save());
    QVERIFY(w.errorString().contains(QLatin1String("data.xlsx")));
    // A failed save must not leave a partial workbook at the target path.
    QVERIFY(!QFile::exists(path));
}

void TestXlsx::reader_readsIndependentWriters_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QVariantList>("cells");  // row, column, value triples

    // Each list is flat, made of triples in the order (row, column, value). none marks a cell that
    // must read as empty.
    const auto cells = [](std::initializer_list<QVariant> l) { return QVariantList(l); };
    const QVariant none;
    // The test compares types as well as values, so numbers are written as doubles (2.0, 1234.0).
    // An int there would fail even when the value matches.
    QTest::newRow("openpyxl: inline strings, booleans, formula without cache")
        << "openpyxl_values.xlsx" << 3 << 3
        << cells({1, 1, "text", 1, 2, 1.5, 1, 3, true, 1, 4, none, 2, 1, -1e-300, 2, 2, 12345678901234.0, 2, 3,
                  false, 3, 1, "  spaced  "});
    QTest::newRow("openpyxl: the active sheet is the second")
        << "openpyxl_active_second.xlsx" << 2 << 2 << cells({1, 1, "second sheet", 2, 2, 2.0});
    QTest::newRow("libxlsxwriter: shared strings, cached formulas")
        << "xlsxwriter_shared.xlsx" << 6 << 3
        << cells({1, 1, "RegisterName", 1, 2, "value", 2, 2, "0x0000000000000408", 3, 1, "laser_diode_driver",
                  3, 2, 1234.0, 4, 1, true, 4, 2, false, 5, 1, 0.1, 5, 2, 0.3, 5, 3, "ab", 6, 3,
                  QStringLiteral("时间 <&>")});
    QTest::newRow("libxlsxwriter constant memory: inline strings")
        << "xlsxwriter_inline.xlsx" << 4 << 28
        << cells({1, 1, "lower", 1, 2, 0.0, 3, 2, 2001.0, 4, 28, "AB4", 4, 27, none});
    QTest::newRow("cells and rows without references")
        << "no_references.xlsx" << 4 << 3
        << cells({1, 1, 1.0, 1, 2, 2.0, 1, 3, "c", 4, 1, 4.0, 4, 2, 5.0, 4, 3, 3.0, 2, 1, none});
    QTest::newRow("rich shared string, error value, missing shared string")
        << "rich_shared.xlsx" << 1 << 2 << cells({1, 1, "abc ", 1, 2, "#DIV/0!", 1, 3, none});
}

void TestXlsx::reader_readsIndependentWriters()
{
    QFETCH(QString, file);
    QFETCH(int, rows);
    QFETCH(int, columns);
    QFETCH(QVariantList, cells);
    if (file == QLatin1String("rich_shared.xlsx"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("shared string .*7.* does not exist")));
    KaeXlsxReader r;
    QVERIFY2(r.open(Fixtures + QLatin1Char('/') + file), qPrintable(r.errorString()));
    QCOMPARE(r.rowCount(), rows);
    QCOMPARE(r.columnCount(), columns);
    // Only complete triples are checked; a trailing row or column without a value is ignored.
    for (int i = 0; i + 2 < cells.size(); i += 3) {
        const QVariant got = r.read(cells[i].toInt(), cells[i + 1].toInt());
        const QVariant want = cells[i + 2];
        QVERIFY2(got == want && got.type() == want.type(),
                 qPrintable(QStringLiteral("%1,%2: %3 (%4) != %5").arg(cells[i].toInt()).arg(cells[i + 1].toInt())
                                .arg(got.toString(), got.typeName() ? got.typeName() : "none", want.toString())));
    }
}

void TestXlsx::reader_refusesWhatIsNotAWorkbook_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing file") << "absent.xlsx" << "does not exist";
    QTest::newRow("not a zip") << "not_a_zip.xlsx" << "not a zip archive";
    QTest::newRow("zip without workbook") << "zip_without_workbook.xlsx" << "no workbook part";
    QTest::newRow("workbook without sheets") << "no_sheets.xlsx" << "lists no sheet";
    QTest::newRow("sheet part missing") << "missing_sheet.xlsx" << "sheet \"S\" has no part";
    QTest::newRow("huge declared part") << "huge_declared.xlsx" << "larger than 256 MB";
    QTest::newRow("row beyond the last row") << "row_beyond_limit.xlsx" << "beyond the last row";
    QTest::newRow("entity declarations") << "entity_expansion.xlsx" << "document type declaration";
    QTest::newRow("broken XML") << "broken_xml.xlsx" << "not well-formed";
}

void TestXlsx::reader_refusesWhatIsNotAWorkbook()
{
    QFETCH(QString, file);
    QFETCH(QString, error);
    KaeXlsxReader r;
    // A good workbook is opened first, so the failed open must also drop the state it left.
    QVERIFY(r.open(Fixtures + QStringLiteral("/openpyxl_values.xlsx")));
    QVERIFY(!r.open(Fixtures + QLatin1Char('/') + file));
    QVERIFY2(r.errorString().contains(error), qPrintable(r.errorString()));
    QCOMPARE(r.rowCount(), 0);  // nothing of the earlier workbook is left
    QVERIFY(!r.read(1, 1).isValid());
}

QTEST_GUILESS_MAIN(TestXlsx)
#include "tst_xlsx.moc"
