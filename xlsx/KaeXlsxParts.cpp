/*
 * Builds the fixed XML parts of a package that holds one worksheet, plus helpers that convert
 * between A1 cell references and row and column numbers. The parts point to each other by fixed
 * ids. The package relationship points to xl/workbook.xml, whose only sheet carries r:id rId1.
 * workbookRels resolves rId1 to worksheets/sheet1.xml and rId2 to styles.xml, and contentTypes
 * declares the same three paths. sheetHead leaves sheetData open and sheetTail closes it, so cell
 * rows are written between the two.
 */
#include "KaeXlsxParts.h"

#include "KaeXlsxWriter.h"

#include <QXmlStreamWriter>

#include <cmath>
#include <vector>

namespace {

const char *const MainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char *const RelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char *const XmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Lookup table built once. Slot c, at byte c*4, holds the NUL-ended letters of column c, and slot
// 0 stays all NUL.
struct ColumnNames
{
    std::vector<char> text;  // 4 bytes per column: up to three letters and a NUL
    ColumnNames() : text(size_t(KaeXlsxWriter::MaxColumns + 1) * 4, 0)
    {
        for (int c = 1; c <= KaeXlsxWriter::MaxColumns; ++c) {
            char letters[4];
            int n = 0;
            // Bijective base 26, produced last letter first. For 28, (28-1)%26 gives B, then
            // v=(28-1)/26=1 gives A, and the reversal below yields "AB". For 26, (26-1)%26 gives Z
            // and v becomes 0, so the name is just "Z".
            for (int v = c; v > 0; v = (v - 1) / 26)
                letters[n++] = char('A' + (v - 1) % 26);
            for (int i = 0; i < n; ++i)
                text[size_t(c) * 4 + i] = letters[n - 1 - i];
        }
    }
};

} // namespace

namespace KaeXlsxParts {

const char *columnName(int column)
{
    // Initialised once, on the first call.
    static const ColumnNames names;
    // An out-of-range column, 0 included, gives an empty string rather than null, so the result
    // can always be appended.
    if (column < 1 || column > KaeXlsxWriter::MaxColumns)
        return "";
    return names.text.data() + size_t(column) * 4;
}

// Reads up to three letters as the column, folding lower case by clearing bit 0x20, and the digits
// after them as the row. For example, "ab12" gives column 1*26+2=28 and row 12. row and column are
// assigned only on success.
bool parseReference(QStringView ref, int &row, int &column)
{
    const int n = int(ref.size());
    int i = 0;
    qint64 c = 0;
    qint64 r = 0;
    for (; i < n && i < 3; ++i) {
        const ushort ch = ref[i].unicode() & ~0x20;  // upper case
        if (ch < 'A' || ch > 'Z')
            break;
        c = c * 26 + (ch - 'A' + 1);
    }
    const int letters = i;
    // Stops once r reaches INT_MAX. A number that passes it on its last digit is clamped to
    // INT_MAX below, while any digit left over fails the i != n check.
    for (; i < n && r < INT_MAX && ref[i] >= QLatin1Char('0') && ref[i] <= QLatin1Char('9'); ++i)
        r = r * 10 + (ref[i].unicode() - '0');
    // Fails on no letters, no digits, anything after the digits (a fourth letter included) and row
    // 0.
    if (letters == 0 || i == letters || i != n || r == 0)
        return false;
    row = int(qMin<qint64>(r, INT_MAX));
    column = int(c);
    return true;
}

QString nonFiniteText(double v)
{
    // NaN is tested first because it compares false with 0 and would otherwise fall through to
    // "inf". Every other value is named by its sign alone, so a finite 1.5 also gives "inf".
    if (std::isnan(v))
        return QStringLiteral("nan");
    return v < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
}

QByteArray contentTypes()
{
    return QByteArray(XmlDecl)
           + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
             "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
             "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
             "<Override PartName=\"/xl/workbook.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
             "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
             "<Override PartName=\"/xl/styles.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
             "</Types>";
}

QByteArray packageRels()
{
    return QByteArray(XmlDecl)
           + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
             "Target=\"xl/workbook.xml\"/></Relationships>";
}

// Written with QXmlStreamWriter, unlike the fixed parts, so the sheet name is escaped. Namespaces
// declared before the first start element land on workbook, and the r:id attribute names rId1 of
// workbookRels.
QByteArray workbook(const QString &sheetName)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument(QStringLiteral("1.0"), true);
    w.writeDefaultNamespace(QLatin1String(MainNs));
    w.writeNamespace(QLatin1String(RelNs), QStringLiteral("r"));
    w.writeStartElement(QLatin1String(MainNs), QStringLiteral("workbook"));
    w.writeStartElement(QLatin1String(MainNs), QStringLiteral("bookViews"));
    w.writeEmptyElement(QLatin1String(MainNs), QStringLiteral("workbookView"));
    w.writeEndElement();
    w.writeStartElement(QLatin1String(MainNs), QStringLiteral("sheets"));
    w.writeEmptyElement(QLatin1String(MainNs), QStringLiteral("sheet"));
    w.writeAttribute(QStringLiteral("name"), sheetName);
    w.writeAttribute(QStringLiteral("sheetId"), QStringLiteral("1"));
    w.writeAttribute(QLatin1String(RelNs), QStringLiteral("id"), QStringLiteral("rId1"));
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

QByteArray workbookRels()
{
    return QByteArray(XmlDecl)
           + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
             "Target=\"worksheets/sheet1.xml\"/>"
             "<Relationship Id=\"rId2\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
             "Target=\"styles.xml\"/></Relationships>";
}

QByteArray styles()
{
    return QByteArray(XmlDecl) + "<styleSheet xmlns=\"" + MainNs + "\">"
           "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
           "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
           "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
           "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
           "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
           "</styleSheet>";
}

QByteArray sheetHead(const QString &dimension)
{
    // dimension is inserted as Latin-1 without escaping, in the form of an A1 range.
    return QByteArray(XmlDecl) + "<worksheet xmlns=\"" + MainNs + "\" xmlns:r=\"" + RelNs + "\">"
           "<dimension ref=\"" + dimension.toLatin1() + "\"/>"
           "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
           "<sheetFormatPr defaultRowHeight=\"15\"/><sheetData>";
}

const char *sheetTail()
{
    return "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
           "header=\"0.3\" footer=\"0.3\"/></worksheet>";
}

} // namespace KaeXlsxParts
