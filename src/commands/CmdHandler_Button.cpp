/*
 * Lets the host read and change what a button does, trigger it, and collect the recorded presses.
 * Button words go through ButtonOf, so they fail alike in GET, SET and TRIGGER. All state lives in
 * the Buttons instance, and the answer is set up before that state is changed or emptied.
 */
#include "CmdHandler_Button.h"

#include "CommandTable.h"
#include "base/StringTables.h"
#include "instrument/Buttons.h"

namespace
{
// An unknown button word is a bad index, as the buttons themselves answer it.
eButton ButtonOf(const QString& word)
{
    const eButton button = Buttons::GetButtonIDFromString(word);
    if (button == eButtonNone)
        throw STATUS_BOOM_BAD_INDEX;
    return button;
}
} // namespace

void RegisterButtonCommands()
{
    CommandTable::Add(13, {"BUTTON", "GET", CmdHandler_ButtonGet, eAccessUser, false});
    CommandTable::Add(14, {"BUTTON", "SET", CmdHandler_ButtonSet, eAccessUser, false});
    CommandTable::Add(15, {"BUTTON", "TRIGGER", CmdHandler_ButtonTrigger, eAccessUser, false});
    CommandTable::Add(16, {"BUTTON", "TRIGGERED?", CmdHandler_ButtonTriggered, eAccessUser, true});
}

SCP CmdHandler_ButtonGet(SCP packet)
{
    // A missing word becomes an empty one and is left to ButtonOf to judge.
    const QString word = packet.NextArgString(QString()).toUpper();
    // Tested before ButtonOf, which would look OPTIONS up as a button name.
    if (word == QLatin1String("OPTIONS"))
    {
        QString options;
        for (const StringLookupTableItem& row : ButtonBehaviorStrings)
            options += QStringLiteral("\n  ") + QLatin1String(row.item);
        packet.Respond(STATUS_OK, true);
        packet.AppendArgString(options);
        return packet;
    }
    const eButtonBehavior behavior = Buttons::Instance()->GetBehavior(ButtonOf(word));
    packet.Respond(STATUS_OK, true);
    packet.AppendArgString(Buttons::GetButtonBehaviorString(behavior));
    return packet;
}

SCP CmdHandler_ButtonSet(SCP packet)
{
    const eButton button = ButtonOf(packet.NextArgString());
    const QString word = packet.NextArgString().toUpper();
    eButtonBehavior behavior;
    // DEFAULT is not a behaviour of its own: it is resolved here to the one this button starts
    // from, and that is what gets set.
    if (word == QLatin1String("DEFAULT"))
        behavior = Buttons::GetDefaultBehavior(button);
    else
    {
        try
        {
            behavior = static_cast<eButtonBehavior>(
                GetValueFromList(word, ButtonBehaviorStrings, NUM_BUTTON_BEHAVIORS));
        }
        catch (STATUS_T)
        {
            // Whatever status the lookup throws, the host gets a format error for an unknown
            // behaviour word.
            throw STATUS_BAD_CMD_FORMAT;
        }
    }
    packet.Respond(STATUS_OK, true);
    Buttons::Instance()->SetBehavior(button, behavior);
    return packet;
}

SCP CmdHandler_ButtonTrigger(SCP packet)
{
    const eButton button = ButtonOf(packet.NextArgString());
    packet.Respond(STATUS_OK, true);
    Buttons::Instance()->TriggerButton(button);
    return packet;
}

SCP CmdHandler_ButtonTriggered(SCP packet)
{
    // Refused before the record is taken, which empties it.
    packet.Respond(STATUS_OK, true);
    const QStringList words = Buttons::Instance()->GetButtonsTriggeredList();
    if (words.isEmpty())
    {
        // Replaces the OK set above when no press was recorded.
        packet.Respond(STATUS_OP_NONE_YET, false);
        return packet;
    }
    for (const QString& word : words)
        packet.AppendArgString(word);
    return packet;
}
