/*
 * Answers the LED's state and mode, and stores or clears a host's own indication in LedsUI. WordOf
 * turns the words into enum values, and SET hands them on only when all three have been accepted.
 */
#include "CmdHandler_LED.h"

#include "CommandTable.h"
#include "base/Access.h"
#include "base/StringTables.h"
#include "instrument/LedsUI.h"

namespace
{
// Looks a word up and returns its value as E. Whatever status the lookup throws becomes
// STATUS_BAD_CMD_ARG, so an unknown LED, state or mode gives the host the same error.
template <typename E> E WordOf(const QString& word, const StringLookupTableItem* table, int32_t count)
{
    try
    {
        return static_cast<E>(GetValueFromList(word, table, count));
    }
    catch (STATUS_T)
    {
        throw STATUS_BAD_CMD_ARG;
    }
}
} // namespace

void RegisterLEDCommands()
{
    CommandTable::Add(64, {"LED", "GET", CmdHandler_LEDGet, eAccessUser, false});
    CommandTable::Add(65, {"LED", "RESET", CmdHandler_LEDReset, eAccessUser, false});
    CommandTable::Add(66, {"LED", "SET", CmdHandler_LEDSet, eAccessUser, false});
}

SCP CmdHandler_LEDGet(SCP packet)
{
    const eLED led = WordOf<eLED>(packet.NextArgString(), LedStrings, NUM_LEDS);
    LedsUI* leds = LedsUI::Instance();
    const eLED_State state = leds->GetState(led);
    const eLED_Mode mode = leds->GetMode(led);
    packet.Respond(STATUS_OK, true);
    packet.AppendArgStringFromList(state, LedStateStrings, NUM_LED_STATES);
    packet.AppendArgStringFromList(mode, LedModeStrings, NUM_LED_MODES);
    return packet;
}

SCP CmdHandler_LEDSet(SCP packet)
{
    // Kept as text because the access check comes before the table lookup.
    const QString word = packet.NextArgString();
    // Other LEDs are for the factory, and there are none.
    if (word.toUpper() != QLatin1String("MAIN"))
        Access::VerifyAccess(eAccessFactory, STATUS_BAD_CMD);
    const eLED led = WordOf<eLED>(word, LedStrings, NUM_LEDS);
    const eLED_State state = WordOf<eLED_State>(packet.NextArgString(), LedStateStrings, NUM_LED_STATES);
    // The mode is optional: without a third argument it is SOLID.
    eLED_Mode mode =
        WordOf<eLED_Mode>(packet.NextArgString(QStringLiteral("SOLID")), LedModeStrings, NUM_LED_MODES);
    // An LED that is off does not blink.
    if (state == eLED_StateOff)
        mode = eLED_ModeSolid;
    packet.Respond(STATUS_OK, true);
    LedsUI::Instance()->SetUserState(led, state, mode);
    return packet;
}

SCP CmdHandler_LEDReset(SCP packet)
{
    packet.Respond(STATUS_OK, true);
    // Takes no LED name: the host's indication is cleared as a whole.
    LedsUI::Instance()->ClearUserState();
    return packet;
}
