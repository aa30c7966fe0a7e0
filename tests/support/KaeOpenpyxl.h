#pragma once

// Independent check of spreadsheet files: reads and writes workbooks with python3-openpyxl in a
// child process. Tests QSKIP when it is not installed.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QVariant>
#include <QVector>

// A python3 that can import openpyxl (the system one first), looked up once; empty when there
// is none (the caller skips).
inline QString kaePythonWithOpenpyxl()
{
    static const QString found = [] {
        QStringList candidates{QStringLiteral("/usr/bin/python3")};
        const QString onPath = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (!onPath.isEmpty())
            candidates << onPath;
        for (const QString &exe : qAsConst(candidates)) {
            if (!QFile::exists(exe))
                continue;
            QProcess p;
            p.start(exe, {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
            if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
                return exe;
        }
        return QString();
    }();
    return found;
}

namespace KaeOpenpyxl {

using Rows = QVector<QVariantList>;

// Runs a script with python3 and openpyxl; input goes to its standard input.
inline bool run(const QString &script, const QStringList &args, const QByteArray &input, QByteArray *output,
                QString *error)
{
    QProcess p;
    p.start(kaePythonWithOpenpyxl(), QStringList{QStringLiteral("-c"), script} + args);
    if (!p.waitForStarted(30000)) {
        *error = p.errorString();
        return false;
    }
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QString::fromUtf8(p.readAllStandardError());
        return false;
    }
    *output = p.readAllStandardOutput();
    return true;
}

// Rows of the active sheet from row 1: numbers as double, text as QString, booleans as bool,
// empty cells as invalid QVariants.
inline bool readSheet(const QString &path, Rows *rows, QString *error, QString *sheetTitle = nullptr)
{
    const QString script = QStringLiteral(R"(
import json, math, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
ws = wb.active
def cell(v):
    if isinstance(v, float) and not math.isfinite(v):
        return {"nonfinite": repr(v)}
    return v
out = {"title": ws.title, "rows": [[cell(v) for v in r] for r in ws.iter_rows(values_only=True)]}
sys.stdout.write(json.dumps(out))
)");
    QByteArray out;
    if (!run(script, {path}, QByteArray(), &out, error))
        return false;
    const QJsonObject doc = QJsonDocument::fromJson(out).object();
    if (sheetTitle)
        *sheetTitle = doc.value(QStringLiteral("title")).toString();
    rows->clear();
    for (const QJsonValue &r : doc.value(QStringLiteral("rows")).toArray()) {
        QVariantList row;
        for (const QJsonValue &c : r.toArray())
            row << (c.isNull() ? QVariant() : c.toVariant());
        while (!row.isEmpty() && !row.last().isValid())
            row.removeLast();
        rows->append(row);
    }
    while (!rows->isEmpty() && rows->last().isEmpty())
        rows->removeLast();
    return true;
}

// A one-sheet workbook written by openpyxl; cells given as double, QString, bool or invalid.
inline bool writeSheet(const QString &path, const Rows &rows, QString *error)
{
    QJsonArray all;
    for (const QVariantList &row : rows) {
        QJsonArray r;
        for (const QVariant &c : row)
            r.append(c.isValid() ? QJsonValue::fromVariant(c) : QJsonValue());
        all.append(r);
    }
    const QString script = QStringLiteral(R"(
import json, sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
for r, row in enumerate(json.load(sys.stdin), start=1):
    for c, v in enumerate(row, start=1):
        if v is not None:
            ws.cell(row=r, column=c, value=v)
wb.save(sys.argv[1])
)");
    QByteArray out;
    return run(script, {path}, QJsonDocument(all).toJson(QJsonDocument::Compact), &out, error);
}

} // namespace KaeOpenpyxl
