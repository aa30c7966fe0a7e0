// Export of every register to a workbook, and import of one.
#include "KaeRegisterConfDlg.h"
#include "ui_KaeRegisterConfDlg.h"

#include "KaeBll.h"
#include "KaePrompt.h"
#include "KaeRegisterAccess.h"
#include "KaeRegisterFactory.h"
#include "KaeRequestBatch.h"
#include "KaeTimeText.h"
#include "KaeXlsxReader.h"
#include "KaeXlsxWriter.h"
#include "RegisterBase.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QVector>

#include <cmath>

namespace {

// A name no earlier export of this second has taken.
QString exportFileName()
{
    // The stamp has one-second resolution, so two exports in the same second would collide; the
    // loop then tries "<stamp>_registers_2.xlsx", "_3" and so on until no file of that name
    // exists. A relative name like this resolves against the process's current directory.
    const QString stamp = KaeTimeText::now("yyyyMMdd_hhmmss");
    QString name = stamp + QStringLiteral("_registers.xlsx");
    for (int n = 2; QFile::exists(name); ++n)
        name = stamp + QStringLiteral("_registers_%1.xlsx").arg(n);
    return name;
}

// The text whose digits are taken as hex: a number cell gives its decimal digits (1234 -> 0x1234).
std::optional<QString> valueText(const QVariant &cell)
{
    // Only string cells and whole non-negative numbers below 1e15 give text; 1e15 keeps the qint64
    // cast exact and QString::number free of exponents. A cell holding 12.5, -1 or a boolean gives
    // nullopt, which the import reports as a bad value.
    if (cell.type() == QVariant::String)
        return cell.toString();
    if (cell.type() == QVariant::Double) {
        const double number = cell.toDouble();
        if (number >= 0 && number < 1e15 && std::floor(number) == number)
            return QString::number(qint64(number));
    }
    return std::nullopt;
}

// A value as the export writes it: 0x and 16 hex digits.
QString sheetHex(quint32 value)
{
    // The value is padded to 16 hex digits although it has only 32 bits, so the top eight digits
    // are always zero: 0xABCD is written as "0x000000000000abcd".
    return QStringLiteral("0x%1").arg(quint64(value), 16, 16, QLatin1Char('0'));
}

bool isEmptyCell(const QVariant &cell)
{
    // A number cell, even 0, is not empty; a string of only spaces is.
    return !cell.isValid() || (cell.type() == QVariant::String && cell.toString().trimmed().isEmpty());
}

// Bad rows an import names one by one; the others are counted.
constexpr int ListedBadRows = 20;

QStringList chipKeys(int deviceType)
{
    // A device type outside the enum range gives no keys instead of an out-of-range RegisterType
    // cast. An export then writes only the header row.
    if (deviceType < REG_RKX8162 || deviceType >= REG_NONE)
        return {};
    return KaeRegisterFactory::Instance(RegisterType(deviceType))->getRegisterNames();
}

// Rows from row 2 down to the first without a name, counting no further than limit + 1.
int importRowCount(const KaeXlsxReader &reader, int limit)
{
    // Because the count stops at limit + 1, a huge sheet costs at most limit + 1 reads, and the
    // caller can still tell it is too long by comparing with > limit.
    int count = 0;
    while (count <= limit && !isEmptyCell(reader.read(2 + count, 1)))
        ++count;
    return count;
}

// A row that passed every check and waits for the write phase; text is the value as it appeared in
// the sheet, kept for the log.
struct ImportRow {
    RegisterBase *reg;
    QString name;
    quint32 value;
    QString text;
};

} // namespace

void KaeRegisterConfDlg::on_btnRgExport_clicked()
{
    const QStringList keys = chipKeys(m_deviceType);
    qInfo() << "product: " << m_deviceType;
    if (!requireConnected())
        return;

    const QString path = exportFileName();
    // Nothing reaches disk until save(), so an early return leaves no file behind.
    KaeXlsxWriter writer(path);
    writer.write(1, 1, QStringLiteral("RegisterName"));
    writer.write(1, 2, QStringLiteral("value"));
    // Keys that lookup cannot resolve are dropped here without a log line and are not counted as
    // failed.
    QVector<QPair<QString, RegisterBase *>> registers;
    for (const QString &key : keys) {
        if (RegisterBase *reg = lookup(key))
            registers.append({key, reg});
    }
    // row is the next free sheet row, so row - 2 is always the number of registers written to the
    // sheet.
    int row = 2;
    int failed = 0;
    // The batch is asked after each register whether to stop; once it says so, the rest go unread,
    // and the sheet is still saved with what was read.
    KaeRequestBatch batch;
    for (const auto &[key, reg] : qAsConst(registers)) {
        const std::optional<quint32> value = KaeRegisterAccess::read(reg);
        if (value) {
            const QString text = sheetHex(*value);
            writer.write(row, 1, key);
            writer.write(row, 2, text);
            appendLine(QStringLiteral("export register %1 success, val : %2").arg(key, text));
            ++row;
        } else {
            // Left out of the sheet: an importer must not take an empty cell for a value.
            appendLine(QStringLiteral("export register %1 failed, 读取失败").arg(key));
            ++failed;
        }
        if (batch.stopped()) {
            // Left out counts both failed reads and unread registers. For example, with 300
            // registers, 98 exported and 2 failed before the stop, the line reports 300 - 98 = 202
            // of 300.
            appendLine(QStringLiteral("export stopped, %1 of %2 registers left out: %3")
                           .arg(registers.size() - (row - 2))
                           .arg(registers.size())
                           .arg(batch.stopText()));
            break;
        }
    }
    // On a failed save both the log and a prompt report the writer's error, and no summary line
    // follows.
    if (!writer.save()) {
        appendLine(QStringLiteral("export save %1 failed: %2").arg(path, writer.errorString()));
        KaePrompt::message(this, QStringLiteral("导出失败：%1").arg(writer.errorString()));
        return;
    }
    appendLine(QStringLiteral("export %1 registers to %2, %3 failed").arg(row - 2).arg(path).arg(failed));
}

void KaeRegisterConfDlg::on_btnRgImport_clicked()
{
    const QString path = KaePrompt::getOpenFileName(this, tr("请选择寄存器配置xlsx文件"), QString(),
                                                     tr("xlsx File(*.xlsx)"));
    // An empty path means the file dialog was cancelled.
    if (path.isEmpty())
        return;
    if (!requireConnected())
        return;

    KaeXlsxReader reader;
    if (!reader.open(path)) {
        appendLine(QStringLiteral("import open %1 failed: %2").arg(path, reader.errorString()));
        KaePrompt::message(this, QStringLiteral("导入失败：%1").arg(reader.errorString()));
        return;
    }

    // A register map has a few hundred registers: a far longer sheet is not looked into.
    const int limit = chipKeys(m_deviceType).size() + ImportRowMargin;
    // The length check runs before any row is parsed, so an oversized sheet costs no lookups.
    if (importRowCount(reader, limit) > limit) {
        const QString refusal = QStringLiteral("导入文件有误：超过%1行，未写入任何寄存器").arg(limit);
        appendLine(QStringLiteral("import check: ") + refusal);
        KaePrompt::message(this, refusal);
        return;
    }

    // Every row is checked before the first write: a file with one bad row writes nothing.
    QVector<ImportRow> rows;
    QHash<RegisterBase *, int> firstRow;
    QStringList errors;
    int unlisted = 0;
    // The first ListedBadRows errors are kept word for word; later ones only raise unlisted, which
    // keeps the prompt short.
    const auto reject = [&](const QString &error) {
        if (errors.size() < ListedBadRows)
            errors << error;
        else
            ++unlisted;
    };
    int skipped = 0;
    // Rows are read until the first empty name cell; the length check above bounds this loop to at
    // most limit rows.
    for (int r = 2; !isEmptyCell(reader.read(r, 1)); ++r) {
        const QVariant nameCell = reader.read(r, 1);
        // A numeric name cell is turned into text with QString::number's default six significant
        // digits, so 1234 becomes "1234".
        const QString name = nameCell.type() == QVariant::Double ? QString::number(nameCell.toDouble())
                                                                 : nameCell.toString();
        const QVariant valueCell = reader.read(r, 2);
        RegisterBase *reg = lookup(name);
        if (!reg) {
            reject(QStringLiteral("第%1行：%2 不是当前芯片的寄存器").arg(r).arg(name));
            continue;
        }
        // Duplicates are keyed by the register object lookup returns. The error names the row that
        // first claimed it.
        const auto first = firstRow.constFind(reg);
        if (first != firstRow.constEnd()) {
            reject(QStringLiteral("第%1行：%2 与第%3行重复").arg(r).arg(name).arg(*first));
            continue;
        }
        // The register is claimed before its value is checked, so a row with an empty value still
        // makes a later row for the same register a duplicate.
        firstRow.insert(reg, r);
        // A row with a name but no value is skipped and counted, not rejected.
        if (isEmptyCell(valueCell)) {
            ++skipped;
            continue;
        }
        const std::optional<QString> text = valueText(valueCell);
        // A width of 2 or more allows 32 bits, otherwise 16; the error message states the same
        // bound as m_width * 16.
        const quint32 max = reg->m_width >= 2 ? 0xFFFFFFFFu : 0xFFFFu;
        // A cell type that valueText refuses gives no text, and falls into the same bad-value
        // error as an unparsable string.
        const std::optional<quint32> value = text ? KaeRegisterAccess::parseHex(*text, max) : std::nullopt;
        if (!value) {
            reject(QStringLiteral("第%1行：%2 的值 %3 不是%4位以内的16进制数")
                       .arg(r)
                       .arg(name, valueCell.toString())
                       .arg(reg->m_width * 16));
            continue;
        }
        rows.append({reg, name, *value, *text});
    }
    if (unlisted > 0)
        errors << QStringLiteral("另有%1行有误").arg(unlisted);
    // Any collected error ends the import here, before the first write.
    if (!errors.isEmpty()) {
        for (const QString &error : qAsConst(errors))
            appendLine(QStringLiteral("import check: ") + error);
        KaePrompt::message(this, QStringLiteral("导入文件有误，未写入任何寄存器：\n") + errors.join(QLatin1Char('\n')));
        return;
    }

    int failed = 0;
    int notWritten = 0;
    KaeRequestBatch batch;
    // Registers are written in sheet order; a failed write is counted and the loop moves on to the
    // next row.
    for (int i = 0; i < rows.size(); ++i) {
        // Before each write the batch is asked whether to stop; if so, every row from i on is
        // named as not written.
        if (batch.stopped()) {
            QStringList names;
            for (int j = i; j < rows.size(); ++j)
                names << rows.at(j).name;
            notWritten = names.size();
            appendLine(QStringLiteral("import stopped, %1 registers not written: %2; %3")
                           .arg(notWritten)
                           .arg(names.join(QLatin1Char(',')), batch.stopText()));
            break;
        }
        const ImportRow &row = rows.at(i);
        quint32 sent = 0;
        // sent receives what writeValue sent to the module, which the log line compares with the
        // sheet's value.
        if (!KaeRegisterAccess::writeValue(row.reg, row.value, &sent)) {
            ++failed;
            appendLine(QStringLiteral("import register %1 failed, val : %2").arg(row.name, row.text));
            continue;
        }
        // The register is written by its fields: say what the module got, the sheet's other bits as 0.
        QString line = QStringLiteral("import register %1 success, val : %2, written : %3")
                           .arg(row.name, row.text, sheetHex(sent));
        // dropped holds the sheet bits that were not sent. For example, a value of 0xFF with 0x0F
        // sent gives 0xF0.
        if (const quint32 dropped = row.value & ~sent)
            line += QStringLiteral(", bits %1 outside the fields written as 0").arg(sheetHex(dropped));
        appendLine(line);
    }
    // rows.size() counts every checked row, including those cut off by a stop; notWritten tells
    // them apart.
    QString summary = QStringLiteral("import %1 registers, %2 failed").arg(rows.size()).arg(failed);
    if (notWritten > 0)
        summary += QStringLiteral(", %1 not written").arg(notWritten);
    appendLine(summary + QStringLiteral(", %1 rows without value skipped").arg(skipped));
}
