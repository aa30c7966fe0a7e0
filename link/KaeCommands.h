/*
 * Declares one request class per device command, each deriving from KaeAbsCommand and building its
 * complete frame from constructor arguments alone, so a request is ready to send as soon as it
 * exists. Requests meant for a chosen module take a deviceAddress. The 8146, 8154, 8186 and 8203
 * variants take no address parameter, only their own values, records or reply lengths. The
 * communication thread accepts these objects through its slots, writes their frames, tracks the
 * replies they are owed, and deletes each request once that reply has come or its deadline has
 * passed.
 */
#pragma once

#include "KaeAbsCommand.h"
#include "KaeSystemSettings.h"

// The request commands. Each encodes its whole frame in its constructor. Classes that take a
// system-setting record ignore their parent argument: the communication thread alone owns and
// deletes a request, so a dialog passing itself must not delete it a second time.

class KaeQueryVersionCommand : public KaeAbsCommand
{
    Q_OBJECT
public:
    // The module address is the only input, so the frame holds no values beyond what this
    // constructor fixes for the query.
    KaeQueryVersionCommand(quint8 deviceAddress, QObject *parent = nullptr);
};

class KaeStartStreamLineCommand : public KaeAbsCommand
{
    Q_OBJECT
public:
    KaeStartStreamLineCommand(quint8 deviceAddress, QObject *parent = nullptr);
};

class Kae8146StartStreamLineCommand : public KaeAbsCommand
{
    Q_OBJECT
public:
    // No address parameter: spadMode and mask are the only inputs to this frame, and the heat
    // variant below takes the same pair.
    Kae8146StartStreamLineCommand(int spadMode, int mask, QObject *parent = nullptr);
};

class KaeStartStreamHistogramCommand : public KaeAbsCommand
{
    Q_OBJECT
public:
    KaeStartStreamHistogramCommand(quint8 deviceAddress, QObject *parent = nullptr);
};

class Kae8146StartStreamHistogramCommand : public KaeAbsCommand
{
    Q_OBJECT
public:
    // Unlike the line and heat variants, the 8146 histogram request takes spadMode without a mask.
    Kae8146StartStreamHistogramCommand(int spadMode, QObject *parent = nullptr);
};

class Kae8146StartStreamHistHeatCommand : public KaeAbsCommand
{
    Q_OBJECT
public:
    // explicit because parent is the only parameter, which stops a QObject pointer from converting
    // to a command by accident.
    explicit Kae8146StartStreamHistHeatCommand(QObject *parent = nullptr);
};

class KaeStartStreamHeatCommand : public KaeAbsCommand
{
    Q_OBJECT
public:
    KaeStartStreamHeatCommand(quint8 deviceAddress, QObject *parent = nullptr);
};

class Kae8146StartStreamHeatCommand : public KaeAbsCommand
{
    Q_OBJECT
public:
    Kae8146StartStreamHeatCommand(int spadMode, int mask, QObject *parent = nullptr);
};

class KaeStopStreamCommand : public KaeAbsCommand
{
    Q_OBJECT
public:
    KaeStopStreamCommand(quint8 deviceAddress, QObject *parent = nullptr);
};

class KaeWriteRegisterCommand : public KaeAbsCommand
{
    Q_OBJECT
public:
    KaeWriteRegisterCommand(quint8 deviceAddress, QObject *parent = nullptr);
};

class KaeReadRegisterCommand : public KaeAbsCommand
{
    Q_OBJECT
public:
    KaeReadRegisterCommand(quint8 deviceAddress, QObject *parent = nullptr);
};

class KaeSetBoardInfoCommand : public KaeAbsCommand
{
    Q_OBJECT
public:
    // k and b go into the frame as floats, and the module address is taken as well.
    KaeSetBoardInfoCommand(quint8 deviceAddress, float k, float b, QObject *parent = nullptr);
};

// The length field carries the wanted reply size (100, 8 or 523).
class KaeGetBoardInfoCommand : public KaeAbsCommand
{
    Q_OBJECT
public:
    KaeGetBoardInfoCommand(quint8 deviceAddress, int length, QObject *parent = nullptr);
};

class Kae8203SetExposureCommand : public KaeAbsCommand
{
    Q_OBJECT
public:
    // Only the time value feeds this frame; no address is passed.
    Kae8203SetExposureCommand(int time, QObject *parent = nullptr);
};

class KaeSetModeCommand : public KaeAbsCommand
{
    Q_OBJECT
public:
    KaeSetModeCommand(quint8 deviceAddress, int mode, QObject *parent = nullptr);
};

class KaeReadyFirmwareUpdateCommand : public KaeAbsCommand
{
    Q_OBJECT
public:
    KaeReadyFirmwareUpdateCommand(quint8 deviceAddress, QObject *parent = nullptr);
};

// index and last (packet count - 1) go out as one byte each, then the packet bytes unchanged.
class KaeFirmwareUpdateCommand : public KaeAbsCommand
{
    Q_OBJECT
public:
    KaeFirmwareUpdateCommand(quint8 deviceAddress, int index, int last, const QByteArray &packet,
                             QObject *parent = nullptr);
};

class Kae8154SetTrimCommand : public KaeAbsCommand
{
    Q_OBJECT
public:
    // Only the trim value feeds this frame; no address is passed.
    Kae8154SetTrimCommand(int trim, QObject *parent = nullptr);
};

class Kae8154SetSystemSettingCommand : public KaeAbsCommand
{
    Q_OBJECT
public:
    // The record comes in by const pointer, so the caller keeps ownership of it.
    Kae8154SetSystemSettingCommand(const rkx8173_par_config *record, QObject *parent = nullptr);
};

class Kae8154GetSystemSettingCommand : public KaeAbsCommand
{
    Q_OBJECT
public:
    // Takes a reply length and no address, like the 8186 and 8146 getters.
    Kae8154GetSystemSettingCommand(int length, QObject *parent = nullptr);
};

class Kae8186SetSystemSettingCommand : public KaeAbsCommand
{
    Q_OBJECT
public:
    Kae8186SetSystemSettingCommand(const rkx8186_par_config *record, QObject *parent = nullptr);
};

class Kae8186GetSystemSettingCommand : public KaeAbsCommand
{
    Q_OBJECT
public:
    Kae8186GetSystemSettingCommand(int length, QObject *parent = nullptr);
};

class KaeResetSystemSettingCommand : public KaeAbsCommand
{
    Q_OBJECT
public:
    KaeResetSystemSettingCommand(quint8 deviceAddress, QObject *parent = nullptr);
};

class Kae8146SetSystemSettingCommand : public KaeAbsCommand
{
    Q_OBJECT
public:
    // The record is a non-const reference rather than a const pointer as in the 8154 and 8186
    // setters, so the caller must always pass an existing record.
    Kae8146SetSystemSettingCommand(rkv8146_par_config &record, QObject *parent = nullptr);
};

class Kae8146GetSystemSettingCommand : public KaeAbsCommand
{
    Q_OBJECT
public:
    Kae8146GetSystemSettingCommand(int length, QObject *parent = nullptr);
};
