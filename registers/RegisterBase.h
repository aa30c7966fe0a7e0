#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// One chip register: where it lives, how wide it is, its field names, and the
// hex command text that reads or writes it. Subclasses pack the fields.
class RegisterBase : public QObject
{
    Q_OBJECT
public:
    RegisterBase();
    ~RegisterBase() override;

    // Register value assembled from the fields; bits of no field are 0.
    virtual quint32 value() const;
    // Splits a register value into the fields; bits of no field are dropped.
    virtual void setValue(quint32 value);
    // Bare field name (no "register." prefix), matched case-sensitively.
    virtual void setField(const QString &name, quint32 value);
    virtual quint32 field(const QString &name) const;

    // "04000002 <addr><count> 0000": the frame from the command byte through the CRC field.
    QString readCmd(quint16 address, int byteCount) const;
    // hexData is a number written most significant byte first; it goes out little-endian.
    // Odd digit counts (after removing blanks) give an empty text.
    QString writeCmd(quint16 address, QString hexData) const;
    // readCmd of the register's own address and 2 * m_width bytes.
    QString readValueCmd() const;
    // writeCmd of the register's own value as 4 * m_width hex digits.
    QString writeValueCmd() const;

    quint16 m_address = 0;
    quint16 m_width = 1;
    QString m_writePrefix;
    QString m_readPrefix;
    QStringList m_fieldNames;
};
