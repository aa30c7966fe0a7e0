// Register export to a workbook and import from one, against the simulated module's register memory.
#include "KaeDialogTestSupport.h"
#include "KaeOpenpyxl.h"
#include "KaePromptScript.h"
#include "KaeRegisterAccess.h"
#include "KaeRegisterConfDlg.h"
#include "KaeXlsxWriter.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTextBrowser>
#include <QtTest>

using namespace KaeDialogTest;

namespace {
const quint16 Ldd = 0x7C;            // laser_diode_driver, one word
const quint16 CountPerFrame = 0x0C;  // laser_cnts_perfrm, two words, one 18-bit field

// Rows of the active sheet as [A, B, C] texts, read by openpyxl.
const char *const DumpScript = R"(
import json, sys
import openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
rows = [[('' if c is None else str(c)) for c in r[:3]] + [''] * (3 - len(r[:3]))
        for r in ws.iter_rows(values_only=True)]
print(json.dumps(rows))
)";

// One cell for workbook(), with 1-based row and column; row 1 holds the header that workbook()
// writes itself.
struct Cell {
    int row;
    int column;
    QVariant value;
};
} // namespace

class TestRegSheetDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void exportThenImport_restoresEveryRegister();
    void export_errorRepliesGoOnToEveryRegister();
    void export_failedReadsLeftOutOfTheSheet();
    void export_silentModuleKeepsRowsRead_data();
    void export_silentModuleKeepsRowsRead();
    void export_twiceInOneSecondKeepsBoth();
    void import_checksEveryRowFirst_data();
    void import_checksEveryRowFirst();
    void import_valuesAsTheSheetGivesThem();
    void import_reportsWhatTheModuleGot_data();
    void import_reportsWhatTheModuleGot();
    void import_badRowsListedUpToALimit_data();
    void import_badRowsListedUpToALimit();
    void import_oversizedSheetRefusedAtOnce();
    void import_moduleAnsweringNoWrite_stopsAtTheSecond();

private:
    QStringList exportFiles() const;
    QList<QStringList> dump(const QString &path);
    QStringList click(KaeRegisterConfDlg &dlg, const char *button);
    QString workbook(const QList<Cell> &cells);
    void fillChip(quint32 seed);

    KaeSimModule m_sim{KaeAddress::Rkx8154};
    // Empty when no python with openpyxl was found; tests that read a workbook skip then.
    QString m_python;
};

void TestRegSheetDialog::initTestCase()
{
    QVERIFY(connectHub(m_sim));
    m_python = kaePythonWithOpenpyxl();
}

void TestRegSheetDialog::init()
{
    m_sim.clearFaults();
    // Exports left by an earlier test would throw off the file-count checks.
    for (const QString &file : exportFiles())
        QFile::remove(file);
    m_sim.clearReceivedFrames();
}

void TestRegSheetDialog::cleanup()
{
    // A reply left owed would hold the next test's first request of its code.
    QVERIFY(KaeHubTest::waitForNoOwedReplies());
}

void TestRegSheetDialog::cleanupTestCase()
{
    disconnectHub();
}

QStringList TestRegSheetDialog::exportFiles() const
{
    // Matches every export the dialog writes to the working directory, including a second name
    // made within the same second.
    return QDir::current().entryList({QStringLiteral("*_registers*.xlsx")}, QDir::Files, QDir::Name);
}

QList<QStringList> TestRegSheetDialog::dump(const QString &path)
{
    QList<QStringList> rows;
    QProcess p;
    // Runs DumpScript with the workbook path as its argument.
    p.start(m_python, {QStringLiteral("-c"), QString::fromLatin1(DumpScript), path});
    // On a timeout of 30 s or a non-zero exit, the error output is logged and an empty list is
    // returned, which the callers' row-count checks then catch.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        qWarning() << p.readAllStandardError();
        return rows;
    }
    // Each row arrives as three strings, with an empty cell as an empty string, so rows can be
    // compared column by column.
    const QJsonArray array = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
    for (const QJsonValue &row : array) {
        QStringList cells;
        for (const QJsonValue &cell : row.toArray())
            cells << cell.toString();
        rows << cells;
    }
    return rows;
}

QStringList TestRegSheetDialog::click(KaeRegisterConfDlg &dlg, const char *button)
{
    dlg.findChild<QPushButton *>(QLatin1String(button))->click();
    return dlg.findChild<QTextBrowser *>(QStringLiteral("textBrowser"))->toPlainText().split(QLatin1Char('\n'));
}

QString TestRegSheetDialog::workbook(const QList<Cell> &cells)
{
    // Every call writes the same import.xlsx, replacing the previous one.
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("import.xlsx"));
    KaeXlsxWriter writer(path);
    writer.write(1, 1, QStringLiteral("RegisterName"));
    writer.write(1, 2, QStringLiteral("value"));
    for (const Cell &cell : cells)
        writer.write(cell.row, cell.column, cell.value);
    // An empty path signals a failed save; callers check it.
    return writer.save() ? path : QString();
}

// Every register of the map gets a value its fields can hold.
void TestRegSheetDialog::fillChip(quint32 seed)
{
    QRandomGenerator random(seed);
    const QList<RegisterBase *> registers = KaeRegisterFactory::Instance(REG_RKX8154)->getRegisters();
    for (RegisterBase *reg : registers) {
        // valueMask keeps only the bits the register's fields hold, so an export of this memory
        // imports back with no bits dropped.
        const quint32 value = random.generate() & KaeRegisterAccess::valueMask(reg);
        // Width 2 registers span two words and are set as one 32-bit value.
        if (reg->m_width == 2)
            m_sim.setRegister32(reg->m_address, value);
        else
            m_sim.setRegister(reg->m_address, quint16(value));
    }
}

void TestRegSheetDialog::exportThenImport_restoresEveryRegister()
{
    if (m_python.isEmpty())
        QSKIP("python3 with openpyxl is not installed");
    // Seed 7 gives a fixed, repeatable memory.
    fillChip(7);
    // Two known values pin down the value format: a one-word register, and an 18-bit field at its
    // maximum.
    m_sim.setRegister(Ldd, 0x0408);
    m_sim.setRegister32(CountPerFrame, 0x3FFFF);
    const QMap<quint16, quint8> chip = m_sim.registerMemory();
    KaeRegisterConfDlg dlg;
    const QStringList lines = click(dlg, "btnRgExport");
    const QStringList keys = KaeRegisterFactory::Instance(REG_RKX8154)->getRegisterNames();
    QCOMPARE(lines.last(), QStringLiteral("export %1 registers to %2, 0 failed").arg(keys.size()).arg(exportFiles().value(0)));

    QCOMPARE(exportFiles().size(), 1);
    const QString file = exportFiles().at(0);
    // Export names are eight digits, an underscore, six digits, then _registers.xlsx.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{8}_\\d{6}_registers\\.xlsx$")).match(file).hasMatch());
    const QList<QStringList> rows = dump(file);
    // One header row plus one row per register, in getRegisterNames order.
    QCOMPARE(rows.size(), keys.size() + 1);
    QCOMPARE(rows.at(0), QStringList({"RegisterName", "value", ""}));
    for (int i = 0; i < keys.size(); ++i)
        QCOMPARE(rows.at(i + 1).at(0), keys.at(i));
    const int ldd = keys.indexOf(QStringLiteral("laser_diode_driver")) + 1;
    // Values are 0x followed by 16 lowercase hex digits, whatever the register's width.
    QCOMPARE(rows.at(ldd).at(1), QStringLiteral("0x0000000000000408"));
    const int count = keys.indexOf(QStringLiteral("laser_cnts_perfrm")) + 1;
    QCOMPARE(rows.at(count).at(1), QStringLiteral("0x000000000003ffff"));

    fillChip(8);
    // A different seed must change the memory, or the restore check below would prove nothing.
    QVERIFY(m_sim.registerMemory() != chip);
    m_sim.clearReceivedFrames();
    KaePromptScript prompts;
    prompts.accept(QDir::current().absoluteFilePath(file));
    click(dlg, "btnRgImport");
    // The first prompt is the file picker, and both its title and its filter are checked.
    QCOMPARE(prompts.requests.at(0).title, QStringLiteral("请选择寄存器配置xlsx文件"));
    QCOMPARE(prompts.requests.at(0).filter, QStringLiteral("xlsx File(*.xlsx)"));
    // One write per register, and the byte-level memory map matches the exported state.
    QCOMPARE(writeFrames(m_sim).size(), keys.size());
    QCOMPARE(m_sim.registerMemory(), chip);
}

// A read answered with an error status is a failed read, not silence: every register is tried.
void TestRegSheetDialog::export_errorRepliesGoOnToEveryRegister()
{
    if (m_python.isEmpty())
        QSKIP("python3 with openpyxl is not installed");
    m_sim.setReplyStatus(KaeCode::ReadRegister, 1);
    KaeRegisterConfDlg dlg;
    const QStringList lines = click(dlg, "btnRgExport");
    const QStringList keys = KaeRegisterFactory::Instance(REG_RKX8154)->getRegisterNames();
    // Error replies do not stop the export, so one read goes to each register.
    QCOMPARE(readCount(m_sim), keys.size());
    for (const QString &key : keys)
        QVERIFY2(lines.contains(QStringLiteral("export register %1 failed, 读取失败").arg(key)), qPrintable(key));
    QCOMPARE(exportFiles().size(), 1);
    QCOMPARE(lines.last(), QStringLiteral("export 0 registers to %1, %2 failed").arg(exportFiles().at(0)).arg(keys.size()));
    // The sheet still gets its header row, and only that.
    QCOMPARE(dump(exportFiles().at(0)), QList<QStringList>({{"RegisterName", "value", ""}}));
}

// A register not read gets no row: the sheet keeps its two columns and nothing to import as 0.
void TestRegSheetDialog::export_failedReadsLeftOutOfTheSheet()
{
    if (m_python.isEmpty())
        QSKIP("python3 with openpyxl is not installed");
    m_sim.setRegister(Ldd, 0x0408);
    m_sim.setSilentRegister(Ldd, true);
    m_sim.setNarrowRegister(CountPerFrame, true);   // answers one byte of a two-word register
    KaeRegisterConfDlg dlg;
    const QStringList lines = click(dlg, "btnRgExport");
    QVERIFY(lines.contains(QStringLiteral("export register laser_diode_driver failed, 读取失败")));
    QVERIFY(lines.contains(QStringLiteral("export register laser_cnts_perfrm failed, 读取失败")));
    // Both failures are counted in the summary line.
    QVERIFY2(lines.last().endsWith(QStringLiteral(", 2 failed")), qPrintable(lines.last()));

    QStringList expected = KaeRegisterFactory::Instance(REG_RKX8154)->getRegisterNames();
    expected.removeOne(QStringLiteral("laser_diode_driver"));
    expected.removeOne(QStringLiteral("laser_cnts_perfrm"));
    const QList<QStringList> rows = dump(exportFiles().value(0));
    QCOMPARE(rows.size(), expected.size() + 1);
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(rows.at(i + 1).at(0), expected.at(i));
        QVERIFY(rows.at(i + 1).at(1).startsWith(QLatin1String("0x")));
        // Column C stays empty, so the sheet holds only names and values.
        QCOMPARE(rows.at(i + 1).at(2), QString());
    }
}

void TestRegSheetDialog::export_silentModuleKeepsRowsRead_data()
{
    QTest::addColumn<int>("firstSilent");
    QTest::newRow("silent from the start") << 0;
    QTest::newRow("silent after some reads") << 5;
}

// A module that stops answering ends the export after a few reads; what was read is still saved.
void TestRegSheetDialog::export_silentModuleKeepsRowsRead()
{
    QFETCH(int, firstSilent);
    if (m_python.isEmpty())
        QSKIP("python3 with openpyxl is not installed");
    KaeRegisterFactory *factory = KaeRegisterFactory::Instance(REG_RKX8154);
    const QStringList keys = factory->getRegisterNames();
    // Every register from index firstSilent on goes unanswered.
    for (int i = firstSilent; i < keys.size(); ++i)
        m_sim.setSilentRegister(factory->getRegister(keys.at(i))->m_address, true);
    KaeRegisterConfDlg dlg;
    const QStringList lines = click(dlg, "btnRgExport");
    const int limit = KaeBll::BatchSilentLimit;
    // After BatchSilentLimit unanswered reads in a row, the rest are not sent; with firstSilent 5
    // that makes 5 + limit reads in all.
    QCOMPARE(readCount(m_sim), firstSilent + limit);
    // The stop line counts every register from firstSilent on as left out, the unanswered ones
    // included.
    QVERIFY(lines.contains(QStringLiteral("export stopped, %1 of %2 registers left out: 模组%3次未应答，其余请求未发送！")
                               .arg(keys.size() - firstSilent).arg(keys.size()).arg(limit)));
    QCOMPARE(exportFiles().size(), 1);
    // Only the unanswered reads count as failed; the registers never tried do not.
    QCOMPARE(lines.last(), QStringLiteral("export %1 registers to %2, %3 failed").arg(firstSilent).arg(exportFiles().at(0)).arg(limit));
    const QList<QStringList> rows = dump(exportFiles().at(0));
    QCOMPARE(rows.size(), firstSilent + 1);
    for (int i = 0; i < firstSilent; ++i)
        QCOMPARE(rows.at(i + 1).at(0), keys.at(i));
}

void TestRegSheetDialog::export_twiceInOneSecondKeepsBoth()
{
    // Needs no python, since only the number of files is checked.
    KaeRegisterConfDlg dlg;
    click(dlg, "btnRgExport");
    click(dlg, "btnRgExport");
    // within one second the second file takes a numbered name; across a second boundary a new stamp
    QCOMPARE(exportFiles().size(), 2);
}

void TestRegSheetDialog::import_checksEveryRowFirst_data()
{
    QTest::addColumn<QVariant>("name");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("unknown register") << QVariant("no_such_register") << QVariant("0x1");
    // 0x10000 needs 17 bits, one more than a one-word register holds.
    QTest::newRow("wider than one word") << QVariant("laser_diode_driver") << QVariant("0x10000");
    QTest::newRow("wider than two words") << QVariant("laser_cnts_perfrm") << QVariant("0x100000000");
    QTest::newRow("letters beyond f") << QVariant("laser_diode_driver") << QVariant("0xZZ12");
    QTest::newRow("prefix only") << QVariant("laser_diode_driver") << QVariant("0x");
    // Numeric cells must be non-negative whole numbers, and booleans are refused.
    QTest::newRow("negative number") << QVariant("laser_diode_driver") << QVariant(-5.0);
    QTest::newRow("fraction") << QVariant("laser_diode_driver") << QVariant(1.5);
    QTest::newRow("boolean") << QVariant("laser_diode_driver") << QVariant(true);
    // boost already sits in row 2, so a second boost row is a duplicate, even when it has no
    // value.
    QTest::newRow("register named twice") << QVariant("boost") << QVariant("0x1");
    QTest::newRow("named twice, once without value") << QVariant("boost") << QVariant();
}

void TestRegSheetDialog::import_checksEveryRowFirst()
{
    QFETCH(QVariant, name);
    QFETCH(QVariant, value);
    m_sim.setRegister(Ldd, 0x0408);
    // Valid rows surround the bad one, and nothing may be written, not even row 2, which comes
    // before it.
    const QString path = workbook({{2, 1, "boost"}, {2, 2, "0x1"},
                                   {3, 1, name}, {3, 2, value},
                                   {4, 1, "laser_diode_driver"}, {4, 2, "0x2"}});
    QVERIFY(!path.isEmpty());
    KaePromptScript prompts;
    prompts.accept(path);
    KaeRegisterConfDlg dlg;
    click(dlg, "btnRgImport");
    QVERIFY(writeFrames(m_sim).isEmpty());
    QCOMPARE(m_sim.registerValue(Ldd), quint16(0x0408));
    // Two prompts: the file picker, then the error list, which names row 3 only.
    QCOMPARE(prompts.requests.size(), 2);
    QVERIFY2(prompts.texts().at(1).contains(QStringLiteral("第3行：")), qPrintable(prompts.texts().at(1)));
    QVERIFY(!prompts.texts().at(1).contains(QStringLiteral("第2行：")));
}

void TestRegSheetDialog::import_valuesAsTheSheetGivesThem()
{
    m_sim.setRegister(Ldd, 0x0408);
    // boost's value must survive its row without a value.
    m_sim.setRegister(0x7A, 0xECC0);   // boost
    const QString path = workbook({{2, 1, "laser_diode_driver"}, {2, 2, 1234.0},            // digits read as hex
                                   {3, 1, "boost"},                                       // no value: skipped
                                   {4, 1, "laser_cnts_perfrm"}, {4, 2, " 0X80000001 "},    // undeclared bit 31
                                   {6, 1, "mcr"}, {6, 2, "0x3"}});                        // after the gap: not read
    KaePromptScript prompts;
    prompts.accept(path);
    KaeRegisterConfDlg dlg;
    const QStringList lines = click(dlg, "btnRgImport");
    // Only laser_diode_driver and laser_cnts_perfrm are written; mcr, after the empty row 5, is
    // never reached.
    QCOMPARE(writeFrames(m_sim).size(), 2);
    QCOMPARE(m_sim.registerValue(Ldd), quint16(0x1234));
    QCOMPARE(m_sim.registerValue(0x7A), quint16(0xECC0));
    // Trimmed and with a capital X, 0X80000001 is accepted, and bit 31, outside the 18-bit field,
    // is dropped, so 0x1 is written.
    QCOMPARE(m_sim.registerValue32(CountPerFrame), quint32(0x1));
    QCOMPARE(lines.last(), QStringLiteral("import 2 registers, 0 failed, 1 rows without value skipped"));
    // A clean import shows no prompt besides the file picker.
    QCOMPARE(prompts.requests.size(), 1);
}

void TestRegSheetDialog::import_reportsWhatTheModuleGot_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<quint32>("module");      // what the module holds first
    QTest::addColumn<QVariant>("cell");       // invalid: the row an export of the module wrote
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("line");
    QTest::addColumn<quint32>("received");    // what the module holds after the import
    // Exported 0xb2a1 is written as 0x0001, and the other bits, 0xb2a1 with bit 0 cleared =
    // 0xb2a0, are reported as written as 0.
    QTest::newRow("exported, bits outside the field")
        << "laser_rand_period" << 0xb2a1u << QVariant() << false
        << "import register laser_rand_period success, val : 0x000000000000b2a1, "
           "written : 0x0000000000000001, bits 0x000000000000b2a0 outside the fields written as 0"
        << 0x0001u;
    // 5678.0 is read as hex 0x5678, none of whose bits lies in a field, so 0 is written.
    QTest::newRow("hand-made number")
        << "spad_comb_mode" << 0xd4c3u << QVariant(5678.0) << false
        << "import register spad_comb_mode success, val : 5678, "
           "written : 0x0000000000000000, bits 0x0000000000005678 outside the fields written as 0"
        << 0x0000u;
    // 0x800186a0 loses bit 31, so 0x186a0 is written.
    QTest::newRow("two words, bit 31")
        << "laser_cnts_perfrm" << 0u << QVariant("0x800186a0") << false
        << "import register laser_cnts_perfrm success, val : 0x800186a0, "
           "written : 0x00000000000186a0, bits 0x0000000080000000 outside the fields written as 0"
        << 0x186a0u;
    // All bits fit, so the line has no outside-bits clause; val echoes the cell text as given.
    QTest::newRow("within the fields")
        << "laser_diode_driver" << 0x0408u << QVariant("3f3f") << false
        << "import register laser_diode_driver success, val : 3f3f, written : 0x0000000000003f3f"
        << 0x3f3fu;
    // A refused write reports only the value from the sheet and leaves 0x0408 in place.
    QTest::newRow("refused write")
        << "laser_diode_driver" << 0x0408u << QVariant("0xffff") << true
        << "import register laser_diode_driver failed, val : 0xffff"
        << 0x0408u;
}

// The line for a register says what the module got, and which bits of the sheet it did not.
void TestRegSheetDialog::import_reportsWhatTheModuleGot()
{
    QFETCH(QString, key);
    QFETCH(quint32, module);
    QFETCH(QVariant, cell);
    QFETCH(bool, refused);
    QFETCH(QString, line);
    QFETCH(quint32, received);
    const RegisterBase *reg = KaeRegisterFactory::Instance(REG_RKX8154)->getRegister(key);
    QVERIFY(reg);
    const auto moduleValue = [&] {
        // Reads the register at its width, to compare with received after the import.
        return reg->m_width == 2 ? m_sim.registerValue32(reg->m_address) : m_sim.registerValue(reg->m_address);
    };
    if (reg->m_width == 2)
        m_sim.setRegister32(reg->m_address, module);
    else
        m_sim.setRegister(reg->m_address, quint16(module));

    KaeRegisterConfDlg dlg;
    QString path;
    // With a cell, a one-row sheet is built; without one, the dialog's own export of the module is
    // imported, and that export holds every register.
    if (cell.isValid()) {
        path = workbook({{2, 1, key}, {2, 2, cell}});
    } else {
        click(dlg, "btnRgExport");
        path = QDir::current().absoluteFilePath(exportFiles().value(0));
    }
    QVERIFY(QFile::exists(path));
    m_sim.clearReceivedFrames();
    // The status is set after any export, so only the import's writes are refused.
    m_sim.setReplyStatus(KaeCode::WriteRegister, refused ? 1 : 0);
    KaePromptScript prompts;
    prompts.accept(path);
    const QStringList lines = click(dlg, "btnRgImport");

    // The trailing space keeps longer register names sharing the prefix out of the filter, and
    // exactly one line must remain.
    QCOMPARE(lines.filter(QStringLiteral("import register %1 ").arg(key)), QStringList(line));
    QCOMPARE(moduleValue(), received);
    if (!refused) {
        QList<QByteArray> frames = writeFrames(m_sim);
        // Byte 7 of a write frame is compared with the register address to keep only this
        // register's write, since the export path writes every register.
        const auto other = [&](const QByteArray &frame) { return quint8(frame.at(7)) != reg->m_address; };
        frames.erase(std::remove_if(frames.begin(), frames.end(), other), frames.end());
        QCOMPARE(frames.size(), 1);
        QCOMPARE(writtenValue(frames.at(0)), received);
    }
}

void TestRegSheetDialog::import_badRowsListedUpToALimit_data()
{
    // Sheets of up to the register count plus ImportRowMargin rows are checked row by row.
    const int limit = KaeRegisterFactory::Instance(REG_RKX8154)->getRegisterNames().size()
        + KaeRegisterConfDlg::ImportRowMargin;
    QTest::addColumn<int>("badRows");
    // 20 bad rows are all listed; from 21 on, the extra rows are counted in one line.
    QTest::newRow("all listed") << 20;
    QTest::newRow("one more") << 21;
    QTest::newRow("as many rows as allowed") << limit;
}

// The message box and the text browser name the first bad rows and count the rest.
void TestRegSheetDialog::import_badRowsListedUpToALimit()
{
    QFETCH(int, badRows);
    QList<Cell> cells;
    // Each row from 2 on names an unknown register.
    for (int r = 2; r < 2 + badRows; ++r)
        cells << Cell{r, 1, QStringLiteral("no_such_register_%1").arg(r)} << Cell{r, 2, QStringLiteral("0x1")};
    KaePromptScript prompts;
    prompts.accept(workbook(cells));
    KaeRegisterConfDlg dlg;
    const QStringList lines = click(dlg, "btnRgImport");
    QVERIFY(writeFrames(m_sim).isEmpty());

    const int listed = qMin(badRows, 20);
    QStringList expected;
    for (int r = 2; r < 2 + listed; ++r)
        expected << QStringLiteral("第%1行：no_such_register_%1 不是当前芯片的寄存器").arg(r);
    if (badRows > listed)
        expected << QStringLiteral("另有%1行有误").arg(badRows - listed);
    QCOMPARE(prompts.requests.size(), 2);
    // The error prompt starts with a fixed heading line, followed by the listed rows and any count
    // line.
    QCOMPARE(prompts.texts().at(1), QStringLiteral("导入文件有误，未写入任何寄存器：\n") + expected.join(QLatin1Char('\n')));
    // The text browser carries the same lines, each after the import check: prefix.
    QStringList checks = lines.filter(QStringLiteral("import check: "));
    checks.replaceInStrings(QStringLiteral("import check: "), QString());
    QCOMPARE(checks, expected);
}

// A sheet far longer than any register map is refused before its rows are looked at.
void TestRegSheetDialog::import_oversizedSheetRefusedAtOnce()
{
    const int limit = KaeRegisterFactory::Instance(REG_RKX8154)->getRegisterNames().size()
        + KaeRegisterConfDlg::ImportRowMargin;
    QList<Cell> cells;
    // limit + 1 rows, one more than import_badRowsListedUpToALimit allows, and all of them valid.
    for (int r = 2; r < 2 + limit + 1; ++r)
        cells << Cell{r, 1, QStringLiteral("laser_diode_driver")} << Cell{r, 2, QStringLiteral("0x1")};
    KaePromptScript prompts;
    prompts.accept(workbook(cells));
    KaeRegisterConfDlg dlg;
    const QStringList lines = click(dlg, "btnRgImport");
    QVERIFY(writeFrames(m_sim).isEmpty());
    // A single refusal line replaces the per-row list in both the prompt and the browser.
    const QString refusal = QStringLiteral("导入文件有误：超过%1行，未写入任何寄存器").arg(limit);
    QCOMPARE(prompts.texts().value(1), refusal);
    QCOMPARE(lines.filter(QStringLiteral("import check: ")), QStringList(QStringLiteral("import check: ") + refusal));
}


// 24 rows into a module that answers no write: the import goes on past the first write without an
// answer and stops at the second, saying which registers it did not write.
void TestRegSheetDialog::import_moduleAnsweringNoWrite_stopsAtTheSecond()
{
    const QStringList keys = KaeRegisterFactory::Instance(REG_RKX8154)->getRegisterNames().mid(0, 24);
    // The map must hold at least 24 registers for the counts below.
    QCOMPARE(keys.size(), 24);
    QList<Cell> cells;
    for (int i = 0; i < keys.size(); ++i)
        cells << Cell{2 + i, 1, keys.at(i)} << Cell{2 + i, 2, QStringLiteral("0x0")};
    const QString path = workbook(cells);
    QVERIFY(!path.isEmpty());
    KaeRegisterConfDlg dlg;
    m_sim.clearReceivedFrames();
    // Only write replies are dropped, after the workbook has been built and the dialog opened.
    m_sim.setDropReplies(KaeCode::WriteRegister, true);
    KaePromptScript prompts;
    prompts.accept(path);
    const QStringList lines = click(dlg, "btnRgImport");

    const QList<QByteArray> writes = writeFrames(m_sim);
    QCOMPARE(writes.size(), 2);
    KaeRegisterFactory *chip = KaeRegisterFactory::Instance(REG_RKX8154);
    // Writes go in sheet order, and byte 7 of each frame holds the register's address.
    QCOMPARE(quint8(writes.at(0).at(7)), quint8(chip->getRegister(keys.at(0))->m_address));
    QCOMPARE(quint8(writes.at(1).at(7)), quint8(chip->getRegister(keys.at(1))->m_address));
    QCOMPARE(lines.filter(QStringLiteral(" failed, val : 0x0")),
             QStringList({QStringLiteral("import register %1 failed, val : 0x0").arg(keys.at(0)),
                          QStringLiteral("import register %1 failed, val : 0x0").arg(keys.at(1))}));
    // The stop line lists the 22 registers after the first two, comma-separated.
    QCOMPARE(lines.filter(QStringLiteral("import stopped")),
             QStringList(QStringLiteral("import stopped, 22 registers not written: %1; 模组2次未应答，其余请求未发送！")
                             .arg(keys.mid(2).join(QLatin1Char(',')))));
    // The summary counts all 24 rows: 2 failed and 22 not written.
    QCOMPARE(lines.last(), QStringLiteral("import 24 registers, 2 failed, 22 not written, 0 rows without value skipped"));
}

QTEST_MAIN(TestRegSheetDialog)
#include "tst_regsheet_dialog.moc"
