/*
 * Turns I2C-style reads and writes into register command texts and sends each as one synchronous
 * exchange, through the hub or through a transport a test installs with setChipTransport. A masked
 * write reads the register first unless the mask is all ones, and applyRegisterSequence runs
 * masked writes until a failure, the end marker or the count. ChipRequestBatch wraps a hub batch
 * around the exchanges made during its life. The write counter and the failure text report on what
 * went out.
 */
#include "KaeChipRegisterAccess.h"

#include "KaeBll.h"
#include "KaeRequestBatch.h"

#include <QDebug>

namespace {

KaeChipTransport &transport()
{
    // Built on first use with both functions empty, which selects the hub; setChipTransport
    // replaces it.
    static KaeChipTransport t;
    return t;
}

QString hex(unsigned value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0'));
}

unsigned s_writesSent = 0;

int sendWrite(const QString &text)
{
    if (transport().write) {
        // A test transport counts every write; through the hub a write counts only when the hub
        // did not hold it back.
        ++s_writesSent;
        return transport().write(text);
    }
    KaeBll *hub = KaeBll::getInstance();
    const int result = hub->syncWriteRegister(text);
    if (!hub->lastRequestHeld())
        ++s_writesSent;
    return result;
}

bool testTransport()
{
    // Either function being set counts as a test transport, which also turns off the hub batch and
    // the failure text.
    return transport().write || transport().read;
}

QByteArray sendRead(const QString &text)
{
    if (transport().read)
        return transport().read(text);
    return KaeBll::getInstance()->syncSendReadRegisterReturnByteArray(text);
}

bool isEndMarker(const RegisterWriteStep &step)
{
    // The mask is not compared, so any step with address 0xFF, width 0xFF and value -1 ends the
    // sequence.
    return step.address == RegisterSequenceEnd.address && step.width == RegisterSequenceEnd.width
        && step.value == RegisterSequenceEnd.value;
}

} // namespace

void setChipTransport(KaeChipTransport t)
{
    transport() = std::move(t);
}

QString chipWriteText(uint8_t address, const uint8_t *data, uint8_t count)
{
    // The length field is the data count plus 2; e.g. address 0x40 and one byte 0xab give
    // "03000003 40 01ab 0000", with hex digits in lower case.
    QString text = QStringLiteral("0300") + hex(count + 2u, 4) + QLatin1Char(' ') + hex(address, 2)
        + QLatin1Char(' ') + hex(count, 2);
    for (int i = 0; i < count; ++i)
        text += hex(data[i], 2);
    return text + QStringLiteral(" 0000");
}

QString chipReadText(uint8_t address, uint8_t count)
{
    return QStringLiteral("04000002 ") + hex(address, 2) + hex(count, 2) + QStringLiteral(" 0000");
}

int i2c_master_Write(uint8_t address, const uint8_t *data, uint8_t count, uint16_t)
{
    return sendWrite(chipWriteText(address, data, count));
}

int i2c_master_Rev(uint8_t address, uint8_t *buffer, uint8_t count, uint16_t)
{
    const QByteArray reply = sendRead(chipReadText(address, count));
    qDebug().noquote() << "int i2c_master_Rev(unsigned char, unsigned char*, unsigned char, short unsigned int)"
                       << "read register return:" << reply.toHex();
    // [status][width][value]: an error status or a short value would merge garbage.
    if (reply.size() < 2 + count || qint8(reply.at(0)) != 0)
        return -1;
    for (int i = 0; i < count; ++i)
        buffer[i] = uint8_t(reply.at(2 + i));
    return 0;
}

int i2c_master_ReadU32(uint8_t address, uint32_t *out)
{
    uint8_t bytes[4] = {};
    // On a failed read the bytes stay zero, so *out becomes 0 alongside the -1.
    const int result = i2c_master_Rev(address, bytes, 4, 50);
    *out = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return result;
}

int i2c_write_masked(uint8_t address, uint8_t width, uint32_t value, uint32_t mask)
{
    if (width != 1 && width != 2 && width != 4)
        return -1;

    uint32_t next = value;
    if (mask != 0xFFFFFFFFu) {
        uint32_t current = 0;
        if (width == 4) {
            if (i2c_master_ReadU32(address, &current) != 0)
                return -1;
        } else {
            uint8_t bytes[2] = {};
            if (i2c_master_Rev(address, bytes, width, 50) != 0)
                return -1;
            // For width 1 only bytes[0] is filled, so the high byte of current stays 0.
            current = bytes[0] | uint32_t(bytes[1]) << 8;
        }
        // E.g. value 0x12, mask 0x0F, current 0xA5: 0x02 | 0xA0 gives 0xA2.
        next = (value & mask) | (current & ~mask);
    }

    uint8_t bytes[4] = {};
    // Least significant byte first; only width bytes are sent.
    for (int i = 0; i < width; ++i)
        bytes[i] = uint8_t(next >> (8 * i));
    return i2c_master_Write(address, bytes, width, 50);
}

int applyRegisterSequence(const RegisterWriteStep *steps, std::size_t count)
{
    for (std::size_t i = 0; i < count && !isEndMarker(steps[i]); ++i) {
        const RegisterWriteStep &step = steps[i];
        if (i2c_write_masked(step.address, step.width, uint32_t(step.value), uint32_t(step.mask)) != 0)
            return -1;
    }
    return 0;
}

// No hub batch is made with a test transport, so stopText is then empty; the batch made here is
// owned and deleted with this object.
ChipRequestBatch::ChipRequestBatch(Kind kind)
    : m_batch(testTransport() ? nullptr
                              : new KaeRequestBatch(kind == Cleanup ? KaeBll::BatchKind::Cleanup : KaeBll::BatchKind::Work))
{
}

ChipRequestBatch::~ChipRequestBatch()
{
    delete m_batch;
}

QString ChipRequestBatch::stopText() const
{
    return m_batch ? m_batch->stopText() : QString();
}

unsigned chipWritesSent()
{
    return s_writesSent;
}

QString chipFailureText()
{
    if (testTransport())
        return QString();
    return KaeBll::getInstance()->whyNotAnswered();
}

void i2c_master_Delay(int)
{
}

void i2c_master_Init()
{
}
