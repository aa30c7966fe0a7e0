#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

// A small I2C-master-like interface for chip code, on top of raw register frames: every call
// is one synchronous exchange through the hub. All functions return 0 for success, -1 for
// failure, and show nothing.

// One step of a register sequence. A mask of all ones (-1) writes the value without reading
// the register first; otherwise only the mask's bits change.
struct RegisterWriteStep {
    uint8_t address;
    uint8_t width;   // bytes written: 1, 2 or 4
    int32_t value;
    int32_t mask;
};

// Ends a sequence early; a sequence also ends after the count its caller gives.
constexpr RegisterWriteStep RegisterSequenceEnd = {0xFF, 0xFF, -1, -1};

// Where the register texts go; by default the hub's syncWriteRegister and
// syncSendReadRegisterReturnByteArray. Tests put their own in; empty functions restore the hub.
struct KaeChipTransport {
    std::function<int(const QString &)> write;
    std::function<QByteArray(const QString &)> read;
};
void setChipTransport(KaeChipTransport transport);

// Register command texts, e.g. "03000004 78 020300 0000" and "04000002 b002 0000".
QString chipWriteText(uint8_t address, const uint8_t *data, uint8_t count);
QString chipReadText(uint8_t address, uint8_t count);

// The last argument of the two primitives is not used (callers pass 50).
int i2c_master_Write(uint8_t address, const uint8_t *data, uint8_t count, uint16_t timeout);
// Fills count bytes, least significant first. Fails (buffer untouched) on no reply, a non-zero
// status, or a reply that holds fewer bytes than asked for.
int i2c_master_Rev(uint8_t address, uint8_t *buffer, uint8_t count, uint16_t timeout);
int i2c_master_ReadU32(uint8_t address, uint32_t *out);
// Read-modify-write of 1, 2 or 4 bytes; never writes after a failed read.
int i2c_write_masked(uint8_t address, uint8_t width, uint32_t value, uint32_t mask);

// Applies the steps in order until the end marker or count steps; -1 at the first failure,
// leaving the steps before it applied.
int applyRegisterSequence(const RegisterWriteStep *steps, std::size_t count);
template <std::size_t N>
int applyRegisterSequence(const RegisterWriteStep (&steps)[N])
{
    return applyRegisterSequence(steps, N);
}

class KaeRequestBatch;

// The register exchanges made while it lives form one batch of the hub (KaeRequestBatch): a
// request waits for the replies still owed to earlier ones of the batch up to their deadlines, and
// once the module has left two unanswered nothing more is sent. A Cleanup batch (the writes that
// put registers back) goes on after the batch around it stopped, each write once the replies owed
// of its code have come or can no longer come, until the module leaves two of them unanswered.
// With a test transport in place it does nothing.
class ChipRequestBatch
{
public:
    enum Kind { Work, Cleanup };
    explicit ChipRequestBatch(Kind kind = Work);
    ~ChipRequestBatch();
    ChipRequestBatch(const ChipRequestBatch &) = delete;
    ChipRequestBatch &operator=(const ChipRequestBatch &) = delete;

    // Why the batch stopped sending; empty while it goes on.
    QString stopText() const;

private:
    KaeRequestBatch *m_batch = nullptr;
};

// Register writes that went out so far; one the hub held back is not counted.
unsigned chipWritesSent();
// Why the last register exchange failed, for the user (an owed reply, a stopped batch, no answer
// in time); empty when there is nothing to add, and with a test transport.
QString chipFailureText();

// Hooks of the chip code: the link needs no set-up and no pause between status reads.
void i2c_master_Delay(int ms);
void i2c_master_Init();
