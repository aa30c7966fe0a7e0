/*
 * Loads one sheet of an .xlsx zip into a compact in-memory table. open() resets the state and
 * hands a QuaZip to Private::load, which follows the package relationships to the workbook part,
 * picks the active sheet (or the first), reads the workbook relationships to find the
 * shared-string table and the sheet part, then streams the sheet. Each part goes through
 * parsePart, which refuses a DOCTYPE, caps the unpacked bytes with CappedPart and keeps the first
 * failure through refuse. Cell text, shared and inline alike, lives in one pool string addressed
 * by offset and length, and cells end up sorted by row then column so read() can binary-search
 * them.
 */
#include "KaeXlsxReader.h"

#include "KaeXlsxParts.h"

#include <QDebug>
#include <QFileInfo>
#include <QVector>
#include <QXmlStreamReader>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// Caps the archive's entry count, the relationships kept from one .rels part and the sheets the
// workbook lists, so none of those lists can grow without bound.
constexpr int MaxEntries = 10000;  // a workbook has a few dozen parts

enum class Kind : quint8 { Number, Text, Bool };

// Locates a cell's text as a slice of Private::pool; a shared-string cell copies the TextRef of
// its shared string rather than the text itself.
struct TextRef
{
    quint32 offset;  // into the text pool
    quint32 length;
};

// 16 bytes a cell, so the cell cap bounds the memory
struct Cell
{
    qint32 row;
    qint16 column;
    Kind kind;
    // Which member is live follows kind: text for Text, number for Number and Bool.
    union {
        double number;  // also the boolean as 0/1
        TextRef text;
    };
};
// The MaxCells memory estimate rests on this size, so a field change that grows the struct stops
// the build here.
static_assert(sizeof(Cell) == 16, "cell layout");

// One internal Relationship element of a .rels part.
struct Relation
{
    QString id;
    QString type;
    QString target;  // resolved to a part name
};

// Reads a zip entry through a size cap, so a part that unpacks beyond it ends the parse.
class CappedPart : public QIODevice
{
public:
    // Opens itself at construction so QXmlStreamReader can read from it at once; the QuaZipFile
    // must already be open and must outlive this device.
    CappedPart(QuaZipFile &file, qint64 cap) : m_file(file), m_cap(cap) { open(QIODevice::ReadOnly); }
    bool overCap() const { return m_overCap; }
    bool isSequential() const override { return true; }

protected:
    // Counts every byte that actually unpacks, whatever size the entry declares; once the running
    // total passes the cap it sets overCap and returns -1, which the XML reader takes as a read
    // error and stops on. Example: cap 100, reads of 60 then 50 bring the total to 110 on the
    // second read, which is refused.
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = m_file.read(data, maxSize);
        if (n > 0) {
            m_total += n;
            if (m_total > m_cap) {
                m_overCap = true;
                return -1;
            }
        }
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QuaZipFile &m_file;
    qint64 m_cap;
    qint64 m_total = 0;
    bool m_overCap = false;
};

// Turns a relationship target into a zip part name: a leading slash makes it absolute, otherwise
// it is joined onto base, the source part's folder with its trailing slash. "." segments drop out
// and ".." pops one, never climbing above the root. Example: base "xl/" and target
// "../customXml/item1.xml" give "customXml/item1.xml"; target "/xl/styles.xml" gives
// "xl/styles.xml".
QString resolveTarget(const QString &base, const QString &target)
{
    QString path = target.startsWith(QLatin1Char('/')) ? target.mid(1) : base + target;
    QStringList out;
    for (const QString &seg : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (seg == QLatin1String("..")) {
            if (!out.isEmpty())
                out.removeLast();
        } else if (seg != QLatin1String("."))
            out << seg;
    }
    return out.join(QLatin1Char('/'));
}

// Names the relationships part of a part: its folder, "_rels/", its file name and ".rels".
// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; a name without a slash (slash is -1) puts
// "_rels/" at the root, so QString() gives "_rels/.rels", the package's own relations.
QString relsPartOf(const QString &part)
{
    const int slash = part.lastIndexOf(QLatin1Char('/'));
    return part.left(slash + 1) + QLatin1String("_rels/") + part.mid(slash + 1) + QLatin1String(".rels");
}

// Matches a relationship type by its last path segment; the slash is part of the match, so a type
// ending "/xofficeDocument" does not count as "officeDocument".
bool isType(const QString &type, const char *suffix)
{
    return type.endsWith(QLatin1Char('/') + QLatin1String(suffix));
}

} // namespace

// zip points at the archive only while load() runs, so hasPart, parsePart and every reader built
// on them may only be called from inside load().
struct KaeXlsxReader::Private
{
    explicit Private(const Limits &l) : limits(l) {}
    // Empty again, keeping the caller's limits.
    void reset() { *this = Private(limits); }

    Limits limits;
    // Holds the first failure's message; refuse never overwrites it, so the specific reason from a
    // nested step survives the outer step's own refusal.
    QString error;
    std::vector<Cell> cells;  // sorted by row, then column
    QString pool;             // the text of every text cell and shared string, end to end
    // Shared strings in table order; an s cell's value is an index into this.
    std::vector<TextRef> shared;
    // Largest row and column that received a cell, reported by rowCount and columnCount.
    int rows = 0;
    int columns = 0;

    QuaZip *zip = nullptr;

    // Returns false so a caller can stop with a single return refuse(...).
    bool refuse(const QString &why)
    {
        if (error.isEmpty())
            error = why;
        return false;
    }
    // Makes name the zip's current file, matched case-insensitively; parsePart relies on this side
    // effect to open the right entry.
    bool hasPart(const QString &name) { return zip->setCurrentFile(name, QuaZip::csInsensitive); }
    bool parsePart(const QString &name, const std::function<bool(QXmlStreamReader &)> &onStart);
    bool readRelations(const QString &part, QVector<Relation> &out);
    bool readSharedStrings(const QString &part);
    bool readSheet(const QString &part);
    bool load();
    bool addText(const QString &text, TextRef &ref);
    static QString richText(QXmlStreamReader &xml);
};

// Streams one part, calling onStart at each start element; onStart may consume the element.
bool KaeXlsxReader::Private::parsePart(const QString &name,
                                       const std::function<bool(QXmlStreamReader &)> &onStart)
{
    if (!hasPart(name))
        return refuse(QStringLiteral("not a workbook: part %1 is missing").arg(name));
    QuaZipFileInfo64 info;
    if (!zip->getCurrentFileInfo(&info))
        return refuse(QStringLiteral("cannot read the entry of part %1").arg(name));
    // Checks the declared size before unpacking; a 64-bit size that turns negative as qint64 is
    // refused too. CappedPart still counts what really unpacks.
    if (qint64(info.uncompressedSize) > limits.partSize || qint64(info.uncompressedSize) < 0)
        return refuse(QStringLiteral("part %1 is larger than %2 MB").arg(name).arg(limits.partSize >> 20));
    QuaZipFile file(zip);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("cannot unpack part %1").arg(name));
    CappedPart capped(file, limits.partSize);
    QXmlStreamReader xml(&capped);
    bool ok = true;
    while (ok && !xml.atEnd()) {
        switch (xml.readNext()) {
        // A part carrying a DOCTYPE is refused outright rather than parsed on.
        case QXmlStreamReader::DTD:
            return refuse(QStringLiteral("part %1 carries a document type declaration").arg(name));
        case QXmlStreamReader::StartElement:
            // A false from onStart stops the loop; onStart has already recorded its reason through
            // refuse.
            ok = onStart(xml);
            break;
        default:
            break;
        }
    }
    if (!ok)
        return false;
    // overCap is tested before the XML error because an over-cap read also shows up as an XML read
    // error, and this order reports the size as the reason.
    if (capped.overCap())
        return refuse(QStringLiteral("part %1 unpacks to more than %2 MB").arg(name).arg(limits.partSize >> 20));
    if (xml.hasError())
        return refuse(QStringLiteral("part %1 is not well-formed XML: %2").arg(name, xml.errorString()));
    if (file.getZipError() != UNZ_OK)
        return refuse(QStringLiteral("part %1 is damaged").arg(name));
    return true;
}

// Appends the internal relationships of part to out; a part without a .rels file is no error and
// adds none, and External targets are skipped as they name no zip entry.
bool KaeXlsxReader::Private::readRelations(const QString &part, QVector<Relation> &out)
{
    const QString rels = relsPartOf(part);
    if (!hasPart(rels))
        return true;
    // The part's folder with trailing slash; for the package (empty name) lastIndexOf gives -1, so
    // targets resolve from the archive root.
    const QString base = part.left(part.lastIndexOf(QLatin1Char('/')) + 1);
    return parsePart(rels, [&](QXmlStreamReader &xml) {
        if (xml.name() == QLatin1String("Relationship")
            && xml.attributes().value(QLatin1String("TargetMode")) != QLatin1String("External")) {
            if (out.size() >= MaxEntries)
                return refuse(QStringLiteral("part %1 holds too many relationships").arg(rels));
            const QXmlStreamAttributes a = xml.attributes();
            out.push_back({a.value(QLatin1String("Id")).toString(), a.value(QLatin1String("Type")).toString(),
                           resolveTarget(base, a.value(QLatin1String("Target")).toString())});
        }
        return true;
    });
}

// The text of <t> elements inside the current element, phonetic runs left out.
QString KaeXlsxReader::Private::richText(QXmlStreamReader &xml)
{
    QString text;
    // depth counts open elements from the current one (1) down, so the loop ends at its end tag. A
    // t is read whole by readElementText, which consumes its end tag, hence the continue without
    // touching depth; inside rPh a t nests like any element and is not collected. Example:
    // <si><r><t>ab</t></r><rPh><t>x</t></rPh></si> yields "ab".
    int depth = 1;
    int phonetic = 0;
    while (depth > 0 && !xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (xml.name() == QLatin1String("rPh"))
                ++phonetic;
            if (xml.name() == QLatin1String("t") && phonetic == 0) {
                text += xml.readElementText(QXmlStreamReader::IncludeChildElements);
                continue;
            }
            ++depth;
        } else if (token == QXmlStreamReader::EndElement) {
            if (xml.name() == QLatin1String("rPh"))
                --phonetic;
            --depth;
        }
    }
    return text;
}

// Appends text to the pool and points ref at it; the limit is checked before the append, so the
// pool never grows past textChars.
bool KaeXlsxReader::Private::addText(const QString &text, TextRef &ref)
{
    if (qint64(pool.size()) + text.size() > limits.textChars)
        return refuse(QStringLiteral("the workbook holds more than %1 characters of text").arg(limits.textChars));
    ref = {quint32(pool.size()), quint32(text.size())};
    pool += text;
    return true;
}

// Each si becomes the next entry of shared, so an s cell's index is its position in the table; the
// count shares the cell limit.
bool KaeXlsxReader::Private::readSharedStrings(const QString &part)
{
    return parsePart(part, [&](QXmlStreamReader &xml) {
        if (xml.name() != QLatin1String("si"))
            return true;
        if (qint64(shared.size()) >= limits.cells)
            return refuse(QStringLiteral("the workbook holds more than %1 shared strings").arg(limits.cells));
        TextRef ref;
        if (!addText(richText(xml), ref))
            return false;
        shared.push_back(ref);
        return true;
    });
}

// row and column carry over between callbacks so rows and cells without an r attribute continue
// from the previous position. Cells are appended in document order; sorted records whether that
// order already runs by row then column, and only if not are they sorted and deduplicated at the
// end.
bool KaeXlsxReader::Private::readSheet(const QString &part)
{
    int row = 0;
    int column = 0;
    bool sorted = true;
    const bool ok = parsePart(part, [&](QXmlStreamReader &xml) {
        if (xml.name() == QLatin1String("row")) {
            const QStringRef r = xml.attributes().value(QLatin1String("r"));
            bool ok = true;
            // A row without r follows the previous one: after row 4 an unnumbered row is 5.
            row = r.isEmpty() ? row + 1 : r.toInt(&ok);
            if (!ok || row < 1)
                return refuse(QStringLiteral("row number \"%1\" is not valid").arg(r.toString()));
            if (row > limits.rows)
                return refuse(QStringLiteral("row %1 is beyond the last row %2").arg(row).arg(limits.rows));
            // The first unnumbered cell of a row then lands in column 1.
            column = 0;
            return true;
        }
        if (xml.name() != QLatin1String("c"))
            return true;
        const QXmlStreamAttributes a = xml.attributes();
        const QStringRef ref = a.value(QLatin1String("r"));
        // An unnumbered cell takes the next column; a numbered one sets both row and column from
        // its reference, so "C7" gives row 7, column 3.
        if (ref.isEmpty()) {
            ++column;
        } else if (!KaeXlsxParts::parseReference(ref, row, column)) {
            return refuse(QStringLiteral("cell reference \"%1\" is not valid").arg(ref.toString()));
        }
        // A cell before any row element and without a reference would have row 0; it is put in row
        // 1.
        if (row < 1)
            row = 1;
        if (row > limits.rows || column > limits.columns)
            return refuse(QStringLiteral("cell %1 lies beyond the sheet's limits").arg(ref.toString()));
        const QString type = a.value(QLatin1String("t")).toString();
        QString value;
        bool hasValue = false;
        QString inlineText;
        bool hasInline = false;
        // Reads the cell's children up to its own end tag: v gives the stored value, is the inline
        // rich text, and any other child is skipped whole.
        while (!xml.atEnd()) {
            const auto token = xml.readNext();
            if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("c"))
                break;
            if (token != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("v")) {
                value = xml.readElementText(QXmlStreamReader::SkipChildElements);
                hasValue = !value.isEmpty();  // a formula without a cached result
            } else if (xml.name() == QLatin1String("is")) {
                inlineText = richText(xml);
                hasInline = true;
            } else {
                xml.skipCurrentElement();
            }
        }
        if (xml.hasError())
            return true;  // reported by parsePart
        Cell cell{};
        cell.row = row;
        cell.column = qint16(column);
        cell.kind = Kind::Number;
        // An inlineStr cell prefers its is text and falls back to v; with neither it adds no cell.
        if (type == QLatin1String("inlineStr")) {
            if (!hasInline && !hasValue)
                return true;
            cell.kind = Kind::Text;
            if (!addText(hasInline ? inlineText : value, cell.text))
                return false;
        } else if (!hasValue) {
            return true;
        } else if (type == QLatin1String("s")) {
            bool ok = false;
            const int index = value.trimmed().toInt(&ok);
            if (!ok || index < 0 || size_t(index) >= shared.size()) {
                qWarning() << "xlsx: cell" << ref << "names shared string" << value << "that does not exist";
                return true;
            }
            cell.kind = Kind::Text;
            // Points at the shared string's pool slice, so a repeated string costs no extra text.
            cell.text = shared[size_t(index)];
        } else if (type == QLatin1String("b")) {
            cell.kind = Kind::Bool;
            // Only "1" or "true" read as true; any other value is false.
            cell.number = (value.trimmed() == QLatin1String("1") || value.trimmed() == QLatin1String("true")) ? 1 : 0;
        } else {
            bool ok = false;
            // Untyped or n cells whose value parses as a number stay numbers; any other type, or a
            // value that does not parse, is kept as text. Example: t="str" with v "12" becomes the
            // text "12", while no t and v " 3.5 " becomes 3.5.
            cell.number = value.trimmed().toDouble(&ok);
            if (!ok || (!type.isEmpty() && type != QLatin1String("n"))) {
                // formula strings, errors, dates as ISO text: their text
                cell.kind = Kind::Text;
                if (!addText(value, cell.text))
                    return false;
            }
        }
        // The cap is checked before the push, so cells never exceeds limits.cells.
        if (qint64(cells.size()) >= limits.cells)
            return refuse(QStringLiteral("the sheet holds more than %1 cells").arg(limits.cells));
        // sorted turns false when a cell does not come strictly after the previous one, which also
        // catches the same cell given twice.
        if (!cells.empty() && (cells.back().row > row || (cells.back().row == row && cells.back().column >= column)))
            sorted = false;
        cells.push_back(cell);
        rows = std::max(rows, row);
        columns = std::max(columns, column);
        return true;
    });
    // stable_sort keeps document order among cells at the same position, which the loop below
    // relies on to let the later one win.
    if (ok && !sorted) {
        // a cell given twice keeps its last value
        std::stable_sort(cells.begin(), cells.end(), [](const Cell &x, const Cell &y) {
            return x.row < y.row || (x.row == y.row && x.column < y.column);
        });
        std::vector<Cell> unique;
        unique.reserve(cells.size());
        for (const Cell &c : cells) {
            if (!unique.empty() && unique.back().row == c.row && unique.back().column == c.column)
                unique.back() = c;
            else
                unique.push_back(c);
        }
        cells.swap(unique);
    }
    return ok;
}

KaeXlsxReader::KaeXlsxReader() : d(new Private(Limits())) {}

KaeXlsxReader::KaeXlsxReader(const Limits &limits) : d(new Private(limits)) {}

KaeXlsxReader::~KaeXlsxReader() = default;

// State is reset first so a failed open never leaves a previous sheet readable; on failure
// everything but the error text is cleared again, so read() never sees a half-loaded sheet.
bool KaeXlsxReader::open(const QString &path)
{
    d->reset();
    if (!QFileInfo(path).isFile()) {
        d->error = QStringLiteral("%1 does not exist").arg(path);
        return false;
    }
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdUnzip)) {
        d->error = QStringLiteral("not a workbook: %1 is not a zip archive").arg(path);
        return false;
    }
    // zip lives in this stack frame; d->zip points to it only while load runs and is cleared
    // before it goes away.
    d->zip = &zip;
    const bool ok = d->load();
    d->zip = nullptr;
    zip.close();
    if (!ok) {
        const QString error = d->error;
        d->reset();
        d->error = error;
    }
    return ok;
}

bool KaeXlsxReader::Private::load()
{
    if (zip->getEntriesCount() > MaxEntries)
        return refuse(QStringLiteral("not a workbook: the archive holds %1 entries").arg(zip->getEntriesCount()));
    QVector<Relation> packageRels;
    if (!readRelations(QString(), packageRels))
        return false;
    // Used when the package relations name no officeDocument part.
    QString workbookPart = QStringLiteral("xl/workbook.xml");
    for (const Relation &r : packageRels) {
        if (isType(r.type, "officeDocument")) {
            workbookPart = r.target;
            break;
        }
    }
    if (!hasPart(workbookPart))
        return refuse(QStringLiteral("not a workbook: the archive has no workbook part"));

    struct Sheet
    {
        QString name;
        QString relation;
    };
    QVector<Sheet> sheets;
    // Taken from the first workbookView only; one without an activeTab attribute means tab 0.
    int activeTab = -1;
    const bool parsed = parsePart(workbookPart, [&](QXmlStreamReader &xml) {
        const QXmlStreamAttributes a = xml.attributes();
        if (xml.name() == QLatin1String("workbookView") && activeTab < 0) {
            activeTab = a.value(QLatin1String("activeTab")).isEmpty() ? 0 : a.value(QLatin1String("activeTab")).toInt();
        } else if (xml.name() == QLatin1String("sheet")) {
            if (sheets.size() >= MaxEntries)
                return refuse(QStringLiteral("the workbook lists too many sheets"));
            Sheet sheet{a.value(QLatin1String("name")).toString(), QString()};
            // The sheet's relation id is found by local name id in any non-empty namespace, so
            // whatever prefix the file uses for it does not matter.
            for (const QXmlStreamAttribute &attr : a) {
                if (attr.name() == QLatin1String("id") && !attr.namespaceUri().isEmpty())
                    sheet.relation = attr.value().toString();
            }
            sheets.push_back(sheet);
        }
        return true;
    });
    if (!parsed)
        return false;
    if (sheets.isEmpty())
        return refuse(QStringLiteral("not a workbook: the workbook lists no sheet"));
    // An activeTab outside the sheet list falls back to the first sheet.
    const Sheet &sheet = sheets.at(activeTab >= 0 && activeTab < sheets.size() ? activeTab : 0);

    QVector<Relation> workbookRels;
    if (!readRelations(workbookPart, workbookRels))
        return false;
    QString sheetPart;
    for (const Relation &r : workbookRels) {
        // Shared strings are read while scanning the relations and the sheet only after the loop,
        // because s cells are resolved against shared as the sheet streams; shared.empty() skips a
        // further sharedStrings relation once strings are loaded.
        if (isType(r.type, "sharedStrings") && shared.empty() && !readSharedStrings(r.target))
            return false;
        if (r.id == sheet.relation)
            sheetPart = r.target;
    }
    if (sheetPart.isEmpty() || !hasPart(sheetPart))
        return refuse(QStringLiteral("not a workbook: sheet \"%1\" has no part").arg(sheet.name));
    return readSheet(sheetPart);
}

QString KaeXlsxReader::errorString() const
{
    return d->error;
}

// Binary search over the sorted cells for (row, column); any position without a stored cell,
// out-of-range ones included, yields an invalid QVariant. Text is copied out of the pool.
QVariant KaeXlsxReader::read(int row, int column) const
{
    const auto it = std::lower_bound(d->cells.begin(), d->cells.end(), std::make_pair(row, column),
                                     [](const Cell &c, const std::pair<int, int> &key) {
                                         return c.row < key.first || (c.row == key.first && c.column < key.second);
                                     });
    if (it == d->cells.end() || it->row != row || it->column != column)
        return {};
    switch (it->kind) {
    case Kind::Number:
        return it->number;
    case Kind::Bool:
        return it->number != 0;
    case Kind::Text:
        break;
    }
    return QString(d->pool.constData() + it->text.offset, int(it->text.length));
}

int KaeXlsxReader::rowCount() const
{
    return d->rows;
}

int KaeXlsxReader::columnCount() const
{
    return d->columns;
}
