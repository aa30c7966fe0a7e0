#pragma once

#include <cstdint>

class QString;

// Routines that drive the RKX8154 chip by register address through the chip register access
// functions. Each returns 0 for success and -1 for failure (also for arguments a field cannot
// hold), stops at its first failed register access and shows nothing.

int RKX8154_Init();
// Manual SPAD high-voltage DAC value; manual must not exceed max, nor either 0x3FF.
int RKX8154_ManualConSpadVol(unsigned int manual, unsigned int max);
// Sweeps the trim settings of the four TDC groups and logs the counts; cScale is not used.
// The trim configuration, trim mode and TDC mode registers it wrote are put back afterwards, also
// after a failure, as long as the module answers; those it could not put back are logged and,
// with why, written to notRestored (empty when none). Blocks for a few hundred exchanges.
int RKX8154_TdcManual_Trim(unsigned char cScale, QString *notRestored = nullptr);
// Puts the TDC mode back to 0 at the end, also after a failed status poll.
int RKX8154_TdcCalibrate();

int RKX8154_SetI2cSlaveAddress(unsigned int address);
int RKX8154_SetSpiCtrl(unsigned int divider, unsigned int mode, unsigned int lsbFirst,
                       unsigned int csPolarity, unsigned int enable);
int RKX8154_SetSpiTransGap(unsigned int gap);
int RKX8154_EnableAdc();
int RKX8154_SetAdcTempThreshold(unsigned int high, unsigned int low);
// slope must be finite and 0 <= slope < 2.
int RKX8154_SetTempCompSpadVol(float slope, unsigned int offset, unsigned int max, unsigned int t1);
int RKX8154_SetBoostFlags(unsigned int a, unsigned int b);
int RKX8154_ReadRegByte(uint8_t address, uint8_t *out);
int RKX8154_ClearReg(uint8_t address);
int RKX8154_SetRegBit8(uint8_t address);
// data[0]: combining mode; data[1..16]: eight 16-bit rows of the 8 x 16 unit map, low byte first.
int RKX8154_SetSpadUnitMask(const uint8_t *data);
int RKX8154_SetZoneSel(unsigned int zone);
int RKX8154_SetTdcEn(unsigned int mask);
// laserFreq 1526 .. 100000000 Hz; the frame count that results must lie in 1 .. 0x3FFFF.
int RKX8154_SetLaserFreqFps(unsigned int fps, unsigned int laserFreq);
int RKX8154_SetLaserDriver(unsigned int mode, unsigned int pulseWidth);
int RKX8154_SetSingleMode();
int RKX8154_ClearSingleMode();
int RKX8154_PulseMcrBit8();
int RKX8154_Start();
// 0: histogram output, 1: result output; any other value writes nothing.
int RKX8154_SetOutputEnable(unsigned int which);
int RKX8154_SetHistoutMode(unsigned int on);
int RKX8154_ReadHistoutValue(uint16_t *out);
int RKX8154_ReadHistCalResult1(uint8_t *out);   // 14 bytes
int RKX8154_ReadHistCalResult1_3(uint16_t *out);
int RKX8154_SetTdcSubFix(unsigned int v);
int RKX8154_SetCopVaScale(unsigned int v);
int RKX8154_SetCopCalNum(unsigned int v);
int RKX8154_SetLaserCyclesAct(unsigned int v);
int RKX8154_SetLongrangeMode(unsigned int on);
int RKX8154_SetCopSpPeakMin(unsigned int v);
int RKX8154_SetCopCsumMin(unsigned int v);
int RKX8154_SetCopSaCfg(unsigned int a, unsigned int b, unsigned int c);
