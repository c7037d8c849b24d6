// The calibration RUN and GENERATE words as one table: noun, words, the mask
// they choose and whether it is for factory level only; unknown words; and
// the RUN body around a stand-in trigger.
#include "commands/CalRunWords.h"
#include "base/Access.h"
#include "commands/CalHandlers.h"

#include "base/StatusCodes.h"
#include "measure/ProcessMask.h"
#include "support/StatusOf.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// These are the defaults the tests hand in. The low byte of each is zero, so the 0x80 that FORCE
// adds is visible in every expected mask.
constexpr uint32_t WHITE = 0x12009F00;
constexpr uint32_t BLACK = 0x0103BF00;
constexpr uint32_t SIDE = 0x24003F00;
constexpr uint32_t PLAQUE = 0x401DDF00;

uint32_t Default(eCalRunNoun noun)
{
    // The noun is the index, so the order here must follow eCalRunNoun, and NUM_CAL_RUN_NOUNS is
    // not a valid argument.
    const uint32_t masks[] = {WHITE, BLACK, SIDE, PLAQUE};
    return masks[noun];
}

constexpr bool FACTORY = true;
constexpr bool USER = false;
} // namespace

TEST(CalRunWords, WordsChooseTheMaskAndTheLevel)
{
    // FORCE adds 0x80 to whatever mask is chosen, while FACTORY and MASTER replace the default
    // with a fixed mask for the noun. Those words count in either place and in any letter case,
    // and an unknown second word is ignored. The plaque is the exception: it has no MASTER form,
    // and an unknown first word gives its default even when FACTORY follows.
    const struct
    {
        eCalRunNoun noun;
        const char* first;
        const char* second;
        uint32_t mask;
        // FACTORY and MASTER raise the level where the noun knows them. USECALWHITE raises it as
        // the first word for the side sensor, but not when it follows FORCE.
        bool factory;
    } cases[] = {
        {eCalRunWhite, "", "", WHITE, USER},
        {eCalRunWhite, "FACTORY", "FORCE", 0x1A009F80, FACTORY},
        {eCalRunWhite, "factory", "", 0x1A009F00, FACTORY},
        {eCalRunWhite, "FACTORY", "MASTER", 0x1A009F00, FACTORY},
        {eCalRunWhite, "MASTER", "force", 0x82000080, FACTORY},
        {eCalRunWhite, "MASTER", "", 0x82000000, FACTORY},
        {eCalRunWhite, "FORCE", "FACTORY", 0x1A009F80, FACTORY},
        {eCalRunWhite, "FORCE", "MASTER", 0x82000080, FACTORY},
        {eCalRunWhite, "force", "", WHITE | 0x80, USER},
        {eCalRunWhite, "FORCE", "SOMETHING", WHITE | 0x80, USER},
        {eCalRunWhite, "FACTORY", "USECALWHITE", 0x1A009F00, FACTORY},

        {eCalRunBlack, "", "", BLACK, USER},
        {eCalRunBlack, "FACTORY", "FORCE", 0x0903BF80, FACTORY},
        {eCalRunBlack, "FACTORY", "", 0x0903BF00, FACTORY},
        {eCalRunBlack, "MASTER", "FORCE", 0x81000080, FACTORY},
        {eCalRunBlack, "MASTER", "", 0x81000000, FACTORY},
        {eCalRunBlack, "FORCE", "FACTORY", 0x0903BF80, FACTORY},
        {eCalRunBlack, "FORCE", "MASTER", 0x81000080, FACTORY},
        {eCalRunBlack, "FORCE", "", BLACK | 0x80, USER},

        {eCalRunSideSensor, "", "", SIDE, USER},
        {eCalRunSideSensor, "FACTORY", "FORCE", 0x0C003F80, FACTORY},
        {eCalRunSideSensor, "FACTORY", "USECALWHITE", 0x0C003F80, FACTORY},
        {eCalRunSideSensor, "FACTORY", "", 0x0C003F00, FACTORY},
        {eCalRunSideSensor, "MASTER", "USECALWHITE", 0x84000080, FACTORY},
        {eCalRunSideSensor, "MASTER", "", 0x84000000, FACTORY},
        {eCalRunSideSensor, "FORCE", "FACTORY", 0x0C003F80, FACTORY},
        {eCalRunSideSensor, "FORCE", "MASTER", 0x84000080, FACTORY},
        {eCalRunSideSensor, "FORCE", "USECALWHITE", SIDE | 0x80, USER},
        {eCalRunSideSensor, "USECALWHITE", "FACTORY", 0x0C003F80, FACTORY},
        {eCalRunSideSensor, "USECALWHITE", "MASTER", 0x84000080, FACTORY},
        {eCalRunSideSensor, "usecalwhite", "", (SIDE & ~0x4000u) | 0x80, FACTORY},

        {eCalRunPlaque, "FACTORY", "FORCE", 0x481DDF80, FACTORY},
        {eCalRunPlaque, "FACTORY", "", 0x481DDF00, FACTORY},
        {eCalRunPlaque, "FORCE", "FACTORY", 0x481DDF80, FACTORY},
        {eCalRunPlaque, "FORCE", "", PLAQUE | 0x80, USER},
        {eCalRunPlaque, "", "", PLAQUE, USER},
        {eCalRunPlaque, "MASTER", "", PLAQUE, USER},
        {eCalRunPlaque, "BANANA", "FACTORY", PLAQUE, USER},
    };
    for (const auto& c : cases)
    {
        // The choice only reports that factory level is needed. Refusing a caller below that level
        // is left to CalRun, which the last test covers.
        const CalRunChoice choice = ChooseCalRunMask(c.noun, c.first, c.second, Default(c.noun));
        EXPECT_EQ(choice.m_Mask, c.mask) << c.noun << " " << c.first << " " << c.second;
        EXPECT_EQ(choice.m_FactoryOnly, c.factory) << c.noun << " " << c.first << " " << c.second;
    }

    // A changed default reaches the default forms only.
    const uint32_t changed = 0x02000100;
    EXPECT_EQ(ChooseCalRunMask(eCalRunWhite, "", "", changed).m_Mask, changed);
    EXPECT_EQ(ChooseCalRunMask(eCalRunWhite, "FORCE", "", changed).m_Mask, changed | 0x80);
    // USECALWHITE clears 0x4000 and sets 0x80, so 0x04007F00 becomes 0x04003F80. SIDE has 0x4000
    // clear already, so only this case shows the clearing.
    EXPECT_EQ(ChooseCalRunMask(eCalRunSideSensor, "USECALWHITE", "", 0x04007F00).m_Mask, 0x04003F80u);
    // A fixed mask takes nothing from the default, so the changed value leaves no trace.
    EXPECT_EQ(ChooseCalRunMask(eCalRunWhite, "FACTORY", "", changed).m_Mask, 0x1A009F00u);
}

TEST(CalRunWords, UnknownFirstWordsAreBadArguments)
{
    // USECALWHITE is a first word for the side sensor only, and FORCED shows that words match
    // whole, not by prefix. The plaque has no row because it accepts unknown words.
    const struct
    {
        eCalRunNoun noun;
        const char* first;
    } cases[] = {
        {eCalRunWhite, "USECALWHITE"}, {eCalRunWhite, "BANANA"},     {eCalRunBlack, "USECALWHITE"},
        {eCalRunBlack, "FORCED"},      {eCalRunSideSensor, "WHITE"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusOf([&] { ChooseCalRunMask(c.noun, c.first, "", Default(c.noun)); }),
                  STATUS_BAD_CMD_ARG)
            << c.noun << " " << c.first;
}

TEST(CalRunWords, HintsPerNoun)
{
    // The second hint depends on the noun, the first is 1000 for each. The pair for white comes
    // back in the text of the RUN answers below.
    EXPECT_EQ(CalRunTimingHints(eCalRunWhite).m_Second, 45000);
    EXPECT_EQ(CalRunTimingHints(eCalRunBlack).m_Second, 10000);
    EXPECT_EQ(CalRunTimingHints(eCalRunSideSensor).m_Second, 45000);
    EXPECT_EQ(CalRunTimingHints(eCalRunPlaque).m_Second, 30000);
    for (int n = 0; n < NUM_CAL_RUN_NOUNS; ++n)
        EXPECT_EQ(CalRunTimingHints(static_cast<eCalRunNoun>(n)).m_First, 1000);
}

namespace
{
// The masks are kept in a list, so a run triggered twice would show as two entries. The answer
// stays empty when CalRun throws.
struct RunResult
{
    STATUS_T status = STATUS_OK;
    QString answer;
    std::vector<uint32_t> triggered;
};

RunResult RunWhite(const char* text, eAccessLevel level, STATUS_T refusal = STATUS_OK)
{
    // The access level is global state, so it is set before the run and put back to user level
    // afterwards. StatusOf turns a thrown status into a return value, so a refused run also
    // reaches that reset.
    Access::SetAccessIgnorePassword(level);
    RunResult result;
    result.status = StatusOf(
        [&]
        {
            SCP answer = CalRun(SCP(QByteArray(text)), eCalRunWhite,
                                [&](uint32_t mask)
                                {
                                    // The mask is recorded before the refusal is thrown, so a
                                    // refused calibration still shows that it was asked to start.
                                    result.triggered.push_back(mask);
                                    if (refusal != STATUS_OK)
                                        throw refusal;
                                });
            result.answer = QString::fromUtf8(answer.GetFullSCP());
        });
    Access::SetAccessIgnorePassword(eAccessUser);
    return result;
}
} // namespace

TEST(CalRunWords, RunTriggersOnceTheWordsAndTheLevelAllowIt)
{
    // An empty mask list means the request was stopped before the trigger. FACTORY at user level
    // ends that way with STATUS_BAD_CMD, and BANANA at factory level with STATUS_BAD_CMD_ARG. When
    // the trigger itself refuses, the list holds WHITE and the status is the one it threw. RUN may
    // be left out, and the bare noun then starts the same run.
    const struct
    {
        const char* text;
        eAccessLevel level;
        STATUS_T refusal;
        STATUS_T status;
        std::vector<uint32_t> triggered;
        const char* answer;
    } cases[] = {
        {"CALWHITE RUN", eAccessUser, STATUS_OK, STATUS_OK, {WHITE}, "CALWHITE 0x05 1000 45000"},
        {"CALWHITE", eAccessUser, STATUS_OK, STATUS_OK, {WHITE}, "CALWHITE 0x05 1000 45000"},
        {"CALWHITE RUN force", eAccessUser, STATUS_OK, STATUS_OK, {WHITE | 0x80}, "CALWHITE 0x05 1000 45000"},
        {"CALWHITE RUN FACTORY", eAccessUser, STATUS_OK, STATUS_BAD_CMD, {}, ""},
        {"CALWHITE RUN FACTORY",
         eAccessFactory,
         STATUS_OK,
         STATUS_OK,
         {0x1A009F00},
         "CALWHITE 0x05 1000 45000"},
        {"CALWHITE RUN BANANA", eAccessFactory, STATUS_OK, STATUS_BAD_CMD_ARG, {}, ""},
        // The refusal of the calibration passes unchanged.
        {"CALWHITE RUN",
         eAccessUser,
         STATUS_SLIDER_WRONG_POSITION,
         STATUS_SLIDER_WRONG_POSITION,
         {WHITE},
         ""},
        // A third word is refused before anything starts.
        {"CALWHITE RUN FORCE X Y", eAccessUser, STATUS_OK, STATUS_BAD_CMD_FORMAT, {}, ""},
    };
    for (const auto& c : cases)
    {
        const RunResult r = RunWhite(c.text, c.level, c.refusal);
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_EQ(r.triggered, c.triggered) << c.text;
        EXPECT_EQ(r.answer, QString(c.answer)) << c.text;
    }
}
