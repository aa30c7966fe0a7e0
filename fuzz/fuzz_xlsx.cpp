// The spreadsheet reader on arbitrary input: a whole file when it starts like a zip, else sheet
// XML inside an otherwise valid package, each input byte below the fragment count standing for
// a sheet fragment so the fuzzer reaches deep into cells quickly. Opens without crashing; what
// it reads stays within the sheet's limits.
#include "KaeXlsxReader.h"

#include <QByteArray>
#include <QFile>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <cstdlib>

namespace {

const char *const Path = "fuzz.xlsx";

// Each input byte below FragmentCount is replaced by the fragment at that index: byte 0 becomes
// the worksheet opening and byte 2 becomes "<row>". All other bytes are copied as they are.
const char *const Fragments[] = {
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>",
    "</sheetData></worksheet>", "<row>", "<row r=\"3\">", "<row r=\"1048576\">", "<row r=\"0\">", "</row>",
    "<c>", "<c r=\"A1\">", "<c r=\"XFD2\">", "<c r=\"XFE1\">", "<c r=\"b7\">", "<c r=\"AA\">", "</c>",
    " t=\"s\"", " t=\"b\"", " t=\"inlineStr\"", " t=\"str\"", " t=\"e\"", "<v>", "</v>", "0", "1", "2",
    "-1e308", "nan", "<is><t>", "</t></is>", "<r><t>x</t></r>", "<rPh><t>p</t></rPh>", "<f>A1</f>", "<c r=\"A1\"/>",
    "<!DOCTYPE x>", "&amp;", "<t xml:space=\"preserve\"> </t>",
};
// The count is derived from the array, so adding a fragment widens the range of bytes that expand.
constexpr unsigned FragmentCount = sizeof Fragments / sizeof *Fragments;

// Writes a minimal package: root relationships pointing to the workbook, a workbook with one
// sheet, its relationships to sheet1 and the shared strings, two shared strings, and the fuzzed
// sheet. add silently skips an entry it cannot open.
bool writePackage(const QByteArray &sheet)
{
    QuaZip zip(QString::fromLatin1(Path));
    if (!zip.open(QuaZip::mdCreate))
        return false;
    const auto add = [&zip](const char *name, const QByteArray &data) {
        QuaZipFile f(&zip);
        if (!f.open(QIODevice::WriteOnly, QuaZipNewInfo(QString::fromLatin1(name)), nullptr, 0, 0, 0))
            return;
        f.write(data);
        f.close();
    };
    add("_rels/.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    add("xl/workbook.xml",
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
    add("xl/_rels/workbook.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>");
    add("xl/sharedStrings.xml",
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>a</t></si>"
        "<si><r><t>b</t></r></si></sst>");
    add("xl/worksheets/sheet1.xml", sheet);
    zip.close();
    // The result is true only when QuaZip reports no error after closing.
    return zip.getZipError() == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    // Input that starts like a zip is written as the whole file. A failed or short write ends the
    // run without testing.
    if (input.startsWith("PK")) {
        QFile f(QString::fromLatin1(Path));
        if (!f.open(QIODevice::WriteOnly) || f.write(input) != input.size())
            return 0;
    } else {
        QByteArray sheet;
        for (const char ch : input) {
            if (unsigned(uchar(ch)) < FragmentCount)
                sheet += Fragments[uchar(ch)];
            else
                sheet += ch;
        }
        if (!writePackage(sheet))
            return 0;
    }
    KaeXlsxReader reader;
    // A failed open must leave an error text and no rows. Anything else aborts, so the fuzzer
    // records it as a crash.
    if (!reader.open(QString::fromLatin1(Path))) {
        if (reader.errorString().isEmpty() || reader.rowCount() != 0)
            std::abort();
        return 0;
    }
    // A successful open must stay within the reader's row and column limits.
    if (reader.rowCount() > KaeXlsxReader::MaxRows || reader.columnCount() > KaeXlsxReader::MaxColumns)
        std::abort();
    // Reads at most 50 by 50 cells, 1-based, to keep each run short.
    for (int r = 1; r <= qMin(reader.rowCount(), 50); ++r) {
        for (int c = 1; c <= qMin(reader.columnCount(), 50); ++c)
            reader.read(r, c);
    }
    return 0;
}
