/*
 * Runs and polls the plaque calibration through the shared handlers, and reads or writes the
 * plaque curves and the gloss value in the factory data store. GET and SET take the same first
 * word, where GLOSS selects a single number and a plaque name selects a curve. The white plaque's
 * curve may be scaled on its way out.
 */
#include "CmdHandler_CalPlaque.h"

#include "CalHandlers.h"
#include "CommandTable.h"
#include "base/InstrumentHelpers.h"
#include "base/ParamManager.h"
#include "base/StatusCodes.h"
#include "base/StringTables.h"
#include "factory/FactoryDataManager.h"
#include "measure/CalPlaque.h"

#include <cmath>
#include <limits>

namespace
{
// One value every 10 nm from 400 to 700: 400 + 10 * 30 = 700.
constexpr int32_t NUM_PLAQUE_VALUES = 31;

// GLOSS, or a plaque of CalPlaqueStrings; anything else is a bad argument.
constexpr int32_t GLOSS_WORD = -1;
int32_t PlaqueWord(SCP& packet)
{
    const QString word = packet.NextArgString().toUpper();
    if (word == QLatin1String("GLOSS"))
        return GLOSS_WORD;
    for (int32_t i = 0; i < NUM_CALPLAQUESTRINGS; ++i)
        if (word == QLatin1String(CalPlaqueStrings[i].item))
            return CalPlaqueStrings[i].id;
    throw STATUS_BAD_CMD_ARG;
}

// The position a curve's wavelength names, by its whole nanometres.
eFilterWheel PositionOfWavelength(double waveLength)
{
    // Checked before the cast, because converting a negative, NaN or too large double to an
    // unsigned integer is undefined. The fraction is then dropped: 550.9 looks up 550.
    if (!(waveLength >= 0.0 && waveLength < static_cast<double>(std::numeric_limits<uint32_t>::max())))
        throw STATUS_BAD_INCOMING_DATA;
    return FilterWheelEnumFromWaveLengthValue(static_cast<uint32_t>(waveLength));
}
} // namespace

void RegisterCalPlaqueCommands()
{
    CommandTable::Add(116, {"CALPLAQUE", "DONE?", CmdHandler_CalPlaqueDone, eAccessFactory, true});
    CommandTable::Add(117, {"CALPLAQUE", "GENERATE", CmdHandler_CalPlaqueGenerate, eAccessFactory, false});
    CommandTable::Add(118, {"CALPLAQUE", "GET", CmdHandler_CalPlaqueGet, eAccessUser, false});
    CommandTable::Add(119, {"CALPLAQUE", "SET", CmdHandler_CalPlaqueSet, eAccessFactory, false});
}

SCP CmdHandler_CalPlaqueGenerate(SCP packet)
{
    return CalRun(packet, eCalRunPlaque,
                  [](uint32_t mask) { CalPlaque::Instance()->Trigger(eTriggerCommand, mask); });
}

SCP CmdHandler_CalPlaqueDone(SCP packet)
{
    return CalDone(packet, [] { return CalPlaque::Instance()->GetProgress(); });
}

SCP CmdHandler_CalPlaqueSet(SCP packet)
{
    FactoryDataManager* store = FactoryDataManager::Instance();
    const int32_t plaque = PlaqueWord(packet);
    if (plaque == GLOSS_WORD)
    {
        const double gloss = packet.NextArgDouble();
        packet.Respond(STATUS_OK, true);
        store->SetCalPlaqueGloss(gloss);
        return packet;
    }
    Refls curve;
    // Stops at the first argument that is not a number; the count check below then decides whether
    // the curve is complete.
    while (packet.NumArgsRemaining() > 0 && packet.NextArgIsDouble())
    {
        // Uses the size before the value is appended, so the first value gets 400 and the second
        // 410.
        curve.m_Wavelengths.append(400.0 + 10.0 * curve.m_Refls.size());
        curve.m_Refls.append(packet.NextArgDouble());
    }
    if (curve.m_Refls.size() != NUM_PLAQUE_VALUES)
        throw STATUS_BAD_CMD_FORMAT;
    // Comes before the store is written, so nothing is stored if the answer cannot be set up.
    packet.Respond(STATUS_OK, true);
    store->SetCalPlaque(static_cast<eCalPlaqueID>(plaque), curve);
    return packet;
}

SCP CmdHandler_CalPlaqueGet(SCP packet)
{
    FactoryDataManager* store = FactoryDataManager::Instance();
    const int32_t plaque = PlaqueWord(packet);
    packet.Respond(STATUS_OK, true);
    if (plaque == GLOSS_WORD)
    {
        packet.AppendArgDouble(store->GetCalPlaqueGloss(), 4);
        return packet;
    }
    Refls curve = store->GetCalPlaque(static_cast<eCalPlaqueID>(plaque));
    // Only the white plaque is scaled, and only while the parameter is 0.
    if (plaque == eCalPlaqueID_White &&
        ParamManager::Instance()->GetInt(QStringLiteral("DISABLECALWHITESCALE")) == 0)
    {
        // The loop reads a wavelength for each reflectance, so a shorter wavelength list would be
        // read past its end.
        if (curve.m_Wavelengths.size() < curve.m_Refls.size())
            throw STATUS_BAD_INCOMING_DATA;
        for (int32_t i = 0; i < curve.m_Refls.size(); ++i)
            curve.m_Refls[i] *= store->GetCalWhiteScale(PositionOfWavelength(curve.m_Wavelengths[i]));
    }
    packet.AppendArgDoubleVector(curve.m_Refls, 4);
    return packet;
}
