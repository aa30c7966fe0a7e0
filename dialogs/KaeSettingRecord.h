#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

class KaeAbsCommand;

// A module's system-setting record as the settings dialogs edit it: loaded from a get reply,
// fields read and written by name, SPAD unit words, the get and set commands and the dump.
class KaeSettingRecord
{
public:
    virtual ~KaeSettingRecord() = default;

    // False (record unchanged) for a reply shorter than the record; extra bytes are ignored.
    virtual bool load(const QByteArray &reply) = 0;
    virtual QByteArray toBytes() const = 0;

    // Integers and floats alike travel as double (exact for 32-bit integers and floats).
    virtual bool value(const char *field, double *out) const = 0;
    virtual bool setValue(const char *field, double value) = 0;

    virtual int spadMode() const = 0;
    virtual void setSpadMode(int mode) = 0;
    virtual QVector<quint16> unitWords() const = 0;
    virtual void setUnitWords(const QVector<quint16> &words) = 0;

    virtual KaeAbsCommand *getCommand() const = 0;
    virtual KaeAbsCommand *setCommand() const = 0;
    virtual void dump() const = 0;
};
