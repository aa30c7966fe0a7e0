#include "KaeXlsxReader.h"

struct KaeXlsxReader::Private
{
    QString error;
};

KaeXlsxReader::KaeXlsxReader() : d(new Private) {}
KaeXlsxReader::~KaeXlsxReader() = default;
bool KaeXlsxReader::open(const QString &) { d->error = QStringLiteral("not implemented"); return false; }
QString KaeXlsxReader::errorString() const { return d->error; }
QVariant KaeXlsxReader::read(int, int) const { return {}; }
int KaeXlsxReader::rowCount() const { return 0; }
int KaeXlsxReader::columnCount() const { return 0; }
