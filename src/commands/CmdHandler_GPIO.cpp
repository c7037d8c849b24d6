/*
 * Reads or drives one of two permitted processor pins, named by bank and port. Both handlers turn
 * the pair into a pin through SparePin, which throws for any other pin, so the GPIO driver is
 * never opened on a line outside those two. The GPIO object is local to the handler and serves a
 * single command.
 */
#include "CmdHandler_GPIO.h"

#include "CommandTable.h"
#include "base/InstrumentHelpers.h"
#include "drivers/BoardPins.h"
#include "drivers/GPIO.h"

namespace
{
// Highest bank accepted; ports run from 0 to 31, so port 32 is refused instead of running on into
// the next bank.
constexpr int32_t NUM_BANKS = 5;
constexpr int32_t PORTS_PER_BANK = 32;

// The pin of a bank and port, when it is one of the two spare lines.
uint32_t SparePin(int32_t bank, int32_t port)
{
    // Bounded before the arithmetic, so no pair can wrap onto a spare line.
    if (bank > NUM_BANKS || port < 0 || port >= PORTS_PER_BANK)
        throw STATUS_BAD_CMD_ARG;
    const uint32_t pin = GPIO_BankPortToBit(bank, port);
    if (pin != GPIO1_12 && pin != GPIO2_14)
        throw STATUS_BAD_CMD_ARG;
    return pin;
}
} // namespace

void RegisterGPIOCommands()
{
    CommandTable::Add(51, {"GPIO", "GET", CmdHandler_GPIOGet, eAccessFactory, true});
    CommandTable::Add(52, {"GPIO", "SET", CmdHandler_GPIOSet, eAccessFactory, true});
}

SCP CmdHandler_GPIOSet(SCP packet)
{
    const QString direction = packet.NextArgString().toUpper();
    const int32_t bank = packet.NextArgInt();
    const int32_t port = packet.NextArgInt();
    const bool input = direction == QLatin1String("IN");
    if (!input && direction != QLatin1String("OUT"))
        throw STATUS_BAD_CMD_ARG;
    const uint32_t spare = SparePin(bank, port);
    // The whole command is checked before the pin is touched.
    const QString level = input ? QString() : packet.NextArgString().toUpper();
    // The level word is read for OUT only. With IN it would be a leftover argument and is refused
    // below.
    if (!input && level != QLatin1String("HI") && level != QLatin1String("LOW"))
        throw STATUS_BAD_CMD_ARG;
    packet.RefuseLeftovers();
    GPIO pin;
    if (pin.Init(spare, input, true) < 0)
        throw STATUS_GPIO_OPEN_FILE_ERROR;
    if (!input && pin.SetGPIO(level == QLatin1String("HI")) < 0)
        throw STATUS_GPIO_OPEN_FILE_ERROR;
    packet.Respond(STATUS_OK, true);
    return packet;
}

SCP CmdHandler_GPIOGet(SCP packet)
{
    const int32_t bank = packet.NextArgInt();
    const int32_t port = packet.NextArgInt();
    GPIO pin;
    // Opened as an input, so a GET after a SET OUT turns the line back into an input.
    if (pin.Init(SparePin(bank, port), true, true) < 0)
        throw STATUS_GPIO_OPEN_FILE_ERROR;
    bool level = false;
    // Stricter than the checks on Init and SetGPIO: a result of 0 counts as a failure here too.
    if (pin.GetGPIO(&level) < 1)
        throw STATUS_GPIO_OPEN_FILE_ERROR;
    packet.Respond(STATUS_OK, true);
    packet.AppendArgString(level ? QStringLiteral("HI") : QStringLiteral("LOW"));
    return packet;
}
