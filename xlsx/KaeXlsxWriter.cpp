/*
 * Writes a one-sheet .xlsx while rows are still being produced, holding only the current row in
 * memory. write and writeNumbers collect the cells of a row; moving to a higher row turns the
 * previous one into sheet XML, which pump deflates into a temporary file beside the target while
 * folding it into a running CRC and byte count. save ends that stream and builds the zip through a
 * QSaveFile: the fixed parts from KaeXlsxParts, then the sheet entry as raw deflate data, a
 * freshly compressed head carrying the final dimension followed by the temporary file's bytes.
 * Rows must arrive in rising order, and the first disk or compressor failure marks the writer
 * failed and drops the temporary file.
 */
#include "KaeXlsxWriter.h"

#include "KaeXlsxParts.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int CompressionLevel = 1;     // level 1 compresses histogram rows ~6:1 at a fraction of level 6's time
constexpr size_t XmlChunk = 64 * 1024;  // XML text collected before it goes to the compressor
// Size of the deflate output buffer and of the buffer used to copy the temporary part into the
// zip.
constexpr size_t PartChunk = 256 * 1024;
constexpr int SheetNameMax = 31;

enum class Kind : quint8 { Number, Text, Bool };

// A cell of the row being collected; its row is Private::currentRow, so only the column is stored.
struct Cell
{
    int column;
    Kind kind;
    double number;  // the value, the boolean as 0/1, or the index of the text
};

// Sheet names Excel accepts: 1..31 characters, none of []:*?/\, no apostrophe at either end.
QString safeSheetName(const QString &name)
{
    QString out;
    for (const QChar ch : name) {
        if (ch.unicode() < 0x20 || QStringLiteral("[]:*?/\\").contains(ch))
            out += QLatin1Char('_');
        else
            out += ch;
    }
    // Leading apostrophes go before the cut to 31 characters and trailing ones after it, so the
    // cut cannot leave one at the end. Example: "'Q1'" becomes "Q1", and "''" ends empty and
    // becomes "Sheet1".
    while (out.startsWith(QLatin1Char('\'')))
        out.remove(0, 1);
    out.truncate(SheetNameMax);
    while (out.endsWith(QLatin1Char('\'')))
        out.chop(1);
    return out.isEmpty() ? QStringLiteral("Sheet1") : out;
}

} // namespace

struct KaeXlsxWriter::Private
{
    QString path;
    QString sheetName;
    QString error;
    QTemporaryFile part;  // the compressed sheet data, removed with the writer
    // The raw deflate stream for the sheet body; zsReady says it was started and deflateEnd is
    // owed.
    z_stream zs{};
    bool zsReady = false;
    bool failed = false;  // the temporary part could not be written: the workbook is lost
    bool finished = false;  // the sheet data is complete; no more cells
    bool saved = false;
    // Sheet XML not yet compressed; pump empties it.
    std::string xml;
    std::vector<char> zbuf;
    // CRC and length of all XML passed to deflate; the zip entry needs them because the body is
    // stored already compressed.
    quint32 crc = 0;
    qint64 xmlBytes = 0;

    // 0 until the first cell is accepted.
    int currentRow = 0;
    std::vector<Cell> cells;
    // Texts of the current row, indexed by Cell::number of its text cells.
    QVector<QString> texts;
    // False once a cell arrived at or left of the previous one, which makes flushRow sort and
    // deduplicate.
    bool inOrder = true;
    int firstRow = 0;  // first and last rows that hold cells
    int endRow = 0;
    // 0 means no cell written yet.
    int minColumn = 0;
    int maxColumn = 0;
    bool cutNoticed = false;
    // The current row number as decimal text, reused in every cell reference of the row.
    char rowText[16] = {};
    int rowTextLength = 0;

    ~Private()
    {
        if (zsReady)
            deflateEnd(&zs);
    }

    // Records only the first failure; later calls return false without replacing the reason or
    // logging again.
    bool fail(const QString &why)
    {
        if (!failed) {
            failed = true;
            error = why;
            qWarning() << "xlsx:" << path << why;
            // The workbook is lost; its rows must not keep holding the disk.
            if (part.isOpen()) {
                part.close();
                part.remove();
            }
        }
        return false;
    }

    // A short write leaves no reason behind; writing the rest again meets the system's error
    // (no space left, quota, I/O error).
    bool writePart(const char *data, qint64 size)
    {
        // Two writes in a row that make no progress count as failure; any progress resets the
        // count.
        int refused = 0;
        while (size > 0) {
            const qint64 n = part.write(data, size);
            if (n > 0) {
                data += n;
                size -= n;
                refused = 0;
            } else if (++refused == 2) {
                return failPart();
            }
        }
        return true;
    }

    // Tries the flush twice, as writePart does, then fails with the file's error.
    bool flushPart() { return part.flush() || part.flush() || failPart(); }

    bool failPart() { return fail(QStringLiteral("cannot write the temporary part: %1").arg(part.errorString())); }

    // Feeds all of xml to deflate and writes each filled output buffer to the part, looping while
    // deflate fills the buffer completely or, for Z_FINISH, until it reports the stream end.
    // Z_NO_FLUSH lets deflate hold output back; Z_SYNC_FLUSH pushes out all of it.
    bool pump(int flush)
    {
        zs.next_in = reinterpret_cast<Bytef *>(xml.data());
        zs.avail_in = static_cast<uInt>(xml.size());
        // The CRC and byte count cover the uncompressed XML, which is what the zip entry records.
        crc = crc32(crc, zs.next_in, zs.avail_in);
        xmlBytes += xml.size();
        int rc;
        do {
            zs.next_out = reinterpret_cast<Bytef *>(zbuf.data());
            zs.avail_out = static_cast<uInt>(zbuf.size());
            rc = deflate(&zs, flush);
            if (rc == Z_STREAM_ERROR)
                return fail(QStringLiteral("compression failed"));
            const qint64 n = qint64(zbuf.size()) - zs.avail_out;
            if (n > 0 && !writePart(zbuf.data(), n))
                return false;
        } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        xml.clear();
        return true;
    }

    void appendText(const QString &text);
    void appendNumber(double v);
    void appendCellStart(int column, const char *type);
    bool flushRow();
    bool accept(int row, int column, int count);
    void noteCut(int row);
    bool finish();
    QByteArray sheetHead() const;
    bool writeZip(QIODevice &out);
};

// Integral values within ±1e15 go through the integer overload, so 3.0 is written "3"; 0.1 or 1e20
// take the double path.
void KaeXlsxWriter::Private::appendNumber(double v)
{
    char buf[32];
    std::to_chars_result r;
    // integers (histogram counts) take the cheaper path; -0 keeps its sign through to_chars
    if (v >= -1e15 && v <= 1e15 && v == double(qint64(v)) && !(v == 0 && std::signbit(v)))
        r = std::to_chars(buf, buf + sizeof buf, qint64(v));
    else
        r = std::to_chars(buf, buf + sizeof buf, v);  // shortest text that reads back as v
    xml.append(buf, r.ptr);
}

// UTF-8, XML-escaped, without the characters XML 1.0 cannot carry.
void KaeXlsxWriter::Private::appendText(const QString &text)
{
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        uint c = text.at(i).unicode();
        // A high surrogate followed by a low one becomes one code point; an unpaired half of
        // either kind is dropped.
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < n && text.at(i + 1).isLowSurrogate()) {
                c = QChar::surrogateToUcs4(ushort(c), text.at(i + 1).unicode());
                ++i;
            } else {
                continue;
            }
        } else if (QChar::isLowSurrogate(c)) {
            continue;
        }
        if (c < 0x80) {
            switch (c) {
            case '&': xml += "&amp;"; continue;
            case '<': xml += "&lt;"; continue;
            case '>': xml += "&gt;"; continue;
            case '\r': xml += "&#13;"; continue;  // a bare CR would be read back as LF
            case '\t':
            case '\n': xml += char(c); continue;
            // Other ASCII controls are dropped, as XML 1.0 cannot carry them.
            default:
                if (c >= 0x20)
                    xml += char(c);
                continue;
            }
        }
        if (c == 0xFFFE || c == 0xFFFF)
            continue;
        // UTF-8 by hand: two, three or four bytes by range, with the final continuation byte
        // written below for all three. Example: U+00E9 gives C3 A9.
        if (c < 0x800) {
            xml += char(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            xml += char(0xE0 | (c >> 12));
            xml += char(0x80 | ((c >> 6) & 0x3F));
        } else {
            xml += char(0xF0 | (c >> 18));
            xml += char(0x80 | ((c >> 12) & 0x3F));
            xml += char(0x80 | ((c >> 6) & 0x3F));
        }
        xml += char(0x80 | (c & 0x3F));
    }
}

// Writes a cell's opening up to its '>': the reference joins the column letters with rowText,
// which flushRow must have set for the row, and type closes the r attribute's quote and may add a
// t attribute.
void KaeXlsxWriter::Private::appendCellStart(int column, const char *type)
{
    xml += "<c r=\"";
    xml += KaeXlsxParts::columnName(column);
    xml.append(rowText, rowTextLength);
    xml += type;
    xml += '>';
}

// Turns the cells collected for currentRow into one row element and clears them for the next row;
// it returns false only once the writer has failed. Out-of-order cells are stable-sorted and
// duplicates collapsed first. Once xml reaches XmlChunk it is compressed, so memory stays near
// that size.
bool KaeXlsxWriter::Private::flushRow()
{
    // Nothing collected yet writes no row element; the result still reports an earlier failure.
    if (currentRow == 0 || cells.empty())
        return !failed;
    if (!inOrder) {
        std::stable_sort(cells.begin(), cells.end(),
                         [](const Cell &a, const Cell &b) { return a.column < b.column; });
        // a cell written twice keeps its last value
        std::vector<Cell> unique;
        unique.reserve(cells.size());
        for (const Cell &c : cells) {
            if (!unique.empty() && unique.back().column == c.column)
                unique.back() = c;
            else
                unique.push_back(c);
        }
        cells.swap(unique);
    }
    // Set before any appendCellStart of this row, which reuses it.
    rowTextLength = int(std::to_chars(rowText, rowText + sizeof rowText, currentRow).ptr - rowText);
    xml += "<row r=\"";
    xml.append(rowText, rowTextLength);
    xml += "\">";
    for (const Cell &c : cells) {
        if (c.kind == Kind::Number) {
            appendCellStart(c.column, "\"");
            xml += "<v>";
            appendNumber(c.number);
            xml += "</v></c>";
        } else if (c.kind == Kind::Bool) {
            appendCellStart(c.column, "\" t=\"b\"");
            xml += c.number != 0 ? "<v>1</v></c>" : "<v>0</v></c>";
        } else {
            const QString &text = texts.at(int(c.number));
            appendCellStart(c.column, "\" t=\"inlineStr\"");
            // Leading or trailing whitespace is marked xml:space="preserve" so a reader keeps it.
            const bool keepSpace = !text.isEmpty() && (text.front().isSpace() || text.back().isSpace());
            xml += keepSpace ? "<is><t xml:space=\"preserve\">" : "<is><t>";
            appendText(text);
            xml += "</t></is></c>";
        }
        // minColumn starts at 0, meaning none, so the first cell sets it.
        minColumn = minColumn == 0 ? c.column : std::min(minColumn, c.column);
        maxColumn = std::max(maxColumn, c.column);
    }
    xml += "</row>";
    if (firstRow == 0)
        firstRow = currentRow;
    endRow = currentRow;
    cells.clear();
    texts.clear();
    inOrder = true;
    if (xml.size() >= XmlChunk)
        return pump(Z_NO_FLUSH);
    return true;
}

// Writes the last row and the sheet's end tag, ends the deflate stream and flushes the part so
// writeZip can read it back whole; finished makes a repeat call return at once.
bool KaeXlsxWriter::Private::finish()
{
    if (finished)
        return true;
    if (!flushRow())
        return false;
    xml += KaeXlsxParts::sheetTail();
    if (!pump(Z_FINISH))
        return false;
    if (!flushPart())
        return false;
    finished = true;
    return true;
}

QByteArray KaeXlsxWriter::Private::sheetHead() const
{
    // A1 for an empty sheet, one reference for a single cell, else a range. Example: cells in rows
    // 3..10 and columns 2..5 give "B3:E10".
    QString range = QStringLiteral("A1");
    if (firstRow > 0) {
        range = QString::fromLatin1(KaeXlsxParts::columnName(minColumn)) + QString::number(firstRow);
        if (endRow != firstRow || maxColumn != minColumn)
            range += QLatin1Char(':') + QString::fromLatin1(KaeXlsxParts::columnName(maxColumn))
                     + QString::number(endRow);
    }
    return KaeXlsxParts::sheetHead(range);
}

// The zip: the small parts, then the sheet, whose body is copied as already-compressed data
// behind a separately compressed head (a sync-flushed deflate stream may be continued by another).
bool KaeXlsxWriter::Private::writeZip(QIODevice &out)
{
    const QByteArray head = sheetHead();
    // compressBound plus slack gives one deflate call room for all output; the check below refuses
    // if any input was left.
    QByteArray headZ(int(compressBound(uLong(head.size()))) + 64, Qt::Uninitialized);
    z_stream hs{};
    // Raw deflate (negative window bits) at the body's level, so the two streams can share one
    // entry.
    if (deflateInit2(&hs, CompressionLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    hs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(head.constData()));
    hs.avail_in = uInt(head.size());
    hs.next_out = reinterpret_cast<Bytef *>(headZ.data());
    hs.avail_out = uInt(headZ.size());
    // Z_SYNC_FLUSH ends the head on a byte boundary without a final block, so the body's stream
    // continues it and only the body carries the end.
    const int rc = deflate(&hs, Z_SYNC_FLUSH);
    headZ.resize(headZ.size() - int(hs.avail_out));
    deflateEnd(&hs);
    if (rc != Z_OK || hs.avail_in != 0)
        return false;

    const quint32 headCrc = crc32(0, reinterpret_cast<const Bytef *>(head.constData()), uInt(head.size()));
    // crc32_combine joins the head's CRC with the body's, given the body's length, without reading
    // the body again.
    const quint32 sheetCrc = quint32(crc32_combine(headCrc, crc, xmlBytes));
    const qint64 sheetSize = head.size() + xmlBytes;

    QuaZip zip(&out);
    zip.setAutoClose(false);
    // zip64 only where the sizes need it: older readers choke on zip64 headers
    zip.setZip64Enabled(sheetSize >= 0xFFFF0000LL || part.size() >= 0xFFFF0000LL);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    // Adds one small part compressed by QuaZip itself; a short write or a zip error fails it.
    const auto addPart = [&zip](const char *name, const QByteArray &data) {
        QuaZipFile f(&zip);
        if (!f.open(QIODevice::WriteOnly, QuaZipNewInfo(QString::fromLatin1(name)), nullptr, 0, Z_DEFLATED,
                    CompressionLevel))
            return false;
        const bool ok = f.write(data) == data.size();
        f.close();
        return ok && f.getZipError() == ZIP_OK;
    };
    bool ok = addPart("[Content_Types].xml", KaeXlsxParts::contentTypes())
              && addPart("_rels/.rels", KaeXlsxParts::packageRels())
              && addPart("xl/workbook.xml", KaeXlsxParts::workbook(sheetName))
              && addPart("xl/_rels/workbook.xml.rels", KaeXlsxParts::workbookRels())
              && addPart("xl/styles.xml", KaeXlsxParts::styles());
    if (ok) {
        QuaZipNewInfo info(QStringLiteral("xl/worksheets/sheet1.xml"));
        info.uncompressedSize = ulong(sheetSize);
        QuaZipFile f(&zip);
        // Opened raw (last argument true): size and CRC are supplied up front and the bytes
        // written are stored as already compressed.
        ok = f.open(QIODevice::WriteOnly, info, nullptr, sheetCrc, Z_DEFLATED, CompressionLevel, true);
        ok = ok && f.write(headZ) == headZ.size() && part.seek(0);
        std::vector<char> buf(PartChunk);
        while (ok) {
            const qint64 n = part.read(buf.data(), qint64(buf.size()));
            // 0 is the end of the part, a negative count a read error.
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            ok = f.write(buf.data(), n) == n;
        }
        if (f.isOpen())
            f.close();
        ok = ok && f.getZipError() == ZIP_OK;
    }
    zip.close();
    return ok && zip.getZipError() == ZIP_OK;
}

// Creates the temporary part beside the target as a dot-named file after it and starts the raw
// deflate stream; any failure leaves the writer invalid with errorString set.
KaeXlsxWriter::KaeXlsxWriter(const QString &path, const QString &sheetName) : d(new Private)
{
    d->path = path;
    d->sheetName = safeSheetName(sheetName);
    const QFileInfo fi(path);
    d->part.setFileTemplate(fi.absolutePath() + QLatin1String("/.") + fi.fileName() + QLatin1String(".XXXXXX.part"));
    if (!d->part.open()) {
        d->fail(QStringLiteral("cannot create the temporary part in %1: %2")
                    .arg(QDir::toNativeSeparators(fi.absolutePath()), d->part.errorString()));
        return;
    }
    if (deflateInit2(&d->zs, CompressionLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        d->fail(QStringLiteral("cannot start the compressor"));
        return;
    }
    d->zsReady = true;
    d->crc = crc32(0, nullptr, 0);
    d->zbuf.resize(PartChunk);
    // Slack above XmlChunk, as a row can carry xml past the chunk before pump runs.
    d->xml.reserve(XmlChunk + 64 * 1024);
}

KaeXlsxWriter::~KaeXlsxWriter() = default;

bool KaeXlsxWriter::isValid() const
{
    return d->zsReady && !d->failed;
}

QString KaeXlsxWriter::errorString() const
{
    return d->error;
}

QString KaeXlsxWriter::fileName() const
{
    return d->path;
}

// Checks the row and column, moving on to a new row; false for a cell that cannot be taken.
bool KaeXlsxWriter::Private::accept(int row, int column, int count)
{
    Private &d = *this;
    if (d.failed)
        return false;
    if (d.finished) {
        qWarning() << "xlsx:" << d.path << "cell after the workbook was saved, row" << row;
        return false;
    }
    // Columns are checked only against 1 here; the callers handle those past MaxColumns so they
    // can note the cut.
    if (row < 1 || row > KaeXlsxWriter::MaxRows || column < 1 || count < 0) {
        qWarning() << "xlsx:" << d.path << "cell out of range, row" << row << "column" << column;
        return false;
    }
    // A flushed row is already compressed and cannot be reopened, so a lower row is refused; the
    // current row may still take cells in any column order.
    if (row < d.currentRow) {
        qWarning() << "xlsx:" << d.path << "row" << row << "comes after row" << d.currentRow << "and is refused";
        return false;
    }
    // Moving forward flushes the previous row; skipped rows produce no row element at all.
    if (row > d.currentRow) {
        if (!d.flushRow())
            return false;
        d.currentRow = row;
    }
    return true;
}

void KaeXlsxWriter::Private::noteCut(int row)
{
    Private &d = *this;
    if (!d.cutNoticed) {
        d.cutNoticed = true;
        qWarning() << "xlsx:" << d.path << "row" << row << "is cut at" << KaeXlsxWriter::MaxColumns
                   << "columns (further cut rows are not logged)";
    }
}

// Adds one cell to the current row. An invalid QVariant is accepted and leaves the cell empty;
// numeric types become numbers, NaN and infinities text from nonFiniteText, and every other type
// its toString() text.
bool KaeXlsxWriter::write(int row, int column, const QVariant &value)
{
    if (!d->accept(row, column, 1))
        return false;
    // The row may already have been advanced by accept; only this cell is dropped.
    if (column > MaxColumns) {
        d->noteCut(row);
        return false;
    }
    if (!value.isValid())
        return true;
    Cell cell{column, Kind::Number, 0};
    switch (int(value.type())) {
    case QMetaType::Bool:
        cell.kind = Kind::Bool;
        cell.number = value.toBool() ? 1 : 0;
        break;
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        cell.number = value.toDouble();
        if (!std::isfinite(cell.number)) {
            cell.kind = Kind::Text;
            d->texts.push_back(KaeXlsxParts::nonFiniteText(cell.number));
            cell.number = d->texts.size() - 1;
        }
        break;
    default:
        cell.kind = Kind::Text;
        d->texts.push_back(value.toString());
        cell.number = d->texts.size() - 1;
        break;
    }
    // Any cell at or left of the previous one makes flushRow sort the row.
    if (!d->cells.empty() && d->cells.back().column >= column)
        d->inOrder = false;
    d->cells.push_back(cell);
    return true;
}

// Adds count numbers starting at firstColumn. A run crossing MaxColumns is cut and the call
// returns false although the cells within range were kept. Example: firstColumn 16380 and count 10
// keep 5 cells, columns 16380 to 16384.
bool KaeXlsxWriter::writeNumbers(int row, const double *values, int count, int firstColumn)
{
    if (!d->accept(row, firstColumn, count))
        return false;
    // count 0 is accepted even with null values.
    if (count == 0)
        return true;
    if (!values)
        return false;
    bool whole = true;
    if (qint64(firstColumn) + count - 1 > MaxColumns) {
        d->noteCut(row);
        count = firstColumn > MaxColumns ? 0 : MaxColumns - firstColumn + 1;
        whole = false;
    }
    // Only the first column is compared, as the run itself rises by one column per value.
    if (count > 0 && !d->cells.empty() && d->cells.back().column >= firstColumn)
        d->inOrder = false;
    for (int i = 0; i < count; ++i) {
        const double v = values[i];
        if (std::isfinite(v)) {
            d->cells.push_back({firstColumn + i, Kind::Number, v});
        } else {
            d->texts.push_back(KaeXlsxParts::nonFiniteText(v));
            d->cells.push_back({firstColumn + i, Kind::Text, double(d->texts.size() - 1)});
        }
    }
    return whole;
}

// Compresses everything up to the last flushed row with a sync flush and flushes the file; the
// cells of the current row stay in memory.
bool KaeXlsxWriter::flush()
{
    if (d->failed || !d->zsReady)
        return false;
    if (d->finished)
        return true;
    return d->pump(Z_SYNC_FLUSH) && d->flushPart();
}

// Finishes the sheet stream, then writes the whole zip through QSaveFile, so the target is
// replaced only when commit succeeds. After finish no more cells are taken even if the zip could
// not be written, and save may be retried since finish then returns at once; after a success a
// repeat call does nothing.
bool KaeXlsxWriter::save()
{
    if (d->saved)
        return true;
    if (!d->zsReady || !d->finish())
        return false;
    QSaveFile out(d->path);
    if (!out.open(QIODevice::WriteOnly)) {
        d->error = QStringLiteral("cannot create %1: %2").arg(QDir::toNativeSeparators(d->path), out.errorString());
        qWarning() << "xlsx:" << d->error;
        return false;
    }
    if (!d->writeZip(out) || !out.commit()) {
        d->error = QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(d->path), out.errorString());
        qWarning() << "xlsx:" << d->error;
        return false;
    }
    d->saved = true;
    d->part.remove();
    d->part.close();
    return true;
}

// The row being collected, 0 before any cell is accepted.
int KaeXlsxWriter::lastRow() const
{
    return d->currentRow;
}
