#pragma once

#include <QString>
#include <QVariant>

#include <memory>

// Writes a one-sheet .xlsx workbook. Rows are streamed to a compressed temporary part on disk
// as they arrive, so memory does not grow with the rows; save() completes the zip and renames
// it into place.
class KaeXlsxWriter
{
public:
    explicit KaeXlsxWriter(const QString &path, const QString &sheetName = QStringLiteral("Sheet1"));
    ~KaeXlsxWriter();  // an unsaved workbook leaves no file and no temporary behind

    KaeXlsxWriter(const KaeXlsxWriter &) = delete;
    KaeXlsxWriter &operator=(const KaeXlsxWriter &) = delete;

    bool isValid() const;  // false when the temporary part could not be created
    QString errorString() const;
    QString fileName() const;

    // 1-based cells, streamed in row order: cells of the current row may come in any column
    // order; a cell in a row before the current one is refused (false, with a log line).
    // double/int/qint64 -> number; QString -> inline string; bool -> boolean.
    bool write(int row, int column, const QVariant &value);
    bool writeNumbers(int row, const double *values, int count, int firstColumn = 1);
    // Puts the rows completed so far into the temporary part on disk (the row being filled stays
    // in memory), so that a disk that cannot take them is known now; false as for a refused cell.
    bool flush();
    bool save();  // atomic (temporary file renamed into place); true when the file is in place
    int lastRow() const;

    static constexpr int MaxRows = 1048576;
    static constexpr int MaxColumns = 16384;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
