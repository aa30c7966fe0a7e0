#pragma once

#include <QString>
#include <QVariant>

#include <memory>

// Reads the first or active sheet of an .xlsx workbook into memory, within caps on the
// unpacked size of each part, on rows and on cells: the general ones below, or a caller's own.
class KaeXlsxReader
{
public:
    static constexpr qint64 MaxPartSize = 256LL * 1024 * 1024;
    static constexpr int MaxRows = 1048576;
    static constexpr int MaxColumns = 16384;
    static constexpr qint64 MaxCells = 16LL * 1024 * 1024;       // 16 bytes each in memory
    static constexpr qint64 MaxTextChars = 64LL * 1024 * 1024;   // of all text cells and shared strings

    struct Limits
    {
        qint64 partSize = MaxPartSize;   // unpacked bytes of any one part
        int rows = MaxRows;
        int columns = MaxColumns;
        qint64 cells = MaxCells;
        qint64 textChars = MaxTextChars;
    };

    KaeXlsxReader();
    explicit KaeXlsxReader(const Limits &limits);
    ~KaeXlsxReader();

    KaeXlsxReader(const KaeXlsxReader &) = delete;
    KaeXlsxReader &operator=(const KaeXlsxReader &) = delete;

    bool open(const QString &path);  // false with errorString() on anything not a workbook
    QString errorString() const;
    // 1-based; invalid QVariant when empty; numbers as double, text as QString, booleans as bool
    QVariant read(int row, int column) const;
    int rowCount() const;     // last used row
    int columnCount() const;  // last used column

private:
    struct Private;
    std::unique_ptr<Private> d;
};
