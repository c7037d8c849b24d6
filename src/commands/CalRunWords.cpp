/*
 * Turns the two optional words of a calibration run into a process mask and a factory-only flag,
 * using one table row per noun. ChooseCalRunMask works only on its arguments and the table; the
 * caller fetches the default mask through CalRunDefaultMask, which reads the parameter afresh on
 * each call. Every lookup goes through Masks, which checks the noun.
 */
#include "CalRunWords.h"

#include "base/ParamManager.h"
#include "base/StatusCodes.h"
#include "measure/ProcessMask.h"

namespace
{
struct NounMasks
{
    const char* parameter;
    uint32_t factory;
    uint32_t master; // 0: the noun has no MASTER word
    CalRunHints hints;
};
// Indexed by eCalRunNoun, so the rows must stay in the order of that enum.
const NounMasks NOUN_MASKS[NUM_CAL_RUN_NOUNS] = {
    {ProcessMask::PARAM_CAL_WHITE,
     ProcessMask::FACTORY_CAL_WHITE,
     ProcessMask::MASTER_CAL_WHITE,
     {1000, 45000}},
    {ProcessMask::PARAM_CAL_BLACK,
     ProcessMask::FACTORY_CAL_BLACK,
     ProcessMask::MASTER_CAL_BLACK,
     {1000, 10000}},
    {ProcessMask::PARAM_CAL_SIDE_SENSOR,
     ProcessMask::FACTORY_CAL_SIDE_SENSOR,
     ProcessMask::MASTER_CAL_SIDE_SENSOR,
     {1000, 45000}},
    {ProcessMask::PARAM_CAL_PLAQUE, ProcessMask::FACTORY_CAL_PLAQUE, 0, {1000, 30000}},
};

const NounMasks& Masks(eCalRunNoun noun)
{
    if (noun < 0 || noun >= NUM_CAL_RUN_NOUNS)
        throw STATUS_BOOM_BAD_INDEX;
    return NOUN_MASKS[noun];
}

constexpr uint32_t FORCE = ProcessMask::FORCE;
// USECALWHITE alone runs the side sensor's mask without the HDR step.
constexpr uint32_t USE_CAL_WHITE_CLEARS = ProcessMask::STEP_HDR;
} // namespace

CalRunChoice ChooseCalRunMask(eCalRunNoun noun, const QString& firstWord, const QString& secondWord,
                              uint32_t defaultMask)
{
    const NounMasks& masks = Masks(noun);
    const QString first = firstWord.toUpper();
    const QString second = secondWord.toUpper();
    const bool sideSensor = noun == eCalRunSideSensor;
    const bool plaque = noun == eCalRunPlaque;
    // In the side sensor's second place USECALWHITE reads as FORCE.
    const bool secondForces =
        second == QLatin1String("FORCE") || (sideSensor && second == QLatin1String("USECALWHITE"));

    // Without a first word the second one is not looked at.
    if (first.isEmpty())
        return {defaultMask, false};
    if (first == QLatin1String("FACTORY"))
        return {masks.factory | (secondForces ? FORCE : 0u), true};
    // The plaque's master mask is 0, so MASTER must not match here; it falls through to the
    // default mask below.
    if (!plaque && first == QLatin1String("MASTER"))
        return {masks.master | (secondForces ? FORCE : 0u), true};
    if (first == QLatin1String("FORCE") || (sideSensor && first == QLatin1String("USECALWHITE")))
    {
        // The words work in either order: FORCE FACTORY gives the same mask as FACTORY FORCE.
        if (second == QLatin1String("FACTORY"))
            return {masks.factory | FORCE, true};
        if (!plaque && second == QLatin1String("MASTER"))
            return {masks.master | FORCE, true};
        if (first == QLatin1String("FORCE"))
            return {defaultMask | FORCE, false};
        // Only the side sensor's USECALWHITE gets here: the HDR bit is cleared from the default
        // mask, FORCE is added, and the choice is factory-only, unlike plain FORCE.
        return {(defaultMask & ~USE_CAL_WHITE_CLEARS) | FORCE, true};
    }
    if (plaque)
        return {defaultMask, false};
    throw STATUS_BAD_CMD_ARG;
}

uint32_t CalRunDefaultMask(eCalRunNoun noun)
{
    // The parameters' range keeps them non-negative.
    return static_cast<uint32_t>(ParamManager::Instance()->GetInt(QLatin1String(Masks(noun).parameter)));
}

CalRunHints CalRunTimingHints(eCalRunNoun noun)
{
    return Masks(noun).hints;
}
