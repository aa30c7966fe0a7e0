#include "KaeXlsxWriter.h"

struct KaeXlsxWriter::Private
{
    QString path;
    int lastRow = 0;
};

KaeXlsxWriter::KaeXlsxWriter(const QString &path, const QString &) : d(new Private) { d->path = path; }
KaeXlsxWriter::~KaeXlsxWriter() = default;
bool KaeXlsxWriter::isValid() const { return false; }
QString KaeXlsxWriter::errorString() const { return QStringLiteral("not implemented"); }
QString KaeXlsxWriter::fileName() const { return d->path; }
bool KaeXlsxWriter::write(int, int, const QVariant &) { return false; }
bool KaeXlsxWriter::writeNumbers(int, const double *, int, int) { return false; }
bool KaeXlsxWriter::save() { return false; }
int KaeXlsxWriter::lastRow() const { return d->lastRow; }
