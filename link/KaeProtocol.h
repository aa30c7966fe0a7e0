#pragma once

#include <QtGlobal>

// The numbers of the serial protocol: device addresses (byte 1 of a frame), request codes (byte 3;
// a reply carries the code of its request) and the no-target marker.

// Bus address of each product family.
namespace KaeAddress {

constexpr quint8 Vnq8203 = 2;   // VNQ8215
constexpr quint8 Rkx8154 = 3;   // RKX8173M, RKX8186M
constexpr quint8 Rkv8146 = 4;   // RKV8146, RKV8146-Zq

} // namespace KaeAddress

namespace KaeCode {

constexpr quint8 StreamLine = 0x01;
constexpr quint8 StopStream = 0x02;
constexpr quint8 WriteRegister = 0x03;
constexpr quint8 ReadRegister = 0x04;
constexpr quint8 SetMode = 0x04;            // shares its code with a register read
constexpr quint8 SetBoardInfo = 0x05;
constexpr quint8 GetBoardInfo = 0x06;       // length field: the wanted reply size
constexpr quint8 StreamHistogram = 0x07;
constexpr quint8 StreamHistHeat = 0x08;     // address 4 only
constexpr quint8 StreamHeat = 0x09;
constexpr quint8 SetExposure = 0x09;        // address 2: the heat code sets the exposure time
constexpr quint8 QueryVersion = 0x0A;
constexpr quint8 SetTrim = 0x0B;
constexpr quint8 SetSystemSetting = 0x0C;
constexpr quint8 GetSystemSetting = 0x0D;   // length field: the wanted reply size
constexpr quint8 ResetSystemSetting = 0x0E;
constexpr quint8 FirmwarePacket = 0xF0;
constexpr quint8 ReadyFirmwareUpdate = 0xF1;

// Requests whose length field asks for a reply size instead of counting data bytes.
constexpr bool isNoDataRequest(quint8 code)
{
    return code == GetBoardInfo || code == GetSystemSetting;
}

} // namespace KaeCode

namespace KaeMarker {

// A sample word of 0xFFFF carries no measurement; as a line value it means no target.
constexpr quint16 NoValueWord = 0xFFFF;
constexpr double NoTarget = 65535.0;

} // namespace KaeMarker
