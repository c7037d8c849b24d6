/*
 * Carries out the SYSTEM verbs that configure, query, reset and restart the instrument. A handler
 * reads its arguments from the packet, lets Respond turn that packet into the answer and refuse
 * leftover arguments, and appends the results after that. Work that changes something is placed
 * behind this check, so a malformed command has no effect. Failures travel as thrown status codes.
 * The verbs that close the application only request it, which lets the answer be returned first,
 * while REBOOT runs the system's own tool.
 */
#include "CmdHandler_System.h"

#include "CommandContext.h"
#include "CommandTable.h"
#include "base/Access.h"
#include "base/DataManager.h"
#include "base/Debug.h"
#include "base/FileManager.h"
#include "base/InstrumentHelpers.h"
#include "base/OperatorTask.h"
#include "base/ParamManager.h"
#include "base/PowerState.h"
#include "base/TerminalManager.h"
#include "factory/FactoryDataManager.h"
#include "identity/Encryption.h"
#include "identity/SerialNums.h"
#include "instrument/Buttons.h"
#include "instrument/LedsUI.h"

#include <QtEndian>

#include <sys/sysinfo.h>

namespace
{
const QString DATE_FORMAT = QStringLiteral("MM/dd/yyyy");
constexpr int32_t DATE_BYTES = 4;
// A token decodes into a work area of this size; one that could need more is
// refused before it is decoded.
constexpr int32_t DATE_TOKEN_WORK_AREA = 20480;
// The token text of the work area's worth of bytes: two characters a byte and
// a "-" after every second one.
constexpr int32_t DATE_TOKEN_MAX_CHARS = 2 * DATE_TOKEN_WORK_AREA + (DATE_TOKEN_WORK_AREA - 1) / 2;

// A list as one argument, and an empty argument for an empty list, so the
// answer keeps its shape.
void AppendListArg(SCP& packet, const QStringList& list)
{
    if (list.isEmpty())
        packet.AppendArgByteArray(QByteArray());
    else
        packet.AppendArgStringList(list);
}

// Whole MiB of a byte count.
QString MiB(uint64_t bytes)
{
    // Shifting by 20 bits divides by 1048576 and rounds down, so 1572864 bytes, one and a half
    // MiB, give "1".
    return QString::number(bytes >> 20);
}

// The CONFIG row admits the user level, so the factory level is demanded here, before the value is
// even read. A value other than CLEAR or SET throws and leaves the flag as it was.
void ConfigFirstUseFlag(SCP& packet)
{
    Access::VerifyAccess(eAccessFactory, STATUS_BAD_CMD);
    const QString value = packet.NextArgString().toUpper();
    packet.Respond(STATUS_OK, true);
    if (value == QLatin1String("CLEAR"))
        FactoryDataManager::Instance()->ClearFirstUseFlag();
    else if (value == QLatin1String("SET"))
        FactoryDataManager::Instance()->SetFirstUseFlag();
    else
        throw STATUS_BAD_CMD_ARG;
}
} // namespace

void RegisterSystemCommands()
{
    CommandTable::Add(97, {"SYSTEM", "CONFIG", CmdHandler_SystemConfig, eAccessUser, false});
    CommandTable::Add(98, {"SYSTEM", "ECHO", CmdHandler_SystemEcho, eAccessDeveloper, false});
    CommandTable::Add(99, {"SYSTEM", "QUERY", CmdHandler_SystemQuery, eAccessUser, true});
    CommandTable::Add(100, {"SYSTEM", "REBOOT", CmdHandler_SystemReboot, eAccessLockout, true});
    CommandTable::Add(101, {"SYSTEM", "RESET", CmdHandler_SystemReset, eAccessLockout, true});
    CommandTable::Add(
        102, {"SYSTEM", "RESETDEVOVERRIDES", CmdHandler_SystemResetDevOverrides, eAccessUser, false});
    CommandTable::Add(103, {"SYSTEM", "RESETTOFACTORY", CmdHandler_SystemResetToFactory, eAccessUser, false});
    CommandTable::Add(104, {"SYSTEM", "STATUS?", CmdHandler_SystemStatus, eAccessUser, true});
    CommandTable::Add(105, {"SYSTEM", "SUPPORTS?", CmdHandler_SystemSupports, eAccessUser, true});
}

QDateTime DateFromToken(const QString& token)
{
    const QByteArray text = token.toLatin1();
    // The limit works out at 51199 characters: 40960 for the 20480 bytes and 10239 dashes between
    // the 10240 pairs.
    if (text.size() > DATE_TOKEN_MAX_CHARS)
        throw STATUS_BAD_CMD_ARG;
    uchar bytes[DATE_BYTES] = {};
    // Any count but four is refused, so a short token can't pass as a date whose missing bytes are
    // the zeros of the initialised array.
    if (Encryption_LameDecrypt(text.constData(), bytes, text.size(), DATE_BYTES) != DATE_BYTES)
        throw STATUS_BAD_CMD_ARG;
    // The bytes 80 51 01 00 in hexadecimal read as 0x00015180, or 86400 seconds, which is the
    // start of 2 January 1970 UTC. The number is unsigned, so dates after January 2038 work too.
    return QDateTime::fromSecsSinceEpoch(qFromLittleEndian<quint32>(bytes));
}

SCP CmdHandler_SystemConfig(SCP packet)
{
    const QString word = packet.NextArgString().toUpper();
    if (word == QLatin1String("FIRSTUSEFLAG"))
    {
        ConfigFirstUseFlag(packet);
    }
    else
    {
        // The word only selects a setter here. That way an unknown word is refused before the
        // token is decoded, and the three dates share one path for decoding, checking and storing.
        void (FactoryDataManager::*set)(const QDateTime&) = nullptr;
        if (word == QLatin1String("FACTORYCERTDATE"))
            set = &FactoryDataManager::SetFactoryCertDate;
        else if (word == QLatin1String("SERVICEDATE"))
            set = &FactoryDataManager::SetServiceDate;
        else if (word == QLatin1String("SERVICECERTDATE"))
            set = &FactoryDataManager::SetServiceCertDate;
        else
            throw STATUS_BAD_CMD_ARG;
        // Everything is checked before the date is stored.
        const QDateTime date = DateFromToken(packet.NextArgString());
        packet.Respond(STATUS_OK, true);
        (FactoryDataManager::Instance()->*set)(date);
    }
    return packet;
}

SCP CmdHandler_SystemEcho(SCP packet)
{
    // The payload is taken out before Respond turns the request into the answer, so the echo
    // doesn't depend on what that call leaves in the packet.
    const QByteArray payload = packet.GetBinary();
    packet.Respond(STATUS_OK, true);
    packet.SetBinary(payload);
    return packet;
}

SCP CmdHandler_SystemQuery(SCP packet)
{
    const QString word = packet.NextArgString().toUpper();
    // The answer is begun before the word is compared; an unknown word reaches the last branch and
    // throws, so the begun answer is not returned.
    packet.Respond(STATUS_OK, true);
    if (word == QLatin1String("WAVELENGTHS"))
    {
        // Both ends are included, which makes 31 numbers: 400, 410 and so on up to 700.
        for (int32_t nm = 400; nm <= 700; nm += 10)
            packet.AppendArgInt(nm);
    }
    else if (word == QLatin1String("FACTORYCERTDATE"))
    {
        packet.AppendArgByteArray(
            FactoryDataManager::Instance()->GetFactoryCertDateString(DATE_FORMAT).toUtf8());
    }
    else if (word == QLatin1String("SERVICEDATE"))
    {
        packet.AppendArgByteArray(FactoryDataManager::Instance()->GetServiceDateString(DATE_FORMAT).toUtf8());
    }
    else if (word == QLatin1String("SERVICECERTDATE"))
    {
        packet.AppendArgByteArray(
            FactoryDataManager::Instance()->GetServiceCertDateString(DATE_FORMAT).toUtf8());
    }
    else if (word == QLatin1String("UPTIME"))
    {
        struct sysinfo info = {};
        GetSystemInfo(&info);
        // The kernel counts this in whole seconds since boot.
        packet.AppendArgInt64(info.uptime);
    }
    else if (word == QLatin1String("MEMORY"))
    {
        // Each helper returns the free amount and fills in the total through the pointer, so both
        // have to run before the list is built.
        uint64_t totalDisk = 0;
        const uint64_t freeDisk = GetFreeDiskSpace(&totalDisk);
        uint64_t totalRam = 0;
        const uint64_t freeRam = GetFreeMemory(&totalRam);
        packet.AppendArgStringList({QStringLiteral("Total disk space: %1").arg(MiB(totalDisk)),
                                    QStringLiteral("Free disk space: %1").arg(MiB(freeDisk)),
                                    QStringLiteral("Total RAM: %1").arg(MiB(totalRam)),
                                    QStringLiteral("Free RAM: %1").arg(MiB(freeRam))});
    }
    else
    {
        throw STATUS_BAD_CMD_ARG;
    }
    return packet;
}

SCP CmdHandler_SystemReboot(SCP packet)
{
    packet.Respond(STATUS_OK, true);
    DebugLog("Rebooting hardware from command", nullptr, true, INFO_INT);
    // Existing with the null check lets the reboot go ahead when there is no LED object.
    if (LedsUI* led = LedsUI::Existing())
        led->SetUserState(eLED_Main, eLED_StateOff, eLED_ModeSolid);
    // A tool that fails is answered with its status; the process is not ended
    // here, the operating system's reboot ends it.
    TerminalManager::Instance()->Execute(QStringLiteral("reboot"));
    return packet;
}

SCP CmdHandler_SystemReset(SCP packet)
{
    packet.Respond(STATUS_OK, true);
    DebugLog("Closing application from command", nullptr, true, INFO_INT);
    // This is a request and not an exit, so the function still returns the packet that answers the
    // command.
    CommandContext::RequestQuitAfterAnswer();
    return packet;
}

SCP CmdHandler_SystemResetDevOverrides(SCP packet)
{
    packet.Respond(STATUS_OK, true);
    try
    {
        FileManager::Instance()->DeleteFile(fvDEV, QLatin1String(ParamManager::PARAMS_FILE));
    }
    catch (STATUS_T)
    {
        // No overrides to remove, or they cannot be: the restart comes all the same.
    }
    CommandContext::RequestQuitAfterAnswer();
    return packet;
}

SCP CmdHandler_SystemResetToFactory(SCP packet)
{
    packet.Respond(STATUS_OK, true);
    // A failure is answered and the process goes on.
    FileManager::Instance()->ResetToFactory();
    CommandContext::RequestQuitAfterAnswer();
    return packet;
}

// The status in the answer comes from the data manager instead of being a fixed OK. Two list
// arguments follow, completed operations and then buttons, and a third only when the power mode is
// not full. An empty list still fills its place, so a reader can tell the lists apart by position.
SCP CmdHandler_SystemStatus(SCP packet)
{
    // Refused before the lists are taken: taking them consumes them.
    packet.Respond(DataManager::Instance()->SystemStatus(), true);
    OperatorTask* operations = OperatorTask::Existing();
    const QStringList completed =
        operations != nullptr ? operations->GetCompletedTriggerList() : QStringList();
    QStringList buttons;
    // A button press has no status of its own, so each entry gets the fixed code 0x00 between the
    // word BUTTON and the button's text.
    for (const QString& button : Buttons::Instance()->GetButtonsTriggeredList())
        buttons.append(QStringLiteral("BUTTON 0x00 ") + button);
    AppendListArg(packet, completed);
    AppendListArg(packet, buttons);
    // The code is written in hexadecimal with at least two digits: a value of 5 would give "0x05",
    // and a larger one keeps all its digits.
    if (PowerState::Current() != ePowerModeFull)
        AppendListArg(packet,
                      {QStringLiteral("%1 0x%2")
                           .arg(QLatin1String("LOWPOWER"))
                           .arg(static_cast<uint32_t>(STATUS_LOW_POWER_MODE), 2, 16, QLatin1Char('0'))});
    return packet;
}

SCP CmdHandler_SystemSupports(SCP packet)
{
    const QString word = packet.NextArgString().toUpper();
    packet.Respond(STATUS_OK, true);
    if (word != QLatin1String("MODEL"))
        throw STATUS_BAD_CMD_ARG;
    // The entry is read with the internal access constant, so the answer doesn't depend on the
    // level of the caller.
    packet.AppendArgByteArray(
        SerialNums::Instance()->GetString(QStringLiteral("MODEL"), SERIAL_NUM_ACCESS_INTERNAL));
    return packet;
}
