#pragma once

// The words of CALWHITE RUN, CALBLACK RUN, CALSIDESENSOR RUN and
// CALPLAQUE GENERATE: which process mask two optional words choose, whether
// that choice is for factory level only, and the timing hints the answer
// carries.

#include <QString>

#include <cstdint>

enum eCalRunNoun : int32_t
{
    eCalRunWhite = 0,
    eCalRunBlack,
    eCalRunSideSensor,
    eCalRunPlaque,
    NUM_CAL_RUN_NOUNS
};

struct CalRunChoice
{
    uint32_t m_Mask = 0;
    bool m_FactoryOnly = false;
};

// The words in any case; an empty word is a missing one. `defaultMask` is
// the noun's process-mask parameter. An unknown first word throws
// STATUS_BAD_CMD_ARG (for the plaque it counts as none).
CalRunChoice ChooseCalRunMask(eCalRunNoun noun, const QString& first, const QString& second,
                              uint32_t defaultMask);

// The noun's process-mask parameter as it is now.
uint32_t CalRunDefaultMask(eCalRunNoun noun);

// The two hints in milliseconds of the noun's pending answer.
struct CalRunHints
{
    int32_t m_First;
    int32_t m_Second;
};
CalRunHints CalRunTimingHints(eCalRunNoun noun);
