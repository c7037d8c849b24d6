/*
 * Pins down two kinds of lookup data: the status table with its conversions to and from text, and
 * the keyword tables with their lookups by word and by id. The status tests check the table as a
 * whole first and then the text of single codes. The keyword tests pass a table together with its
 * row count, and a lookup that finds nothing throws a STATUS_T instead of returning a marker
 * value.
 */
#include "base/StatusCodes.h"
#include "base/StringTables.h"

#include <gtest/gtest.h>

#include <set>

TEST(StatusCodes, NameTableHasEveryConstantOnceInDeclarationOrder)
{
    // A wrong count ends the test here, so the fixed indexes up to 102 below stay inside the
    // table.
    ASSERT_EQ(NUM_STATUS_DEFS, 103);
    EXPECT_STREQ(statusDefs[0].name, "STATUS_OK");
    EXPECT_EQ(statusDefs[12].status, STATUS_OP_IN_PROGRESS); // 0x11 stands before 0x0B
    EXPECT_STREQ(statusDefs[102].name, "STATUS_BOOM_OTHER");
    // The set drops duplicates, so 103 entries from 103 rows prove that no two names share a code.
    std::set<int> bytes;
    for (int i = 0; i < NUM_STATUS_DEFS; ++i)
        bytes.insert(statusDefs[i].status);
    EXPECT_EQ(bytes.size(), 103u);
}

TEST(StatusCodes, NegativeDeclarationsAreHighBytes)
{
    // The right-hand sides are positive ints, so a status type that kept a sign would fail: 0xFF
    // would compare as -1, not 255.
    EXPECT_EQ(STATUS_CAL_FAILED, 0x82);
    EXPECT_EQ(STATUS_FILE_PATH_INVALID, 0xB4);
    EXPECT_EQ(STATUS_FAILED_TO_INIT, 0xF0);
    EXPECT_EQ(STATUS_BOOM_BAD_INDEX, 0xFE);
    EXPECT_EQ(STATUS_BOOM_OTHER, 0xFF);
}

TEST(StatusCodes, Texts)
{
    struct Case
    {
        STATUS_T status;
        const char* hex;
        const char* name;
    };
    // 0x12 and 0xAB have no row, so their names are built from the hex text.
    const Case cases[] = {
        {0x00, "0x00", "STATUS_OK"},
        {0x5F, "0x5F", "STATUS_LOW_POWER_MODE"},
        {0xF1, "0xF1", "STATUS_CPP_EXCEPTION"},
        {0xFE, "0xFE", "STATUS_BOOM_BAD_INDEX"},
        {0x12, "0x12", "UNDEFINED_0x12"},
        {0xAB, "0xAB", "UNDEFINED_0xAB"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(StatusCodeToString(c.status), QString(c.hex));
        EXPECT_EQ(StatusCodeToNameString(c.status), QString(c.name));
    }
}

TEST(StatusCodes, StringToStatusCodeUsesCBases)
{
    EXPECT_EQ(StringToStatusCode("0x10"), 0x10);
    EXPECT_EQ(StringToStatusCode("0XfE"), 0xFE);
    EXPECT_EQ(StringToStatusCode("010"), 8);
    EXPECT_EQ(StringToStatusCode("300"), 300 & 0xFF);
    EXPECT_EQ(StringToStatusCode("STATUS_OK"), STATUS_BOOM_OTHER);
}

namespace
{
int32_t Value(const char* word, const StringLookupTableItem* table, int32_t count)
{
    return GetValueFromList(QString::fromUtf8(word), table, count);
}
} // namespace

TEST(KeywordTables, WordLookupIgnoresCaseOnly)
{
    EXPECT_EQ(Value("darkcurrent", FilterWheelStrings, NUM_FILTERWHEELSTRINGS), 34);
    EXPECT_EQ(Value("Bias", FilterWheelStrings, NUM_FILTERWHEELSTRINGS), 31);
    EXPECT_EQ(Value("700", FilterWheelStrings, NUM_FILTERWHEELSTRINGS), 30);
    EXPECT_EQ(Value("USER", VolumeStrings, NUM_VOLUMESTRINGS), 0);
    EXPECT_EQ(Value("all", HeaterStrings, NUM_HEATERSTRINGS), 4);
    EXPECT_EQ(Value("12", AperturePlateStrings, NUM_APERTUREPLATESTRINGS), 0);
    // Blanks are not trimmed, and a mere beginning of a word such as BIA does not match.
    for (const char* bad : {"bias ", " bias", "BIA", "", "ILLUM"})
        EXPECT_THROW(Value(bad, FilterWheelStrings, NUM_FILTERWHEELSTRINGS), STATUS_T) << bad;
    try
    {
        Value("nope", VolumeStrings, NUM_VOLUMESTRINGS);
        FAIL();
    }
    catch (STATUS_T s)
    {
        EXPECT_EQ(s, STATUS_BOOM_BAD_INDEX);
    }
    // The same word was found above; with a count of 0 no row may be looked at.
    EXPECT_THROW(Value("user", VolumeStrings, 0), STATUS_T);
}

TEST(KeywordTables, IdLookupGivesFirstRow)
{
    EXPECT_EQ(GetStringFromList(4, IlluminatorStrings, NUM_ILLUMINATORSTRINGS), QString("ILLUMALL"));
    // ALL also stands for 4 in this table, as the word lookup shows, so moving rows would change
    // the text given for an id.
    EXPECT_EQ(GetStringFromList(4, HeaterStrings, NUM_HEATERSTRINGS), QString("HEATERALL"));
    EXPECT_EQ(GetStringFromList(0, TriggerStrings, NUM_TRIGGERSTRINGS), QString("COMMAND"));
    EXPECT_EQ(GetStringFromList(31, FilterWheelStrings, NUM_FILTERWHEELSTRINGS), QString("BIAS"));
    EXPECT_THROW(GetStringFromList(3, IlluminatorStrings, NUM_ILLUMINATORSTRINGS), STATUS_T);
    EXPECT_THROW(GetStringFromList(0, IlluminatorStrings, -1), STATUS_T);
}

TEST(KeywordTables, RowOrderAndCountsAsStored)
{
    // The special wheel positions are stored out of id order, and printing
    // follows the stored order.
    EXPECT_STREQ(FilterWheelStrings[31].item, "OPEN");
    EXPECT_STREQ(FilterWheelStrings[33].item, "BIAS");
    EXPECT_STREQ(FilterWheelStrings[35].item, "HOME");
    EXPECT_STREQ(VolumePathStrings[8].item, "/opt/zel/selftest");
    // Row 6 holds id 7, so a row index must not be used as an id.
    EXPECT_EQ(OdometerStrings[6].id, 7);
    EXPECT_EQ(TemperatureDeviceStrings[4].id, 15);
    EXPECT_EQ(NUM_ICCE_STRINGS, 16);
    EXPECT_EQ(NUM_ADCCHANNELSTRINGS, 16);
    EXPECT_EQ(NUM_APERTUREPLATESTRINGS, 6);
}
