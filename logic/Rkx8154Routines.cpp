/*
 * Drives the chip's registers with three kinds of writes. Multi-step setups are RegisterWriteStep
 * tables of {address, width, value, mask}, run by applyRegisterSequence. Single fields use
 * i2c_write_masked with a field mask, and writeWhole replaces a whole register. The trim sweep
 * snapshots six registers first and tracks each write that was sent through chipWritesSent. It
 * then restores only the written ones inside a clean-up batch and reports those it could not
 * restore. Calibration polls a state bit under the work batch, then restores the TDC mode under a
 * clean-up batch.
 */
#include "Rkx8154Routines.h"

#include "KaeChipRegisterAccess.h"

#include <QDebug>
#include <QString>
#include <QStringList>

#include <cmath>

namespace {

// Byte addresses of the chip's registers.
namespace Reg {
constexpr uint8_t Mcr = 0x00;
constexpr uint8_t SysReset = 0x02;
constexpr uint8_t LaserCycles = 0x08;
constexpr uint8_t LaserCyclesAct = 0x0A;
constexpr uint8_t LaserCntsPerFrm = 0x0C;
constexpr uint8_t SpadCombMode = 0x12;
constexpr uint8_t I2cCfg = 0x14;
constexpr uint8_t I2cCfgChange = 0x16;
constexpr uint8_t SpiCtrl = 0x18;
constexpr uint8_t SpiTransGap = 0x1A;
constexpr uint8_t TdcEn = 0x1E;
constexpr uint8_t HistCalResult1_0 = 0x2E;
constexpr uint8_t HistCalResult1_3 = 0x34;
constexpr uint8_t SpadUnitMask0 = 0x3E;
constexpr uint8_t HistOutFmt = 0x52;
constexpr uint8_t ZoneSel = 0x54;
constexpr uint8_t DacDataMax = 0x64;
constexpr uint8_t DacDataManual = 0x66;
constexpr uint8_t TempComp = 0x6A;
constexpr uint8_t AdcTempHth = 0x6E;
constexpr uint8_t AdcTempLth = 0x70;
constexpr uint8_t AnaCtrl = 0x72;
constexpr uint8_t VAdc = 0x76;
constexpr uint8_t IDac = 0x78;
constexpr uint8_t Boost = 0x7A;
constexpr uint8_t LaserDiodeDriver = 0x7C;
constexpr uint8_t CopSpPeakMin = 0x92;
constexpr uint8_t CopCsumMin = 0x94;
constexpr uint8_t CopCalNum = 0x98;
constexpr uint8_t SubFix = 0x9A;
constexpr uint8_t CopCalCtrl = 0x9C;
constexpr uint8_t HistoutTrigger = 0x9E;
constexpr uint8_t CopVaScale = 0xA0;
constexpr uint8_t CopSaCfg = 0xA2;
constexpr uint8_t TdcTrimMode = 0xAA;
constexpr uint8_t TdcTrimCtl = 0xAE;
constexpr uint8_t TdcTrimState = 0xB0;
constexpr uint8_t TdcCntOut = 0xB4;
constexpr uint8_t TdcTrimCfg0 = 0xBC;
constexpr uint8_t TdcMode = 0xD4;
constexpr uint8_t ResultEnd = 0xD8;
constexpr uint8_t FrameEnd = 0xDA;
} // namespace Reg

// As a step's mask, -1 sets every bit, the same all-ones mask that writeWhole passes, so the whole
// register is replaced.
constexpr int32_t Whole = -1;
constexpr unsigned DacMax = 0x3FF;
constexpr unsigned ClockHz = 100000000;
constexpr unsigned MinLaserFreq = 1526;   // below it the cycle count leaves 16 bits
// This is the largest frame count accepted, 262143.
constexpr unsigned MaxFrameCount = 0x3FFFF;
constexpr int TdcGroups = 4;
constexpr int TrimSteps = 16;
constexpr int CalibrationReads = 500;

// The TDC enable is cleared before the reset bits are set and before bit 0 of Mcr is set.
// RegisterSequenceEnd ends the table.
const RegisterWriteStep InitTable[] = {
    {Reg::TdcEn, 2, 0x0000, Whole},
    {Reg::SysReset, 2, 0x0101, 0x0101},
    {Reg::Mcr, 2, 0x0001, 0x0001},
    RegisterSequenceEnd,
};

// Chip bit position of column 0 of each row, and the distance from column i - 1 to column i.
const int SpadRowStart[8] = {42, 40, 34, 32, 10, 8, 2, 0};
// Row 0 starts at 42 and visits 42, 43, 46, 47, 58, 59, 62, 63, then 106 through 127. Row 7 starts
// at 0 and ends at 85. Every position stays within 0 to 127, the 128 bits of the eight 16-bit mask
// words.
const int SpadColumnStep[16] = {0, 1, 3, 1, 11, 1, 3, 1, 43, 1, 3, 1, 11, 1, 3, 1};

int writeWhole(uint8_t address, uint8_t width, uint32_t value)
{
    return i2c_write_masked(address, width, value, 0xFFFFFFFFu);
}

int read16(uint8_t address, uint16_t *out)
{
    uint8_t bytes[2] = {};
    // The first byte received is the low byte, so bytes 0x34, 0x12 give 0x1234.
    const int result = i2c_master_Rev(address, bytes, 2, 50);
    *out = uint16_t(bytes[0] | bytes[1] << 8);
    return result;
}

int readFrameAndResultEnd()
{
    uint16_t ignored = 0;
    // ResultEnd is read only after FrameEnd was read without error. Both values are discarded.
    if (read16(Reg::FrameEnd, &ignored) != 0)
        return -1;
    return read16(Reg::ResultEnd, &ignored);
}

// A register the trim sweep changes, read before it and written back after it if the sweep wrote it.
struct TrimSnapshot {
    uint8_t address;
    const char *name;
    uint16_t value;
    bool written;
};

class TrimRegisters
{
public:
    int save()
    {
        // The snapshot stops at the first failed read, and no write has been made yet at that
        // point.
        for (TrimSnapshot &r : m_registers) {
            if (read16(r.address, &r.value) != 0)
                return -1;
        }
        return 0;
    }

    // A write that went out counts, answered or not: the module may take it without answering.
    template <typename Write>
    int write(uint8_t address, Write &&write)
    {
        // The change in the sent-write counter marks a register for restore even when write()
        // returned a failure.
        const unsigned before = chipWritesSent();
        const int result = write();
        if (chipWritesSent() != before) {
            for (TrimSnapshot &r : m_registers) {
                // The sweep's configuration addresses, TdcTrimCfg0 + 2 * group, match snapshot
                // entries 0 to 3 by address.
                if (r.address == address)
                    r.written = true;
            }
        }
        return result;
    }

    // Puts back those written, as a clean-up that the work's stop does not stop. Returns the
    // names of those that could not be put back, and why in *why.
    QStringList restore(QString *why)
    {
        const ChipRequestBatch cleanup(ChipRequestBatch::Cleanup);
        QStringList failed;
        QString firstWhy;
        for (const TrimSnapshot &r : m_registers) {
            if (r.written && writeWhole(r.address, 2, r.value) != 0) {
                failed << QLatin1String(r.name);
                // Only the first failure's reason is kept, however many registers fail.
                if (firstWhy.isEmpty())
                    firstWhy = chipFailureText();
            }
        }
        const QString stopped = cleanup.stopText();
        *why = stopped.isEmpty() ? firstWhy : stopped;
        return failed;
    }

private:
    TrimSnapshot m_registers[6] = {
        {Reg::TdcTrimCfg0, "tdc_trim_cfg_0", 0, false},
        {uint8_t(Reg::TdcTrimCfg0 + 2), "tdc_trim_cfg_1", 0, false},
        {uint8_t(Reg::TdcTrimCfg0 + 4), "tdc_trim_cfg_2", 0, false},
        {uint8_t(Reg::TdcTrimCfg0 + 6), "tdc_trim_cfg_3", 0, false},
        {Reg::TdcTrimMode, "tdc_trim_mode", 0, false},
        {Reg::TdcMode, "tdc_mode", 0, false},
    };
};

// "未恢复寄存器：<names>", followed by why.
QString notRestoredText(const QStringList &names, const QString &why)
{
    // No names gives an empty text, which callers can test for.
    if (names.isEmpty())
        return QString();
    return QStringLiteral("未恢复寄存器：") + names.join(QStringLiteral(", "))
        + (why.isEmpty() ? QString() : QStringLiteral("；") + why);
}

int sweepTdcGroups(const char *signature, TrimRegisters &registers)
{
    for (int group = 0; group < TdcGroups; ++group) {
        // The group goes into bits 4 to 5 of the trim mode, so group 3 writes 0x30 under mask
        // 0x30.
        if (registers.write(Reg::TdcTrimMode, [group] { return i2c_write_masked(Reg::TdcTrimMode, 2, uint32_t(group) << 4, 0x30); }) != 0)
            return -1;
        const uint8_t config = uint8_t(Reg::TdcTrimCfg0 + 2 * group);
        uint16_t s[TrimSteps] = {};
        uint16_t f[TrimSteps] = {};
        for (int step = 0; step < TrimSteps; ++step) {
            // The step fills both low nibbles: step 5 writes 0x55.
            if (registers.write(config, [config, step] { return writeWhole(config, 2, uint32_t(step | step << 4)); }) != 0)
                return -1;
            // Bit 1 of the trim control is set, then one delay unit passes before the counts are
            // read.
            if (i2c_write_masked(Reg::TdcTrimCtl, 2, 2, 2) != 0)
                return -1;
            i2c_master_Delay(1);
            uint32_t counts = 0;
            if (i2c_master_ReadU32(Reg::TdcCntOut, &counts) != 0)
                return -1;
            // The low half of the 32-bit count goes to the s buffer and the high half to the f
            // buffer.
            s[step] = uint16_t(counts);
            f[step] = uint16_t(counts >> 16);
        }
        QString line = QStringLiteral("tdc_cur_s_buff: ");
        for (uint16_t v : s)
            line += QString::number(v) + QLatin1Char(' ');
        line += QStringLiteral(", tdc_cur_f_buff: ");
        for (uint16_t v : f)
            line += QString::number(v) + QLatin1Char(' ');
        // One log line per group lists its 16 s counts and 16 f counts.
        qInfo().noquote() << signature << line;
    }
    return 0;
}

} // namespace

int RKX8154_Init()
{
    i2c_master_Init();
    return applyRegisterSequence(InitTable);
}

int RKX8154_ManualConSpadVol(unsigned int manual, unsigned int max)
{
    // This requires manual <= max <= 0x3FF, so max 0x400 or manual 5 with max 4 writes nothing.
    if (max > DacMax || manual > max)
        return -1;
    const RegisterWriteStep steps[] = {
        {Reg::IDac, 2, 3, 3},
        {Reg::Boost, 2, 1, 1},
        {Reg::DacDataMax, 2, int32_t(max), Whole},
        {Reg::DacDataManual, 2, int32_t(manual), Whole},
    };
    return applyRegisterSequence(steps);
}

int RKX8154_TdcManual_Trim(unsigned char, QString *notRestored)
{
    const char *signature = "int RKX8154_TdcManual_Trim(unsigned char)";
    // One batch: a write without an answer holds the next of its code until that answer has come
    // or can no longer come, and a module found not answering is asked nothing more.
    const ChipRequestBatch batch;
    TrimRegisters registers;
    if (notRestored)
        notRestored->clear();
    // A failed snapshot returns before any write, so there is nothing to restore.
    if (registers.save() != 0)
        return -1;

    int result = -1;
    // The sweep runs only if setting bits 0x42 of the trim mode returned 0; otherwise result stays
    // -1.
    if (registers.write(Reg::TdcTrimMode, [] { return i2c_write_masked(Reg::TdcTrimMode, 2, 0x42, 0x42); }) == 0) {
        // The sweep runs whatever this answers.
        registers.write(Reg::TdcMode, [] { return i2c_write_masked(Reg::TdcMode, 2, 2, 3); });
        result = sweepTdcGroups(signature, registers);
    }

    QString why;
    const QStringList failed = registers.restore(&why);
    if (!failed.isEmpty()) {
        const QString text = notRestoredText(failed, why);
        qWarning().noquote() << signature << text;
        if (notRestored)
            *notRestored = text;
        // A register left unrestored makes the whole trim fail, even after a successful sweep.
        result = -1;
    }
    return result;
}

int RKX8154_TdcCalibrate()
{
    const ChipRequestBatch batch;
    // These steps set the TDC mode to 2, clear bit 6 of the trim mode and set bit 2 of the trim
    // control to start calibration.
    const RegisterWriteStep start[] = {
        {Reg::TdcMode, 2, 2, Whole},
        {Reg::TdcTrimMode, 2, 0, 0x40},
        {Reg::TdcTrimCtl, 2, 4, 4},
    };
    if (applyRegisterSequence(start) != 0)
        return -1;

    bool ready = false;
    // Polls up to 500 times with one delay unit between reads. The loop ends early when bit 0 of
    // the state is set or a read fails.
    for (int read = 0; read < CalibrationReads && !ready; ++read) {
        if (read > 0)
            i2c_master_Delay(1);
        uint8_t state = 0;
        if (i2c_master_Rev(Reg::TdcTrimState, &state, 1, 50) != 0)
            break;
        ready = state & 1;
    }
    // Put back also when the polls stopped the batch.
    const ChipRequestBatch cleanup(ChipRequestBatch::Cleanup);
    // The TDC mode is written back to 0 whether the polls succeeded or not.
    const int restored = writeWhole(Reg::TdcMode, 2, 0);
    if (restored != 0)
        qWarning().noquote() << "int RKX8154_TdcCalibrate()" << notRestoredText({QStringLiteral("tdc_mode")}, chipFailureText());
    return ready && restored == 0 ? 0 : -1;
}

int RKX8154_SetI2cSlaveAddress(unsigned int address)
{
    const RegisterWriteStep steps[] = {
        {Reg::I2cCfg, 2, int32_t(address & 0x7F), 0x7F},
        {Reg::I2cCfgChange, 2, 1, 1},
    };
    return applyRegisterSequence(steps);
}

int RKX8154_SetSpiCtrl(unsigned int divider, unsigned int mode, unsigned int lsbFirst,
                       unsigned int csPolarity, unsigned int enable)
{
    // Mode bit 1 goes to bit 8 and mode bit 0 to bit 9. For example, divider 4, mode 3 and enable
    // 1 give 0x1304.
    const uint32_t value = (divider & 0xFF) | ((mode >> 1) & 1) << 8 | (mode & 1) << 9 | (lsbFirst & 1) << 10
        | (csPolarity & 1) << 11 | (enable & 1) << 12;
    return writeWhole(Reg::SpiCtrl, 2, value);
}

int RKX8154_SetSpiTransGap(unsigned int gap)
{
    return writeWhole(Reg::SpiTransGap, 2, gap & 0xFF);
}

int RKX8154_EnableAdc()
{
    const RegisterWriteStep steps[] = {
        {Reg::SysReset, 2, 0x100, 0x100},
        {Reg::VAdc, 2, 0x101, 0x10F},
    };
    return applyRegisterSequence(steps);
}

int RKX8154_SetAdcTempThreshold(unsigned int high, unsigned int low)
{
    const RegisterWriteStep steps[] = {
        {Reg::AdcTempHth, 2, int32_t(high & 0xFFFF), Whole},
        {Reg::AdcTempLth, 2, int32_t(low & 0xFFFF), Whole},
    };
    return applyRegisterSequence(steps);
}

int RKX8154_SetTempCompSpadVol(float slope, unsigned int offset, unsigned int max, unsigned int t1)
{
    // The slope field holds slope x 512 in 10 bits.
    if (!std::isfinite(slope) || slope < 0.0f || slope >= 2.0f)
        return -1;
    // Slope 1.5 gives 768. The bound slope < 2 keeps the value below 1024. TempComp then packs
    // offset in bits 0 to 9, slope in bits 10 to 19 and t1 in bits 20 to 29.
    const uint32_t s = uint32_t(slope * 512) & 0x3FF;
    const RegisterWriteStep steps[] = {
        {Reg::DacDataMax, 2, int32_t(max & 0xFFFF), Whole},
        {Reg::IDac, 2, 1, 3},
        {Reg::VAdc, 2, 0x101, Whole},
        {Reg::TempComp, 4, int32_t((offset & 0x3FF) | s << 10 | (t1 & 0x3FF) << 20), Whole},
        {Reg::Boost, 2, 1, 1},
    };
    return applyRegisterSequence(steps);
}

int RKX8154_SetBoostFlags(unsigned int a, unsigned int b)
{
    // Only bits 14 and 15 change; the mask leaves the rest of Boost as it was.
    return i2c_write_masked(Reg::Boost, 2, (a & 1) << 14 | (b & 1) << 15, 0xC000);
}

int RKX8154_ReadRegByte(uint8_t address, uint8_t *out)
{
    return i2c_master_Rev(address, out, 1, 50);
}

int RKX8154_ClearReg(uint8_t address)
{
    const uint8_t bytes[2] = {0x00, 0x00};
    // This is a raw two-byte write, not a masked one, so the whole 16-bit register is replaced.
    return i2c_master_Write(address, bytes, 2, 50);
}

int RKX8154_SetRegBit8(uint8_t address)
{
    const uint8_t bytes[2] = {0x00, 0x01};
    // The bytes 0x00 and 0x01 go out in that order as a raw write and replace the whole register.
    return i2c_master_Write(address, bytes, 2, 50);
}

int RKX8154_SetSpadUnitMask(const uint8_t *data)
{
    uint16_t words[8] = {};
    for (int row = 0; row < 8; ++row) {
        // Each row's 16 unit bits come low byte first from data[1 + 2 * row] and data[2 + 2 *
        // row].
        const unsigned bits = data[1 + 2 * row] | data[2 + 2 * row] << 8;
        int position = SpadRowStart[row];
        for (int column = 0; column < 16; ++column) {
            if (column > 0)
                position += SpadColumnStep[column];
            if (bits & (1u << column))
                words[position / 16] |= uint16_t(1u << (position % 16));
        }
    }
    RegisterWriteStep steps[9];
    for (int r = 0; r < 8; ++r)
        steps[r] = {uint8_t(Reg::SpadUnitMask0 + 2 * r), 2, words[r], Whole};
    // The combining mode is written last, after all eight mask words.
    steps[8] = {Reg::SpadCombMode, 2, data[0], Whole};
    return applyRegisterSequence(steps);
}

int RKX8154_SetZoneSel(unsigned int zone)
{
    return writeWhole(Reg::ZoneSel, 2, zone & 1);
}

int RKX8154_SetTdcEn(unsigned int mask)
{
    return writeWhole(Reg::TdcEn, 2, mask & 0xF);
}

int RKX8154_SetLaserFreqFps(unsigned int fps, unsigned int laserFreq)
{
    if (laserFreq < MinLaserFreq || laserFreq > ClockHz || fps == 0)
        return -1;
    // fps 30 and laserFreq 1000000 give cycles 100 and count 100000000 / 30 / 100 = 33333.
    // laserFreq 1526 gives 65530 cycles, while 1525 would give 65573, above 16 bits.
    const unsigned cycles = ClockHz / laserFreq;
    const unsigned count = ClockHz / fps / cycles;
    if (count < 1 || count > MaxFrameCount)
        return -1;
    const RegisterWriteStep steps[] = {
        {Reg::LaserCycles, 2, int32_t(cycles), Whole},
        {Reg::LaserCntsPerFrm, 4, int32_t(count), Whole},
    };
    return applyRegisterSequence(steps);
}

int RKX8154_SetLaserDriver(unsigned int mode, unsigned int pulseWidth)
{
    const RegisterWriteStep steps[] = {
        {Reg::AnaCtrl, 4, 8, 8},
        {Reg::LaserDiodeDriver, 2, int32_t(1 | (mode & 1) << 1 | (pulseWidth & 3) << 2), 0x0F},
    };
    return applyRegisterSequence(steps);
}

int RKX8154_SetSingleMode()
{
    // Sets bit 8 of Mcr, reads FrameEnd and ResultEnd, and only then sets bit 1; any failure stops
    // the sequence.
    if (i2c_write_masked(Reg::Mcr, 2, 0x100, 0x100) != 0)
        return -1;
    if (readFrameAndResultEnd() != 0)
        return -1;
    return i2c_write_masked(Reg::Mcr, 2, 2, 2);
}

int RKX8154_ClearSingleMode()
{
    i2c_write_masked(Reg::Mcr, 2, 0x100, 0x100);   // the mode clears whatever this answers
    if (readFrameAndResultEnd() != 0)
        return -1;
    // Clears bit 1 of Mcr, the bit that RKX8154_SetSingleMode sets.
    return i2c_write_masked(Reg::Mcr, 2, 0, 2);
}

int RKX8154_PulseMcrBit8()
{
    // Sets bit 8 of Mcr and then clears it, as two steps of one sequence.
    const RegisterWriteStep steps[] = {
        {Reg::Mcr, 2, 0x100, 0x100},
        {Reg::Mcr, 2, 0, 0x100},
    };
    return applyRegisterSequence(steps);
}

int RKX8154_Start()
{
    return i2c_write_masked(Reg::Mcr, 2, 1, 1);
}

int RKX8154_SetOutputEnable(unsigned int which)
{
    switch (which) {
    case 0: return i2c_write_masked(Reg::HistOutFmt, 2, 2, 2);
    case 1: return i2c_write_masked(Reg::HistOutFmt, 2, 1, 1);
    // Any other value returns 0 without a write.
    default: return 0;
    }
}

int RKX8154_SetHistoutMode(unsigned int on)
{
    return i2c_write_masked(Reg::CopCalCtrl, 2, (on & 1) << 13, 0x2000);
}

int RKX8154_ReadHistoutValue(uint16_t *out)
{
    return read16(Reg::HistoutTrigger, out);
}

int RKX8154_ReadHistCalResult1(uint8_t *out)
{
    return i2c_master_Rev(Reg::HistCalResult1_0, out, 14, 50);
}

int RKX8154_ReadHistCalResult1_3(uint16_t *out)
{
    return read16(Reg::HistCalResult1_3, out);
}

int RKX8154_SetTdcSubFix(unsigned int v)
{
    // The value goes into the high byte; the low byte is left as it was.
    return i2c_write_masked(Reg::SubFix, 2, (v & 0xFF) << 8, 0xFF00);
}

int RKX8154_SetCopVaScale(unsigned int v)
{
    return writeWhole(Reg::CopVaScale, 2, v & 0xFF);
}

int RKX8154_SetCopCalNum(unsigned int v)
{
    return writeWhole(Reg::CopCalNum, 2, v & 0x7F);
}

int RKX8154_SetLaserCyclesAct(unsigned int v)
{
    return writeWhole(Reg::LaserCyclesAct, 2, v & 0xFF);
}

int RKX8154_SetLongrangeMode(unsigned int on)
{
    return i2c_write_masked(Reg::CopCalCtrl, 2, (on & 1) << 11, 0x800);
}

int RKX8154_SetCopSpPeakMin(unsigned int v)
{
    return writeWhole(Reg::CopSpPeakMin, 2, v & 0xFFF);
}

int RKX8154_SetCopCsumMin(unsigned int v)
{
    return writeWhole(Reg::CopCsumMin, 2, v & 0xFFFF);
}

int RKX8154_SetCopSaCfg(unsigned int a, unsigned int b, unsigned int c)
{
    // c goes to bits 0 to 7, a to bits 16 to 23 and b to bits 24 to 31. The mask leaves bits 8 to
    // 15 unchanged.
    return i2c_write_masked(Reg::CopSaCfg, 4, (c & 0xFF) | (a & 0xFF) << 16 | (b & 0xFF) << 24, 0xFFFF00FF);
}
