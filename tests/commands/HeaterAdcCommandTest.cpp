// ADC, TEMPERATURE and HEATER through the dispatcher, against the simulated
// converter, thermal model and PWM chips.
#include "instrument/ThermalFixture.h"

#include "base/PowerState.h"
#include "commands/CommandTable.h"
#include "instrument/HeaterManager.h"
#include "support/Commands.h"

#include <QUuid>

#include <cerrno>

// Commands run in process: Hold and HoldAll fix the simulated temperatures, Tick runs one step of
// heater regulation, and Answer turns the reply into text to compare. Order matters within a test,
// because min/max records and regulated duties change only when Tick is called, while a manual
// duty acts at once. Several heater settings are shared, so a command for one heater may be
// checked on another.
class HeaterAdcCommandTest : public ThermalFixture
{
protected:
    void SetUp() override
    {
        ThermalFixture::SetUp();
        // The types and command rows are registered before any test dispatches, and full power is
        // set because the commands are refused on low power.
        RegisterCommunicationMetaTypes();
        RegisterCommandRows();
        PowerState::Set(ePowerModeFull);
    }

    // A script's commands run at factory level; a host connection starts at user level.
    SCP Run(const QString& text, eCommConnection kind = eCommConnectionDAST)
    {
        return Dispatch(m_Source, text.toUtf8(), kind).m_SCP;
    }
    // "0xNN" and the answer's values.
    QString Answer(const QString& text, eCommConnection kind = eCommConnectionDAST)
    {
        const SCP answer = Run(text, kind);
        // Starts as a list of one entry, so a reply without values is just "0x00", with no
        // trailing space.
        QStringList parts(answer.GetStatusString());
        parts += answer.GetArgsStringList();
        return parts.join(QLatin1Char(' '));
    }
    // Calls the timer handler directly, so a test decides exactly how many regulation steps have
    // run and needs no event loop.
    static void Tick() { HeaterManager::Instance()->OnTimer(); }

    // One id for the whole test, so its commands come from the same source; the next test's
    // fixture object makes a new one.
    QUuid m_Source = QUuid::createUuid();
};

TEST_F(HeaterAdcCommandTest, AdcAndTemperatureForms)
{
    // Three different temperatures, so a mix-up between LED sensors shows.
    HoldAll(47.0, 48.0, 49.0);
    const struct
    {
        const char* command;
        const char* answer;
    } cases[] = {
        {"ADC GET POWER24", "0x00 23.9963"},
        {"ADC GET power24 3", "0x00 23.9963"},
        {"ADC GET 0", "0x00 23.9963"},
        {"ADC GET POWERDOWN", "0x00 0.0000"},
        {"ADC GET USBVBUS 0", "0x00 0.0000"},
        {"ADC GET CAMERA", "0x00 2.8003"},
        {"ADC GET 16", "0xFE"},
        {"ADC GET -1", "0xFE"},
        {"ADC GET POWER24 2000", "0x02"},
        {"ADC GET POWER24 -1", "0x02"},
        {"ADC GET POWER24 1000 extra", "0x03"},
        {"ADC GET NOSUCH", "0x03"},
        {"ADC GET", "0x03"},
        {"TEMPERATURE GET INSTRUMENT", "0x00 24.98"},
        {"TEMPERATURE GET instrument NONE", "0x00 24.98"},
        {"TEMPERATURE GET 2 5", "0x00 24.98"},
        {"TEMPERATURE GET INSTRUMENT FOO", "0x03"},
        {"TEMPERATURE GET LED2 1001", "0x02"},
        {"TEMPERATURE GET LED2 MINMAX", "0x07"},
        {"TEMPERATURE GET ALL MINMAX RESET", "0x07"},
        {"TEMPERATURE GET 3 MINMAX", "0x02"},
    };
    // Unknown names give 0x03, channel numbers out of range 0xFE and bad second numbers 0x02.
    // TEMPERATURE GET 2 reads the instrument sensor, not LED2, which is held at 48. No Tick has
    // run, so there are no records and LED2 MINMAX gives 0x07.
    for (const auto& c : cases)
        EXPECT_EQ(Answer(c.command), QString(c.answer)) << c.command;

    const QStringList all = Run("ADC GET ALL 7").GetArgsStringList();
    // Two entries per channel, a line break and then the voltage. The size must hold before the
    // loop indexes the list.
    ASSERT_EQ(all.size(), 2 * NUM_ACTIVE_ADC_CHANNELS);
    for (int channel = 0; channel < NUM_ACTIVE_ADC_CHANNELS; ++channel)
    {
        EXPECT_EQ(all[2 * channel], QString("\n"));
        EXPECT_NEAR(all[2 * channel + 1].toDouble(), Converter().Volts(channel), 0.025) << channel;
    }
    const QStringList temperatures = Run("TEMPERATURE GET ALL").GetArgsStringList();
    ASSERT_EQ(temperatures.size(), 8);
    const double truth[] = {Thermal().Ambient(), 47.0, 48.0, 49.0};
    // Same layout with four sensors: the values sit at 1, 3, 5 and 7, ambient first and then LED1
    // to LED3.
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(temperatures[2 * k + 1].toDouble(), truth[k], CURVE_TOLERANCE_C) << k;
    // value(0) on an empty reply turns into 0.0, so a refusal fails the comparison instead of
    // reading past the list.
    EXPECT_NEAR(Run("TEMPERATURE GET LED3 10").GetArgsStringList().value(0).toDouble(), 49.0,
                CURVE_TOLERANCE_C);
}

TEST_F(HeaterAdcCommandTest, AccessLowPowerAndConverterFailures)
{
    EXPECT_EQ(Answer("ADC GET POWER24", eCommConnectionTCP), QString("0x01"));
    EXPECT_EQ(Answer("HEATER GET 1 STATE", eCommConnectionTCP), QString("0x01"));
    EXPECT_EQ(Answer("TEMPERATURE GET INSTRUMENT", eCommConnectionTCP), QString("0x00 24.98"));
    // Both commands fail with 0x48, which shows that temperatures come through the same converter
    // as the voltages.
    World().SetFault(QStringLiteral("spidev0.0"), Failing(EIO));
    EXPECT_EQ(Answer("ADC GET POWER3"), QString("0x48"));
    EXPECT_EQ(Answer("TEMPERATURE GET LED1"), QString("0x48"));
    // Cleared before the power mode changes, so that the refusals below can't come from the
    // converter.
    World().ClearFaults();
    PowerState::Set(ePowerModeLow);
    for (const char* command : {"ADC GET POWER3", "TEMPERATURE GET LED1", "HEATER GET 1 STATE"})
        EXPECT_NE(Run(command).GetStatus(), STATUS_OK) << command;
    PowerState::Set(ePowerModeFull);
}

TEST_F(HeaterAdcCommandTest, MinMaxRecordsAnswerAndReset)
{
    HoldAll(48.2, 48.4, 48.6);
    Tick();
    // One step isn't enough to give a record; the answer stays 0x07 until a second has run.
    EXPECT_EQ(Answer("HEATER GET 2 MINMAX"), QString("0x07"));
    Tick();
    // The record already holds 48.4, so the third step moves only the maximum, to 49.5.
    Hold(2, 49.5);
    Tick();
    const QStringList pair = Run("TEMPERATURE GET LED2 MINMAX").GetArgsStringList();
    ASSERT_EQ(pair.size(), 2);
    EXPECT_NEAR(pair[0].toDouble(), 48.4, CURVE_TOLERANCE_C);
    EXPECT_NEAR(pair[1].toDouble(), 49.5, CURVE_TOLERANCE_C);
    // Equal texts, not just close numbers: both commands answer from the same record.
    EXPECT_EQ(Run("HEATER GET 2 MINMAX").GetArgsStringList(), pair);
    // Three entries for each of the four sensors.
    EXPECT_EQ(Run("TEMPERATURE GET ALL MINMAX").GetArgsStringList().size(), 12);

    // RESET still answers with the old pair and clears it afterwards, so only the status is
    // compared here.
    EXPECT_EQ(Answer("HEATER GET 2 MINMAX RESET").left(4), QString("0x00"));
    EXPECT_EQ(Answer("HEATER GET 2 MINMAX"), QString("0x07"));
    // An unknown word after MINMAX is accepted and clears nothing, as the next command still finds
    // heater 1's record.
    EXPECT_EQ(Answer("HEATER GET 1 MINMAX SOMETHING").left(4), QString("0x00"));
    EXPECT_EQ(Answer("HEATER GET 1 MINMAX RESETALL").left(4), QString("0x00"));
    // RESETALL sent to heater 1 cleared heater 3 too, but not the instrument's record, which still
    // answers 0x00 below.
    EXPECT_EQ(Answer("HEATER GET 3 MINMAX"), QString("0x07"));
    EXPECT_EQ(Answer("TEMPERATURE GET INSTRUMENT MINMAX RESET").left(4), QString("0x00"));
    EXPECT_EQ(Answer("TEMPERATURE GET INSTRUMENT MINMAX"), QString("0x07"));

    EXPECT_EQ(Answer("HEATER SET 1 MIN -3.7"), QString("0x00"));
    EXPECT_EQ(Answer("HEATER SET 1 MAX 47.9"), QString("0x00"));
    // Setting the bounds makes a record again after the reset. Negative input is raised to 0 and
    // the fraction is cut: -3.7 reads back as 0.00 and 47.9 as 47.00.
    EXPECT_EQ(Answer("HEATER GET 1 MINMAX"), QString("0x00 0.00 47.00"));
}

TEST_F(HeaterAdcCommandTest, HeaterFormsAndRefusals)
{
    HoldAll(48.2, 48.2, 48.2);
    // One step brings the heaters to STEADY at 16 percent, which the first rows and the final duty
    // check rely on.
    Tick();
    const struct
    {
        const char* command;
        const char* answer;
    } cases[] = {
        {"HEATER GET 1 STATE", "0x00 STEADY"},
        {"HEATER GET heater3 state", "0x00 STEADY"},
        {"HEATER GET 0 STATE", "0x00 STEADY"},
        {"HEATER GET 1 FREQUENCY", "0x00 10000.0000"},
        {"HEATER GET 1 PERIOD", "0x00 100000"},
        {"HEATER GET 1 DUTYCYCLE", "0x00 16.0000"},
        {"HEATER GET 1 ENABLED", "0x00 1"},
        {"HEATER GET 1 ENABLEDPIN", "0x00 0"},
        {"HEATER GET 1 STEADYPERCENT", "0x00 16"},
        {"HEATER GET 1 APPROACHPERCENT", "0x00 50"},
        {"HEATER GET 1 APPROACHGAP", "0x00 2.0"},
        {"HEATER GET ALL STATE", "0x02"},
        {"HEATER GET 5 STATE", "0x02"},
        {"HEATER GET -2 STATE", "0x02"},
        {"HEATER GET 1 NOSUCH", "0x02"},
        {"HEATER GET 1", "0x03"},
        {"HEATER GET", "0x03"},
        {"HEATER GET NOSUCH STATE", "0x03"},
        {"HEATER ENABLE 4", "0x02"},
        {"HEATER ENABLE -1", "0x02"},
        {"HEATER ENABLE 5", "0x00"},
        {"HEATER ENABLE HEATERALL", "0x00"},
        {"HEATER DISABLE 4", "0x02"},
        {"HEATER ENABLE 1 extra", "0x03"},
        {"HEATER SET ALL DUTYCYCLE 10", "0x02"},
        {"HEATER SET 1 ENABLED 2", "0x02"},
        {"HEATER SET 1 ENABLEDPIN -1", "0x02"},
        {"HEATER SET 1 STEADYPERCENT 101", "0x02"},
        {"HEATER SET 1 APPROACHPERCENT -1", "0x02"},
        {"HEATER SET 1 APPROACHGAP 101", "0x02"},
        {"HEATER SET 1 PERIOD 0", "0x02"},
        {"HEATER SET 1 PERIOD abc", "0x03"},
        {"HEATER SET 1 DUTYCYCLE", "0x03"},
        {"HEATER SET 1 DUTYCYCLE 20 extra", "0x03"},
        {"HEATER SET 1 MIN nan", "0x02"},
        {"HEATER SET 1 DUTYCYCLE nan", "0x02"},
        {"HEATER SET 1 NOSUCH 1", "0x02"},
        {"HEATER SET 2 APPROACHGAP 3.9", "0x00"},
        {"HEATER GET 3 APPROACHGAP", "0x00 3.0"},
    };
    // Rows run in order: the gap set on heater 2 is read back on heater 3, cut from 3.9 to 3.0.
    // For ENABLE, 5 means all heaters while 4 is refused.
    for (const auto& c : cases)
        EXPECT_EQ(Answer(c.command), QString(c.answer)) << c.command;
    // None of the refusals changed a heater.
    for (int heater = 0; heater < NUM_HEATERS; ++heater)
        EXPECT_EQ(Duty(heater), 16000u) << heater;
}

TEST_F(HeaterAdcCommandTest, ManualDutyHoldsUntilRegulationIsBackOn)
{
    HoldAll(48.2, 48.2, 48.2);
    Tick();
    EXPECT_EQ(Answer("HEATER SET 1 DUTYCYCLE 30"), QString("0x00"));
    // Two steps with regulation running would have put the duty back to 16000.
    Tick();
    Tick();
    EXPECT_EQ(Duty(HEATER_1), 30000u);
    EXPECT_EQ(Answer("HEATER ENABLE 1"), QString("0x00"));
    Tick();
    EXPECT_EQ(Duty(HEATER_1), 16000u);

    // A refused frequency leaves regulation on.
    EXPECT_EQ(Answer("HEATER SET 1 DUTYCYCLE 50"), QString("0x00"));
    EXPECT_EQ(Answer("HEATER SET 1 ENABLED 1"), QString("0x00"));
    EXPECT_EQ(Answer("HEATER SET 1 FREQUENCY 0"), QString("0x02"));
    Tick();
    EXPECT_EQ(Duty(HEATER_1), 16000u);

    // A longer period keeps the percentage (the kernel takes the period first).
    EXPECT_EQ(Answer("HEATER SET 1 DUTYCYCLE 50"), QString("0x00"));
    EXPECT_EQ(Answer("HEATER SET 1 FREQUENCY 1000"), QString("0x00"));
    // 1000 Hz is a period of 1000000 ns, and 50 percent of that is 500000. Heater 1 sits on chip
    // 1.
    EXPECT_EQ(SimBoard::Pwm().State(1).period, 1000000u);
    EXPECT_EQ(SimBoard::Pwm().State(1).duty, 500000u);
    EXPECT_EQ(Answer("HEATER GET 1 FREQUENCY"), QString("0x00 1000.0000"));
    // The shorter period is the opposite case: the old duty of 500000 is longer than 200000, and
    // Linux refuses a period below the duty, so the duty has to come down first.
    EXPECT_EQ(Answer("HEATER SET 1 PERIOD 200000"), QString("0x00"));
    EXPECT_EQ(SimBoard::Pwm().State(1).duty, 100000u);

    EXPECT_EQ(Answer("HEATER SET 2 ENABLEDPIN 1"), QString("0x00"));
    EXPECT_TRUE(World().PinLevel(111));
    // Set through heater 2 and read through heater 3: the enable pin is common to them.
    EXPECT_EQ(Answer("HEATER GET 3 ENABLEDPIN"), QString("0x00 1"));
    EXPECT_EQ(Answer("HEATER DISABLE 2"), QString("0x00"));
    // Heater 2 is chip 0, so chip numbers don't follow heater numbers.
    EXPECT_FALSE(SimBoard::Pwm().State(0).enabled);
    EXPECT_EQ(Answer("HEATER DISABLE ALL"), QString("0x00"));
    EXPECT_FALSE(SimBoard::Pwm().State(2).enabled);
    EXPECT_EQ(Answer("HEATER ENABLE 5"), QString("0x00"));
    for (uint32_t chip = 0; chip < 3; ++chip)
        EXPECT_TRUE(SimBoard::Pwm().State(chip).enabled) << chip;

    EXPECT_EQ(Answer("HEATER SET 1 STEADYPERCENT 20"), QString("0x00"));
    Tick();
    // The steady percentage is shared as well. Heater 3 still has the 100000 ns period, so 20
    // percent is 20000; the new value reaches the chip at the next step.
    EXPECT_EQ(Duty(HEATER_3), 20000u);
    EXPECT_NEAR(Run("HEATER GET 2 TEMPERATURE").GetArgsStringList().value(0).toDouble(), 48.2,
                CURVE_TOLERANCE_C);
}
