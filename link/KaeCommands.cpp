/*
 * Concrete request frames for the modules. Every constructor fills the base fields (device
 * address, command code, remark and either a payload or a wanted reply length) and encodes the
 * frame at once, so each object carries its finished bytes from construction on. Payload fields
 * are written big-endian through a QDataStream; commands with no payload still go through
 * encodeCmd with an empty payload, while the get-board-info and get-system-setting requests use
 * encodeCmdNoData with the size of the reply they want. Commands named for one module fix an
 * address; the rest take it from the caller.
 */
#include "KaeCommands.h"

#include "KaeProtocol.h"

#include <QDataStream>
#include <QDebug>

namespace {

// Payload fields go out big-endian through a data stream.
class PayloadWriter
{
public:
    // Append mode puts each value after what the array already holds; QDataStream's default byte
    // order is big-endian, so qint16 0x8800 goes out as 88 00.
    explicit PayloadWriter(QByteArray *data) : m_stream(data, QIODevice::WriteOnly | QIODevice::Append) {}
    QDataStream &stream() { return m_stream; }

private:
    QDataStream m_stream;
};

} // namespace

KaeQueryVersionCommand::KaeQueryVersionCommand(quint8 deviceAddress, QObject *parent)
    : KaeAbsCommand(parent)
{
    m_deviceAddress = deviceAddress;
    m_cmd = KaeCode::QueryVersion;
    m_remark = QStringLiteral("query version command");
    // m_data is empty, so the frame's length field encodes as 0.
    encodeCmd();
}

KaeStartStreamLineCommand::KaeStartStreamLineCommand(quint8 deviceAddress, QObject *parent)
    : KaeAbsCommand(parent)
{
    m_deviceAddress = deviceAddress;
    m_cmd = KaeCode::StreamLine;
    m_remark = QStringLiteral("start stream line command");
    encodeCmd();
}

Kae8146StartStreamLineCommand::Kae8146StartStreamLineCommand(int spadMode, int mask, QObject *parent)
    : KaeAbsCommand(parent)
{
    m_deviceAddress = KaeAddress::Rkv8146;
    m_cmd = KaeCode::StreamLine;
    // Three payload bytes: the mode, then the mask high byte first; mode 9 with mask 0x8800 gives
    // 09 88 00. The temporary writer ends with the statement, leaving the bytes in m_data.
    PayloadWriter(&m_data).stream() << qint8(spadMode) << qint16(mask);
    m_remark = QStringLiteral("8146 start stream line command");
    encodeCmd();
}

KaeStartStreamHistogramCommand::KaeStartStreamHistogramCommand(quint8 deviceAddress, QObject *parent)
    : KaeAbsCommand(parent)
{
    m_deviceAddress = deviceAddress;
    m_cmd = KaeCode::StreamHistogram;
    m_remark = QStringLiteral("start stream histogram command");
    encodeCmd();
}

Kae8146StartStreamHistogramCommand::Kae8146StartStreamHistogramCommand(int spadMode, QObject *parent)
    : KaeAbsCommand(parent)
{
    m_deviceAddress = KaeAddress::Rkv8146;
    m_cmd = KaeCode::StreamHistogram;
    // One byte: the SPAD mode alone, with no item mask.
    PayloadWriter(&m_data).stream() << qint8(spadMode);
    m_remark = QStringLiteral("8146 start stream histogram command");
    encodeCmd();
}

Kae8146StartStreamHistHeatCommand::Kae8146StartStreamHistHeatCommand(QObject *parent)
    : KaeAbsCommand(parent)
{
    m_deviceAddress = KaeAddress::Rkv8146;
    m_cmd = KaeCode::StreamHistHeat;
    m_remark = QStringLiteral("8146 start stream hist heat command");
    // Started without a mode or mask payload.
    encodeCmd();
}

KaeStartStreamHeatCommand::KaeStartStreamHeatCommand(quint8 deviceAddress, QObject *parent)
    : KaeAbsCommand(parent)
{
    m_deviceAddress = deviceAddress;
    m_cmd = KaeCode::StreamHeat;
    m_remark = QStringLiteral("start stream heat command");
    encodeCmd();
}

Kae8146StartStreamHeatCommand::Kae8146StartStreamHeatCommand(int spadMode, int mask, QObject *parent)
    : KaeAbsCommand(parent)
{
    m_deviceAddress = KaeAddress::Rkv8146;
    m_cmd = KaeCode::StreamHeat;
    PayloadWriter(&m_data).stream() << qint8(spadMode) << qint16(mask);
    // The remark shows the mode as an unsigned byte, the same byte that goes out in the payload.
    m_remark = QStringLiteral("8146 start stream heat command spad mode:")
               + QString::number(quint8(spadMode));
    encodeCmd();
}

KaeStopStreamCommand::KaeStopStreamCommand(quint8 deviceAddress, QObject *parent)
    : KaeAbsCommand(parent)
{
    m_deviceAddress = deviceAddress;
    m_cmd = KaeCode::StopStream;
    m_remark = QStringLiteral("stop stream command");
    encodeCmd();
}

KaeWriteRegisterCommand::KaeWriteRegisterCommand(quint8 deviceAddress, QObject *parent)
    : KaeAbsCommand(parent)
{
    m_deviceAddress = deviceAddress;
    m_cmd = KaeCode::WriteRegister;
    m_remark = QStringLiteral("write register command");
    encodeCmd();
}

KaeReadRegisterCommand::KaeReadRegisterCommand(quint8 deviceAddress, QObject *parent)
    : KaeAbsCommand(parent)
{
    m_deviceAddress = deviceAddress;
    m_cmd = KaeCode::ReadRegister;
    m_remark = QStringLiteral("read register command");
    encodeCmd();
}

KaeSetBoardInfoCommand::KaeSetBoardInfoCommand(quint8 deviceAddress, float k, float b, QObject *parent)
    : KaeAbsCommand(parent)
{
    m_deviceAddress = deviceAddress;
    m_cmd = KaeCode::SetBoardInfo;
    PayloadWriter writer(&m_data);
    // Without single precision QDataStream writes each float as 8 bytes; with it, k then b take 4
    // bytes each, an 8-byte big-endian payload in the same layout as the BoardInfoZq reply.
    writer.stream().setFloatingPointPrecision(QDataStream::SinglePrecision);
    writer.stream() << k << b;
    m_remark = QStringLiteral("set board info command");
    encodeCmd();
}

KaeGetBoardInfoCommand::KaeGetBoardInfoCommand(quint8 deviceAddress, int length, QObject *parent)
    : KaeAbsCommand(parent)
{
    m_deviceAddress = deviceAddress;
    m_cmd = KaeCode::GetBoardInfo;
    m_remark = QStringLiteral("get board info command");
    // The wanted reply size, e.g. 523 for Rkv8146BoardInfo or 100 for BoardInfo, sent in the
    // length field in place of a payload.
    m_length = quint16(length);
    encodeCmdNoData();
}

Kae8203SetExposureCommand::Kae8203SetExposureCommand(int time, QObject *parent)
    : KaeAbsCommand(parent)
{
    m_deviceAddress = KaeAddress::Vnq8203;
    m_cmd = KaeCode::SetExposure;
    // Four bytes, high byte first: a time of 1000 goes out as 00 00 03 E8.
    PayloadWriter(&m_data).stream() << qint32(time);
    m_remark = QStringLiteral("set exposure command");
    encodeCmd();
}

KaeSetModeCommand::KaeSetModeCommand(quint8 deviceAddress, int mode, QObject *parent)
    : KaeAbsCommand(parent)
{
    m_deviceAddress = deviceAddress;
    m_cmd = KaeCode::SetMode;
    // One byte; only the low byte of mode is sent.
    PayloadWriter(&m_data).stream() << qint8(mode);
    m_remark = QStringLiteral("set mode command");
    encodeCmd();
}

KaeReadyFirmwareUpdateCommand::KaeReadyFirmwareUpdateCommand(quint8 deviceAddress, QObject *parent)
    : KaeAbsCommand(parent)
{
    m_deviceAddress = deviceAddress;
    m_cmd = KaeCode::ReadyFirmwareUpdate;
    m_remark = QStringLiteral("ready firmware update command");
    encodeCmd();
}

KaeFirmwareUpdateCommand::KaeFirmwareUpdateCommand(quint8 deviceAddress, int index, int last,
                                                   const QByteArray &packet, QObject *parent)
    : KaeAbsCommand(parent)
{
    m_deviceAddress = deviceAddress;
    m_cmd = KaeCode::FirmwarePacket;
    QByteArray indices;
    // Two header bytes, the packet index then the last index, ahead of the raw packet; index 3 of
    // last 10 gives 03 0A followed by the packet bytes. Only the low byte of each is sent.
    PayloadWriter(&indices).stream() << qint8(index) << qint8(last);
    m_data.append(indices);
    m_data.append(packet);
    m_remark = QStringLiteral("firmware update command");
    encodeCmd();
}

Kae8154SetTrimCommand::Kae8154SetTrimCommand(int trim, QObject *parent)
    : KaeAbsCommand(parent)
{
    m_deviceAddress = KaeAddress::Rkx8154;
    m_cmd = KaeCode::SetTrim;
    // One byte of trim; only its low byte is sent.
    PayloadWriter(&m_data).stream() << qint8(trim);
    m_remark = QStringLiteral("8154 set trim command");
    encodeCmd();
}

// The parent argument is unused; this command is built without a QObject parent.
Kae8154SetSystemSettingCommand::Kae8154SetSystemSettingCommand(const rkx8173_par_config *record,
                                                               QObject *)
    : KaeAbsCommand(nullptr)
{
    m_deviceAddress = KaeAddress::Rkx8154;
    m_cmd = KaeCode::SetSystemSetting;
    // The record supplies its own wire bytes through toBytes rather than through PayloadWriter.
    m_data = record->toBytes();
    m_remark = QStringLiteral("8154 set system setting command");
    encodeCmd();
}

Kae8154GetSystemSettingCommand::Kae8154GetSystemSettingCommand(int length, QObject *)
    : KaeAbsCommand(nullptr)
{
    m_deviceAddress = KaeAddress::Rkx8154;
    m_cmd = KaeCode::GetSystemSetting;
    m_remark = QStringLiteral("8154 get system setting command");
    // The reply length asked for, sent in place of a payload as with get board info.
    m_length = quint16(length);
    encodeCmdNoData();
}

Kae8186SetSystemSettingCommand::Kae8186SetSystemSettingCommand(const rkx8186_par_config *record,
                                                               QObject *)
    : KaeAbsCommand(nullptr)
{
    m_deviceAddress = KaeAddress::Rkx8154;
    m_cmd = KaeCode::SetSystemSetting;
    m_data = record->toBytes();
    m_remark = QStringLiteral("8186 set system setting command");
    encodeCmd();
}

Kae8186GetSystemSettingCommand::Kae8186GetSystemSettingCommand(int length, QObject *)
    : KaeAbsCommand(nullptr)
{
    m_deviceAddress = KaeAddress::Rkx8154;
    m_cmd = KaeCode::GetSystemSetting;
    m_remark = QStringLiteral("8186 get system setting command");
    m_length = quint16(length);
    encodeCmdNoData();
}

KaeResetSystemSettingCommand::KaeResetSystemSettingCommand(quint8 deviceAddress, QObject *)
    : KaeAbsCommand(nullptr)
{
    m_deviceAddress = deviceAddress;
    m_cmd = KaeCode::ResetSystemSetting;
    m_remark = QStringLiteral("reset system setting command");
    // The reset carries no payload, only the address and code.
    encodeCmd();
}

Kae8146SetSystemSettingCommand::Kae8146SetSystemSettingCommand(rkv8146_par_config &record, QObject *)
    : KaeAbsCommand(nullptr)
{
    m_deviceAddress = KaeAddress::Rkv8146;
    m_cmd = KaeCode::SetSystemSetting;
    // The record is taken by non-const reference, but this constructor only reads it, through
    // toBytes and cal_num.
    m_data = record.toBytes();
    qDebug() << Q_FUNC_INFO << "8146 set system setting size:" << m_data.size()
             << "cal num:" << uint(record.cal_num);
    m_remark = QStringLiteral("8146 set system setting command");
    encodeCmd();
}

Kae8146GetSystemSettingCommand::Kae8146GetSystemSettingCommand(int length, QObject *)
    : KaeAbsCommand(nullptr)
{
    m_deviceAddress = KaeAddress::Rkv8146;
    m_cmd = KaeCode::GetSystemSetting;
    m_remark = QStringLiteral("8146 get system setting command");
    // Same no-data form as the other get requests: the length names the expected reply size.
    m_length = quint16(length);
    encodeCmdNoData();
}
