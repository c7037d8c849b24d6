// TRIMWELL STORE, GET and SET through the dispatcher, with the flags each form
// clears, sets or leaves.
#include "CommandFixture.h"

#include "base/PowerState.h"
#include "base/SystemClock.h"
#include "measure/Trimwell.h"
#include "support/Printers.h"

#include <QSettings>

namespace
{
// Builds the argument list of a correction: Numbers(3, "1.1") gives 1.1 1.1 1.1. The value is
// passed on as text, so 1e308 reaches the command just as written.
QString Numbers(int count, const char* value)
{
    QStringList parts;
    for (int i = 0; i < count; ++i)
        parts.append(QLatin1String(value));
    return parts.join(' ');
}
} // namespace

class TrimwellCommandTest : public CommandFixture
{
protected:
    void SetUp() override
    {
        CommandFixture::SetUp();
        // TRIMWELL commands are refused in low power, and RefusedInLowPower ends in that mode, so
        // full power is set anew for each test.
        PowerState::Set(ePowerModeFull);
    }
    // Stored, enabled and created now: the profile in use.
    void InUse()
    {
        // Read once, so date and time come from the same instant. The order of the commands
        // matters: SET WHENCREATED clears the flags, STORE loads the profile but leaves it
        // disabled, so SET ENABLED comes last. The year goes out with two digits, 2019 as 19,
        // since four are refused.
        const QDateTime now = SystemClock::Now();
        ASSERT_EQ(Ask(QString::asprintf("TRIMWELL SET WHENCREATED %d %d %d %d %d %d", now.date().month(),
                                        now.date().day(), now.date().year() % 100, now.time().hour(),
                                        now.time().minute(), now.time().second())),
                  QString("TRIMWELL 0x00"));
        ASSERT_EQ(Ask("TRIMWELL STORE"), QString("TRIMWELL 0x00"));
        ASSERT_EQ(Ask("TRIMWELL SET ENABLED"), QString("TRIMWELL 0x00"));
        ASSERT_EQ(Ask("TRIMWELL GET STATE"), QString("TRIMWELL 0x00 LOADED ENABLED ACTIVE"));
    }
    static QString EnabledInFile()
    {
        return QSettings(Trimwell::FilePath(), QSettings::IniFormat).value("ENABLED").toString();
    }
};

TEST_F(TrimwellCommandTest, GetFormsOfAFreshInstrument)
{
    // No row changes the profile, so the rows don't depend on their order. The dark correction
    // prints 31 numbers. A missing or surplus word gives 0x03, an unknown one 0x02, and SIGNATURE
    // answers 0x07 in this state.
    const struct
    {
        const char* command;
        const char* answer;
    } table[] = {
        {"TRIMWELL GET STATE", "TRIMWELL 0x00 EMPTY DISABLED INACTIVE"},
        {"trimwell get enabled", "TRIMWELL 0x00 FALSE"},
        {"TRIMWELL GET DISABLED", "TRIMWELL 0x00 TRUE"},
        {"TRIMWELL GET VERSION", "TRIMWELL 0x00 0.0"},
        {"TRIMWELL GET EXPIRED?", "TRIMWELL 0x00 TRUE"},
        {"TRIMWELL GET WHENCREATED", "TRIMWELL 0x00 01:01:01 01/01/00"},
        {"TRIMWELL GET EXPIRATIONDATE", "TRIMWELL 0x00 01:01:01 01/01/00"},
        {"TRIMWELL GET SIGNATURE", "TRIMWELL 0x07"},
        {"TRIMWELL GET GLOSS", "TRIMWELL 0x00 1.000000"},
        {"TRIMWELL GET TIMEOUT", "TRIMWELL 0x00 32"},
        {"TRIMWELL GET CORRECTION dark",
         "TRIMWELL 0x00 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 "
         "0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 "
         "0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 "
         "0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 "
         "0.000000 0.000000 0.000000 0.000000"},
        {"TRIMWELL GET CORRECTION", "TRIMWELL 0x03"},
        {"TRIMWELL GET CORRECTION GREEN", "TRIMWELL 0x02"},
        {"TRIMWELL GET COLOUR", "TRIMWELL 0x02"},
        {"TRIMWELL GET", "TRIMWELL 0x03"},
        {"TRIMWELL GET STATE NOW", "TRIMWELL 0x03"},
    };
    for (const auto& row : table)
        EXPECT_EQ(Ask(row.command), QString(row.answer)) << row.command;
}

TEST_F(TrimwellCommandTest, SetFormsAndTheFlagsTheyLeave)
{
    // A correction takes exactly 31 numbers: the cases with 30 and 32 give 0x03. Thirty numbers
    // and inf have the right count and fail with 0x02 for the value.
    const QString white31 = "TRIMWELL SET CORRECTION WHITE " + Numbers(31, "1.1");
    // In this table a SET clears the flags even when it is refused, as SET BOGUS shows; the
    // exceptions are ENABLED, DISABLED and a SET with no word after it. A refused value leaves its
    // field alone: after GLOSS nan the answer is still 1.000000. The expiry is the creation date
    // plus the 32 days of TIMEOUT: July 4 + 32 is day 36, less July's 31, so August 5.
    const struct
    {
        QString command;
        const char* status;
        const char* state; // after the command, from a profile in use
        const char* check; // a GET whose answer shows the change (or that nothing changed)
        const char* answer;
    } table[] = {
        {"TRIMWELL SET DISABLED", "0x00", "LOADED DISABLED ACTIVE", "TRIMWELL GET ENABLED",
         "TRIMWELL 0x00 FALSE"},
        {"TRIMWELL SET ENABLED", "0x00", "LOADED ENABLED ACTIVE", "TRIMWELL GET DISABLED",
         "TRIMWELL 0x00 FALSE"},
        {"TRIMWELL SET ENABLED NOW", "0x03", "LOADED ENABLED ACTIVE", "TRIMWELL GET ENABLED",
         "TRIMWELL 0x00 TRUE"},
        {"TRIMWELL SET VERSION abc", "0x00", "EMPTY DISABLED INACTIVE", "TRIMWELL GET VERSION",
         "TRIMWELL 0x00 ABC"},
        {"TRIMWELL SET VERSION", "0x03", "EMPTY DISABLED INACTIVE", "TRIMWELL GET VERSION",
         "TRIMWELL 0x00 0.0"},
        {"TRIMWELL SET WHENCREATED 7 4 19 13 5 0", "0x00", "EMPTY DISABLED INACTIVE",
         "TRIMWELL GET EXPIRATIONDATE", "TRIMWELL 0x00 13:05:00 08/05/19"},
        {"TRIMWELL SET WHENCREATED 7 4 2019 13 5 0", "0x02", "EMPTY DISABLED INACTIVE",
         "TRIMWELL GET EXPIRED?", "TRIMWELL 0x00 FALSE"},
        {"TRIMWELL SET WHENCREATED 2 30 20 1 1 1", "0x02", "EMPTY DISABLED INACTIVE", "TRIMWELL GET EXPIRED?",
         "TRIMWELL 0x00 FALSE"},
        {"TRIMWELL SET WHENCREATED 7 4 19 13 5", "0x03", "EMPTY DISABLED INACTIVE", "TRIMWELL GET EXPIRED?",
         "TRIMWELL 0x00 FALSE"},
        {"TRIMWELL SET TIMEOUT 5", "0x02", "EMPTY DISABLED INACTIVE", "TRIMWELL GET TIMEOUT",
         "TRIMWELL 0x00 32"},
        {"TRIMWELL SET GLOSS 0.25", "0x00", "EMPTY DISABLED INACTIVE", "TRIMWELL GET GLOSS",
         "TRIMWELL 0x00 0.250000"},
        {"TRIMWELL SET GLOSS shiny", "0x03", "EMPTY DISABLED INACTIVE", "TRIMWELL GET GLOSS",
         "TRIMWELL 0x00 1.000000"},
        {"TRIMWELL SET GLOSS nan", "0x02", "EMPTY DISABLED INACTIVE", "TRIMWELL GET GLOSS",
         "TRIMWELL 0x00 1.000000"},
        {"TRIMWELL SET GLOSS 0.25 0.5", "0x03", "EMPTY DISABLED INACTIVE", "TRIMWELL GET GLOSS",
         "TRIMWELL 0x00 1.000000"},
        {white31, "0x00", "EMPTY DISABLED INACTIVE", "TRIMWELL GET GLOSS", "TRIMWELL 0x00 1.000000"},
        {"TRIMWELL SET CORRECTION WHITE " + Numbers(30, "1.1"), "0x03", "EMPTY DISABLED INACTIVE",
         "TRIMWELL GET DISABLED", "TRIMWELL 0x00 TRUE"},
        {"TRIMWELL SET CORRECTION WHITE " + Numbers(32, "1.1"), "0x03", "EMPTY DISABLED INACTIVE",
         "TRIMWELL GET DISABLED", "TRIMWELL 0x00 TRUE"},
        {"TRIMWELL SET CORRECTION WHITE " + Numbers(30, "1.1") + " inf", "0x02", "EMPTY DISABLED INACTIVE",
         "TRIMWELL GET DISABLED", "TRIMWELL 0x00 TRUE"},
        {"TRIMWELL SET CORRECTION PURPLE " + Numbers(31, "1.1"), "0x02", "EMPTY DISABLED INACTIVE",
         "TRIMWELL GET DISABLED", "TRIMWELL 0x00 TRUE"},
        {"TRIMWELL SET BOGUS", "0x02", "EMPTY DISABLED INACTIVE", "TRIMWELL GET DISABLED",
         "TRIMWELL 0x00 TRUE"},
        {"TRIMWELL SET", "0x03", "LOADED ENABLED ACTIVE", "TRIMWELL GET DISABLED", "TRIMWELL 0x00 FALSE"},
    };
    for (const auto& row : table)
    {
        // Each case starts from a fresh profile in use.
        Trimwell::Instance()->SetAllToDefaults();
        // InUse sets the creation date and the flags but not version, gloss or corrections; the
        // call before it returns those to their defaults.
        InUse();
        const std::string command = row.command.left(60).toStdString();
        EXPECT_EQ(Status(row.command), QString(row.status)) << command;
        EXPECT_EQ(Ask("TRIMWELL GET STATE"), "TRIMWELL 0x00 " + QString(row.state)) << command;
        // The flag in the file must follow the reported state, so a SET that clears the profile
        // has to write FALSE there too.
        EXPECT_EQ(EnabledInFile(), QString(QString(row.state).contains(" ENABLED") ? "TRUE" : "FALSE"))
            << command;
        EXPECT_EQ(Ask(row.check), QString(row.answer)) << command;
    }
}

TEST_F(TrimwellCommandTest, ACorrectionIsStoredAndTheTimeoutNeedsTheFactoryLevel)
{
    EXPECT_EQ(Status("TRIMWELL SET CORRECTION wavelength " + Numbers(31, "-0.25")), QString("0x00"));
    // Comparing doubles for equality works here because -0.25 has an exact binary form.
    EXPECT_EQ(Trimwell::Instance()->GetWavelengthCorrection(eGeometryType), DoubleVector(31, -0.25));
    EXPECT_TRUE(Ask("TRIMWELL GET CORRECTION WAVELENGTH").startsWith("TRIMWELL 0x00 -0.250000 -0.250000 "));
    EXPECT_FALSE(
        QSettings(Trimwell::FilePath(), QSettings::IniFormat).contains("WAVELENGTH_CORRECTIONS_TYPE"));
    EXPECT_EQ(Status("TRIMWELL STORE"), QString("0x00"));
    // The file keeps the short form -0.25, whereas GET prints six decimals.
    EXPECT_EQ(
        QSettings(Trimwell::FilePath(), QSettings::IniFormat).value("WAVELENGTH_CORRECTIONS_TYPE").toString(),
        Numbers(31, "-0.25"));
    EXPECT_EQ(Ask("TRIMWELL GET STATE"), QString("TRIMWELL 0x00 LOADED DISABLED ACTIVE"));
    EXPECT_EQ(Status("TRIMWELL STORE NOW"), QString("0x03"));

    // At the fixture's starting level SET TIMEOUT 5 gives 0x02, as the table in the test above
    // shows, and not the 0x01 of other commands; here 40 is accepted.
    SetLevel(eAccessFactory);
    EXPECT_EQ(Status("TRIMWELL SET TIMEOUT 40"), QString("0x00"));
    EXPECT_EQ(Status("TRIMWELL SET TIMEOUT -1"), QString("0x02"));
    EXPECT_EQ(Ask("TRIMWELL GET TIMEOUT"), QString("TRIMWELL 0x00 40"));
    // The timeout counts from the next creation date; the expiry stays until then.
    EXPECT_EQ(Ask("TRIMWELL GET EXPIRATIONDATE"), QString("TRIMWELL 0x00 01:01:01 01/01/00"));
    EXPECT_EQ(Status("TRIMWELL SET WHENCREATED 7 4 19 13 5 0"), QString("0x00"));
    // July 4 plus 40 days: 44 less July's 31 is August 13, at the same time of day.
    EXPECT_EQ(Ask("TRIMWELL GET EXPIRATIONDATE"), QString("TRIMWELL 0x00 13:05:00 08/13/19"));
}

TEST_F(TrimwellCommandTest, RefusedInLowPower)
{
    PowerState::Set(ePowerModeLow);
    for (const char* command : {"TRIMWELL GET STATE", "TRIMWELL SET ENABLED", "TRIMWELL STORE"})
        EXPECT_EQ(Send(command).GetStatus(), STATUS_LOW_POWER_MODE) << command;
    // Asked of the object directly, since a GET command would itself be refused in this mode.
    EXPECT_FALSE(Trimwell::Instance()->GetEnabled());
}

// A profile whose correction of an ordinary flat curve overflows is not put in
// use: STORE refuses it and the stored profile and its flags stay as they were.
TEST_F(TrimwellCommandTest, AProfileThatOverflowsIsNotStored)
{
    // The starting value of each of the five kinds, repeated 31 times by setDefaults. The first
    // STORE below accepts this set, so a refusal in the loop comes from the one kind that the row
    // changes.
    const char* const defaults[][2] = {
        {"WHITE", "1"}, {"DARK", "0"}, {"LINEAR", "1"}, {"WAVELENGTH", "0"}, {"BANDWIDTH", "0"}};
    auto setDefaults = [&]
    {
        for (const auto& d : defaults)
            ASSERT_EQ(Status(QString("TRIMWELL SET CORRECTION %1 %2").arg(d[0], Numbers(31, d[1]))),
                      QString("0x00"));
    };
    setDefaults();
    ASSERT_EQ(Status("TRIMWELL STORE"), QString("0x00"));
    const QByteArray stored = ReadFile(fvFACTORY, Trimwell::FILE_NAME);
    // With an empty file the comparisons in the loop could hold without proving anything.
    ASSERT_FALSE(stored.isEmpty());

    // 1e308 lies below the largest double, about 1.8e308, so SET takes it as a finite number and
    // answers 0x00. The overflow arises when the correction is applied to a curve, which is why
    // the status column holds the answer of STORE and not of SET.
    const struct
    {
        const char* kind;
        const char* value;
        const char* status;
    } rows[] = {
        {"WHITE", "1e308", "0x02"},      // the gain overflows
        {"DARK", "1e308", "0x02"},       // the edge's extrapolation overflows
        {"DARK", "1e300", "0x00"},       // absurd, yet finite
        {"LINEAR", "10000", "0x02"},     // the power law overflows above 88 %
        {"LINEAR", "-10000", "0x02"},    // and below it
        {"WAVELENGTH", "1e308", "0x02"}, // the shift's weights overflow
        {"BANDWIDTH", "-1e308", "0x02"}, // the sharpening's weights overflow
        {"WHITE", "1.1", "0x00"},
    };
    for (const auto& row : rows)
    {
        const std::string what = std::string(row.kind) + " " + row.value;
        // Undoes the previous row, so one kind at a time differs from the starting values.
        setDefaults();
        // Read after setDefaults, so anything its SETs write is already included; just the row's
        // own SET and STORE lie between this and the comparison.
        const QByteArray before = ReadFile(fvFACTORY, Trimwell::FILE_NAME);
        ASSERT_EQ(Status(QString("TRIMWELL SET CORRECTION %1 %2").arg(row.kind, Numbers(31, row.value))),
                  QString("0x00"))
            << what;
        EXPECT_EQ(Status("TRIMWELL STORE"), QString(row.status)) << what;
        if (QString(row.status) == "0x00")
        {
            EXPECT_EQ(Ask("TRIMWELL GET STATE"), QString("TRIMWELL 0x00 LOADED DISABLED ACTIVE")) << what;
            continue;
        }
        // The SET cleared the flags and the refused STORE must not raise them again.
        EXPECT_EQ(Ask("TRIMWELL GET STATE"), QString("TRIMWELL 0x00 EMPTY DISABLED INACTIVE")) << what;
        // Byte for byte the same file, so the earlier profile is neither replaced nor partly
        // written.
        EXPECT_EQ(ReadFile(fvFACTORY, Trimwell::FILE_NAME), before) << what;
    }
}
