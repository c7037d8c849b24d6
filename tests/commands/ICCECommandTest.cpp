// ICCE GET and ICCE SET through the dispatcher.
#include "CommandFixture.h"

#include "base/PowerState.h"
#include "colour/ICCE_Manager.h"
#include "support/Printers.h"

// Commands pass through three places: the parameter sets kept by the manager, its settings file,
// and the colour engine's values in force. GET and SET work on the first, an accepted SET also
// reaches the file, and the engine keeps its old values meanwhile. Factory level and full power
// are set up first, because either one missing is enough for a refusal.
class ICCECommandTest : public CommandFixture
{
protected:
    void SetUp() override
    {
        CommandFixture::SetUp();
        PowerState::Set(ePowerModeFull);
        SetLevel(eAccessFactory);
    }
};

TEST_F(ICCECommandTest, GetAnswersTheStoredValueWithFourDecimals)
{
    const struct
    {
        const char* command;
        const char* answer;
    } table[] = {
        {"ICCE GET PARAM STANDARD ICCE_MINPIXELFRACTION", "ICCE 0x00 0.0278"},
        {"ICCE GET PARAM NORMALMAP ICCE_LOWPCT", "ICCE 0x00 0.2500"},
        {"ICCE GET PARAM STANDARD icce_hipct", "ICCE 0x00 0.9500"},
        {"icce get param standard 13", "ICCE 0x00 4.0000"},
        {"ICCE GET PARAM NORMALMAP 13", "ICCE 0x00 2.0000"},
        {"ICCE GET PARAM STANDARD ICCE_MONOCHROMERGBUINT16DIVISOR", "ICCE 0x00 3500.0000"},
        {"ICCE GET PARAM STANDARD 16", "ICCE 0x03"},
        {"ICCE GET PARAM STANDARD -1", "ICCE 0x03"},
        {"ICCE GET PARAM STANDARD NOSUCH", "ICCE 0x03"},
        {"ICCE GET PARAM FOO ICCE_HIPCT", "ICCE 0x02"},
        {"ICCE GET VALUE STANDARD ICCE_HIPCT", "ICCE 0x02"},
        {"ICCE GET PARAM STANDARD ICCE_HIPCT EXTRA", "ICCE 0x03"},
        {"ICCE GET PARAM STANDARD", "ICCE 0x03"},
        {"ICCE GET PARAM", "ICCE 0x03"},
    };
    // A parameter can be given by name in any case or by number, and 13 shows that the two sets
    // hold separate values, 4 and 2. Number 16 and -1 are answered like an unknown name, with
    // 0x03; a wrong set or keyword gives 0x02.
    for (const auto& row : table)
        EXPECT_EQ(Ask(row.command), QString(row.answer)) << row.command;
}

TEST_F(ICCECommandTest, SetRefusesBadArgumentsAndStoresNothingThen)
{
    const struct
    {
        const char* command;
        const char* status;
    } table[] = {
        {"ICCE SET PARAM STANDARD NOSUCHPARAM 1", "0xFE"},
        {"ICCE SET PARAM STANDARD 13 1", "0xFE"},
        {"ICCE SET PARAM STANDARD ICCE_HIPCT abc", "0x03"},
        {"ICCE SET PARAM STANDARD ICCE_HIPCT", "0x03"},
        {"ICCE SET PARAM STANDARD ICCE_HIPCT 1.5", "0x02"},
        {"ICCE SET PARAM STANDARD ICCE_HIPCT nan", "0x02"},
        {"ICCE SET PARAM STANDARD ICCE_HIPCT inf", "0x02"},
        {"ICCE SET PARAM STANDARD ICCE_HIPCT 0.9 EXTRA", "0x03"},
        {"ICCE SET PARAM STANDARD DEFAULTS EXTRA", "0x03"},
        {"ICCE SET PARAM OTHER ICCE_HIPCT 0.9", "0x02"},
    };
    // SET is stricter than GET: it takes no parameter numbers, so 13 gives 0xFE here although GET
    // answers it. Text that isn't a number gives 0x03, while nan, inf and 1.5 are read as numbers
    // and then refused with 0x02.
    for (const auto& row : table)
    {
        EXPECT_EQ(Status(row.command), QString(row.status)) << row.command;
        // Asked after each row, so a value that slipped through is reported with the command that
        // stored it.
        EXPECT_EQ(Ask("ICCE GET PARAM STANDARD ICCE_HIPCT"), QString("ICCE 0x00 0.9500")) << row.command;
    }
    // Neither the refusals nor the reads in between may create the file.
    EXPECT_FALSE(QFile::exists(ICCE_Manager::FilePath()));
}

TEST_F(ICCECommandTest, SetStoresOneSetAndDefaultsRestoreIt)
{
    EXPECT_EQ(Ask("ICCE SET PARAM NORMALMAP ICCE_HIPCT 0.8"), QString("ICCE 0x00"));
    EXPECT_EQ(Ask("ICCE GET PARAM NORMALMAP ICCE_HIPCT"), QString("ICCE 0x00 0.8000"));
    // The other set must keep its own value under the same parameter name.
    EXPECT_EQ(Ask("ICCE GET PARAM STANDARD ICCE_HIPCT"), QString("ICCE 0x00 0.9500"));
    QSettings file(ICCE_Manager::FilePath(), QSettings::IniFormat);
    // The file's key carries the set's name as a suffix, and the text is the short "0.8", not the
    // four decimals of the answer.
    EXPECT_EQ(file.value("ICCE_HIPCT_NORMALMAP").toString(), QString("0.8"));
    // The engine sees it only at the next push.
    float inForce = 0;
    ICCE_GetParameter(ICCE_hipct, &inForce);
    EXPECT_EQ(inForce, 0.95f);
    EXPECT_EQ(Ask("icce set param normalmap defaults"), QString("ICCE 0x00"));
    // Back to this set's own default of 0.75, not the 0.95 of STANDARD.
    EXPECT_EQ(Ask("ICCE GET PARAM NORMALMAP ICCE_HIPCT"), QString("ICCE 0x00 0.7500"));
}

TEST_F(ICCECommandTest, FactoryLevelOnlyAndNotInLowPower)
{
    SetLevel(eAccessUser);
    EXPECT_EQ(Send("ICCE GET PARAM STANDARD ICCE_HIPCT").GetStatus(), STATUS_BAD_CMD);
    // OEM is tried as well as user, to show that the level just short of factory isn't enough.
    SetLevel(eAccessOEM);
    EXPECT_EQ(Send("ICCE SET PARAM STANDARD ICCE_HIPCT 0.9").GetStatus(), STATUS_BAD_CMD);
    // Back to factory level first, so that low power is the only reason left for a refusal.
    SetLevel(eAccessFactory);
    PowerState::Set(ePowerModeLow);
    const STATUS_T get = Send("ICCE GET PARAM STANDARD ICCE_HIPCT").GetStatus();
    const STATUS_T set = Send("ICCE SET PARAM STANDARD ICCE_HIPCT 0.9").GetStatus();
    // Both statuses are collected before full power returns, and the last GET needs it to answer.
    PowerState::Set(ePowerModeFull);
    EXPECT_EQ(get, STATUS_LOW_POWER_MODE);
    EXPECT_EQ(set, STATUS_LOW_POWER_MODE);
    // The 0.9 from the two refused SETs was not stored.
    EXPECT_EQ(Ask("ICCE GET PARAM STANDARD ICCE_HIPCT"), QString("ICCE 0x00 0.9500"));
}
