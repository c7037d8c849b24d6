/*
 * Reports the instrument's current IPv4 address, asking the operating system anew for each
 * command.
 */
#include "CmdHandler_TCP.h"

#include "CommandTable.h"

#include <QNetworkInterface>

void RegisterTCPCommands()
{
    CommandTable::Add(108, {"TCP", "GET", CmdHandler_TCPGet, eAccessUser, false});
}

namespace
{
// Every IPv4 address of "eth0" while it runs, in the system's order, joined without a separator.
QString getCurrentIPAddressHardware()
{
    QString text;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces())
    {
        if (!(iface.flags() & QNetworkInterface::IsRunning))
            continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries())
        {
            const QString address = entry.ip().toString();
            // The dot picks out IPv4, since ordinary IPv6 text has only colons. An interface whose
            // hardware address is all zeros, as the loopback has, is passed over.
            if (iface.hardwareAddress() != QLatin1String("00:00:00:00:00:00") &&
                address.contains(QLatin1Char('.')) && iface.name() == QLatin1String("eth0"))
                text += address;
        }
    }
    return text;
}
} // namespace

SCP CmdHandler_TCPGet(SCP packet)
{
    const QString what = packet.NextArgString().toUpper();
    packet.Respond(STATUS_OK, true);
    if (what != QLatin1String("IPADDRESS"))
        throw STATUS_BAD_CMD_ARG;
    const QString address = getCurrentIPAddressHardware();
    // With no address the answer is still OK but has no argument, so a caller has to allow for its
    // absence.
    if (!address.isEmpty())
        packet.AppendArgString(address);
    return packet;
}
