/*
 * Answers questions about the slider's position and the figures behind it, and stores two
 * thresholds. The handlers take the packet by value, read its arguments in order, call Respond and
 * then append any result to that same packet before returning it. A word they don't know leaves as
 * a thrown status. The thresholds and the position decision belong to the slider manager
 * singleton, so no state is kept here.
 */
#include "CmdHandler_Slider.h"

#include "CommandTable.h"
#include "base/Access.h"
#include "base/FileManager.h"
#include "base/StatusCodes.h"
#include "base/StringTables.h"
#include "camera/SliderManager.h"

namespace
{
void AppendPosition(SCP& packet, eSliderPosition position)
{
    packet.AppendArgStringFromList(position, SliderPositions, NUM_SLIDERPOSITIONS);
}
} // namespace

void RegisterSliderCommands()
{
    CommandTable::Add(95, {"SLIDER", "GET", CmdHandler_SliderGet, eAccessUser, false});
    CommandTable::Add(96, {"SLIDER", "SET", CmdHandler_SliderSet, eAccessFactory, false});
}

SCP CmdHandler_SliderGet(SCP packet)
{
    // The default makes a bare GET mean POSITION; other words have to be given.
    const QString word = packet.NextArgString(QStringLiteral("POSITION")).toUpper();
    SliderManager* slider = SliderManager::Instance();
    if (word == QLatin1String("POSITION"))
    {
        // Further arguments name a volume and a file, and the position is then determined from
        // that file. The command's row admits the user level, so this form checks for the
        // developer level itself.
        if (packet.NumArgsRemaining() > 0)
        {
            // Refused before the file is looked at.
            Access::VerifyAccess(eAccessDeveloper, STATUS_BAD_CMD_ARG);
            FileManager* files = FileManager::Instance();
            const FileVolume volume = files->GetVolume(packet.NextArgString());
            const QString name = packet.NextArgString();
            FileManager::ValidateFileName(name);
            packet.Respond(STATUS_OK, true);
            AppendPosition(packet, slider->DetermineSliderPosition(files->GetFilePath(volume, name)));
        }
        else
        {
            packet.Respond(STATUS_OK, true);
            AppendPosition(packet, slider->DetermineSliderPosition());
        }
        return packet;
    }
    // The four numeric words only fetch their value; the append after the chain serves them all.
    double value = 0.0;
    if (word == QLatin1String("CALTHRESHOLD"))
    {
        packet.Respond(STATUS_OK, true);
        value = slider->GetCalPositionThreshold();
    }
    else if (word == QLatin1String("MEASTHRESHOLD"))
    {
        packet.Respond(STATUS_OK, true);
        value = slider->GetMeasPositionThreshold();
    }
    else if (word == QLatin1String("CALPSNR"))
    {
        packet.Respond(STATUS_OK, true);
        value = slider->GetCalPSNR();
    }
    else if (word == QLatin1String("MEASPSNR"))
    {
        packet.Respond(STATUS_OK, true);
        value = slider->GetMeasPSNR();
    }
    else
    {
        throw STATUS_BAD_CMD_ARG;
    }
    packet.AppendArgDouble(value, 4);
    return packet;
}

SCP CmdHandler_SliderSet(SCP packet)
{
    const QString word = packet.NextArgString().toUpper();
    SliderManager* slider = SliderManager::Instance();
    // Both thresholds share one read and one leftover check, and the word is compared again only
    // to choose the setter.
    if (word == QLatin1String("CALTHRESHOLD") || word == QLatin1String("MEASTHRESHOLD"))
    {
        const double value = packet.NextArgFiniteDouble();
        // Leftovers are refused before anything is stored.
        packet.Respond(STATUS_OK, true);
        if (word == QLatin1String("CALTHRESHOLD"))
            slider->SetCalPositionThreshold(value);
        else
            slider->SetMeasPositionThreshold(value);
        return packet;
    }
    throw STATUS_BAD_CMD_ARG;
}
