/*
 * Checks how RegisterBase builds its read and write command text and how KaeTableRegister packs
 * fields into its value. Read commands are checked directly through readCmd. Write commands are
 * checked through writeCmd with raw hex text and through writeValueCmd, which renders the
 * register's value and passes it on. A bare RegisterBase covers the case with no fields, and a
 * small subclass covers a value too long for its width.
 */
#include "KaeRegisterSuite.h"
#include "KaeTableRegister.h"
#include "RegisterBase.h"

#include <QtTest>

namespace {

// Debug line that writeCmd prints when its hex data has an odd number of digits. The %1 receives
// the data with blanks already removed, as the "40 8" row logging "408" shows.
const char WrongHexData[] =
    "QString RegisterBase::writeCmd(short unsigned int, QString) wrong hexData:   \"%1\"";

// A register whose value needs more digits than its width allows.
class OversizedRegister : public RegisterBase
{
public:
    // 0x12345 has five hex digits, more than the four a one-word register gets, so writeValueCmd
    // hands an odd digit count on to writeCmd.
    quint32 value() const override { return 0x12345; }
};

} // namespace

class TestRegisterBase : public QObject
{
    Q_OBJECT
private slots:
    void readCmd_spellsAddressAndByteCount_data();
    void readCmd_spellsAddressAndByteCount();
    void writeCmd_sendsDataLeastSignificantByteFirst_data();
    void writeCmd_sendsDataLeastSignificantByteFirst();
    void writeCmd_oddDigitCount_givesEmptyTextAndLogs_data();
    void writeCmd_oddDigitCount_givesEmptyTextAndLogs();
    void writeValueCmd_padsValueToWidth_data();
    void writeValueCmd_padsValueToWidth();
    void writeValueCmd_tooManyDigits_givesEmptyText();
    void bareBase_holdsNothing();
    void tableRegister_fullWidthField_masksWithoutOverflow();
    void tableRegister_packsAndCutsFields();
};

void TestRegisterBase::readCmd_spellsAddressAndByteCount_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("byteCount");
    QTest::addColumn<QString>("expected");
    // After the read prefix, the address and byte count each follow as two lowercase hex digits,
    // so 0x0C and 4 give "0c04". The "0002" before them and the trailing " 0000" are the same in
    // every row.
    QTest::newRow("two words at 0x0c") << 0x0C << 4 << "04000002 0c04 0000";
    QTest::newRow("one word at 0x7c") << 0x7C << 2 << "04000002 7c02 0000";
    QTest::newRow("address 0") << 0x00 << 4 << "04000002 0004 0000";
}

void TestRegisterBase::readCmd_spellsAddressAndByteCount()
{
    QFETCH(int, address);
    QFETCH(int, byteCount);
    QFETCH(QString, expected);
    RegisterBase reg;
    QCOMPARE(reg.m_readPrefix, QStringLiteral("0400"));
    QCOMPARE(reg.readCmd(quint16(address), byteCount), expected);
}

void TestRegisterBase::writeCmd_sendsDataLeastSignificantByteFirst_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("expected");
    // Data bytes go out in reverse order, so "0408" becomes "0804". The four digits after the
    // prefix grow by two per data byte: 0002 with no data, 0004 with two bytes, 0006 with four.
    QTest::newRow("one word") << 0x7C << "0408" << "030000047c020804 0000";
    QTest::newRow("blanks removed") << 0x7C << "04 08" << "030000047c020804 0000";
    QTest::newRow("no data") << 0x7C << "" << "030000027c00 0000";
    // Hex letters keep their case, so "ABCD" is swapped to "CDAB" without being lowered.
    QTest::newRow("upper case kept") << 0x10 << "ABCD" << "030000041002CDAB 0000";
    QTest::newRow("two words") << 0x0C << "000186a0" << "030000060c04a0860100 0000";
}

void TestRegisterBase::writeCmd_sendsDataLeastSignificantByteFirst()
{
    QFETCH(int, address);
    QFETCH(QString, data);
    QFETCH(QString, expected);
    RegisterBase reg;
    QCOMPARE(reg.m_writePrefix, QStringLiteral("0300"));
    QCOMPARE(reg.writeCmd(quint16(address), data), expected);
}

void TestRegisterBase::writeCmd_oddDigitCount_givesEmptyTextAndLogs_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("logged");
    QTest::newRow("three digits") << "408" << "408";
    QTest::newRow("three digits with a blank") << "40 8" << "408";
    QTest::newRow("one digit") << "4" << "4";
}

void TestRegisterBase::writeCmd_oddDigitCount_givesEmptyTextAndLogs()
{
    QFETCH(QString, data);
    QFETCH(QString, logged);
    RegisterBase reg;
    // ignoreMessage silences the expected debug line, and it also fails the case if writeCmd never
    // prints that line.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QString::fromLatin1(WrongHexData).arg(logged)));
    const QString text = reg.writeCmd(0x7C, data);
    QVERIFY(text.isEmpty());
}

void TestRegisterBase::writeValueCmd_padsValueToWidth_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("words");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<QString>("expected");
    // The value is zero-padded to four hex digits per word before its bytes are reversed. For
    // example, 5 in one word becomes "0005" and then "0500", and 0x186A0 in two words becomes
    // "000186a0" and then "a0860100".
    QTest::newRow("one word, value 5") << 0x10 << 1 << 5u << "0300000410020500 0000";
    QTest::newRow("one word, 0x0408") << 0x7C << 1 << 0x0408u << "030000047c020804 0000";
    QTest::newRow("two words, small value") << 0x0C << 2 << 0x000186A0u << "030000060c04a0860100 0000";
    QTest::newRow("two words, all ones") << 0xF0 << 2 << 0xFFFFFFFFu << "03000006f004ffffffff 0000";
}

void TestRegisterBase::writeValueCmd_padsValueToWidth()
{
    QFETCH(int, address);
    QFETCH(int, words);
    QFETCH(quint32, value);
    QFETCH(QString, expected);
    // A single field spanning all 16 * words bits makes every bit of the value a field bit, so
    // value() returns the reset unchanged.
    const KaeRegisterRow row{"reg", quint16(address), quint16(words), value, {{"all", 0, quint8(16 * words)}}};
    KaeTableRegister reg(row);
    QCOMPARE(reg.value(), value);
    QCOMPARE(reg.writeValueCmd(), expected);
}

void TestRegisterBase::writeValueCmd_tooManyDigits_givesEmptyText()
{
    OversizedRegister reg;
    // Address and width are set by hand because OversizedRegister overrides only value().
    reg.m_address = 0x10;
    reg.m_width = 1;
    // The logged data is the full "12345", so the digits reach writeCmd neither padded nor cut.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QString::fromLatin1(WrongHexData).arg("12345")));
    QVERIFY(reg.writeValueCmd().isEmpty());
}

void TestRegisterBase::bareBase_holdsNothing()
{
    RegisterBase reg;
    reg.m_address = 0x20;
    // A register with no fields drops both writes: value and field stay 0, and the write command
    // carries two zero bytes at the set address.
    reg.setValue(0xFFFF);
    reg.setField(QStringLiteral("x"), 1);
    QCOMPARE(reg.value(), 0u);
    QCOMPARE(reg.field(QStringLiteral("x")), 0u);
    QVERIFY(reg.m_fieldNames.isEmpty());
    QCOMPARE(reg.writeValueCmd(), QStringLiteral("0300000420020000 0000"));
}

void TestRegisterBase::tableRegister_fullWidthField_masksWithoutOverflow()
{
    // A field 32 bits wide is the case where a mask made by shifting a 32-bit 1 by the width would
    // be undefined in C++. The mask and all stored values must still cover every bit.
    const KaeRegisterRow row{"wide", 0x10, 2, 0xFFFFFFFF, {{"all", 0, 32}}};
    KaeTableRegister reg(row);
    QCOMPARE(reg.fieldMask(), 0xFFFFFFFFu);
    QCOMPARE(reg.value(), 0xFFFFFFFFu);
    reg.setField(QStringLiteral("all"), 0x12345678);
    QCOMPARE(reg.field(QStringLiteral("all")), 0x12345678u);
    reg.setValue(0x80000001);
    QCOMPARE(reg.value(), 0x80000001u);
}

void TestRegisterBase::tableRegister_packsAndCutsFields()
{
    // A field at the top of a two-word register next to reserved bits.
    const KaeRegisterRow row{"r", 0x40, 2, 0x80000000, {{"lo", 0, 3}, {"mid", 8, 8}, {"top", 31, 1}}};
    KaeTableRegister reg(row);
    // Field names are the key, a dot and the field name, in table order.
    QCOMPARE(reg.m_fieldNames, QStringList({"r.lo", "r.mid", "r.top"}));
    QCOMPARE(reg.field(QStringLiteral("top")), 1u);
    // mid is 8 bits at bit 8, so 0x1AB is cut to 0xAB and lands as 0xAB00, while the reset bit 31
    // stays set.
    reg.setField(QStringLiteral("mid"), 0x1AB);
    QCOMPARE(reg.field(QStringLiteral("mid")), 0xABu);
    QCOMPARE(reg.value(), 0x8000AB00u);
    // lo is 3 bits wide, so writing all ones stores 7.
    reg.setField(QStringLiteral("lo"), 0xFFFFFFFF);
    QCOMPARE(reg.value(), 0x8000AB07u);
    reg.setField(QStringLiteral("top"), 0);
    QCOMPARE(reg.value(), 0x0000AB07u);
    // setValue keeps only bits that belong to fields, so 0xFFFFFFFF becomes 0x80000000 | 0xFF00 |
    // 0x7.
    reg.setValue(0xFFFFFFFF);
    QCOMPARE(reg.value(), 0x8000FF07u);
}

QTEST_GUILESS_MAIN(TestRegisterBase)
#include "tst_registerbase.moc"
