#pragma once

#include <QByteArray>
#include <QString>

// The fixed parts of a one-sheet workbook and the cell-reference helpers the writer and the
// reader share.
namespace KaeXlsxParts {

const char *columnName(int column);  // 1 -> "A", 28 -> "AB"; column within 1..16384
// "AB12" -> column 28, row 12; false on anything that is not a cell reference
bool parseReference(QStringView ref, int &row, int &column);
QString nonFiniteText(double v);  // the text written in place of NaN and infinities

QByteArray contentTypes();
QByteArray packageRels();
QByteArray workbook(const QString &sheetName);
QByteArray workbookRels();
QByteArray styles();
QByteArray sheetHead(const QString &dimension);
const char *sheetTail();

} // namespace KaeXlsxParts
