// Volts and degrees from the converter, compared with the simulated inputs,
// and the supply windows.
#include "ThermalFixture.h"

#include "instrument/ADCManager.h"
#include "instrument/Temperature.h"
#include "support/StatusOf.h"

#include <cerrno>
#include <cmath>

// Forces known voltages or lamp temperatures onto the simulated board, reads them back through
// ADCManager and Temperature, and allows half a converter count or a small temperature tolerance.
// Wrong channels, failed transfers and a converter that did not open are checked through the
// status each call ends with and the error log. The supply windows are tested twice, once on
// arrays of made-up voltages and once through readings of the board. Faults that concern opening
// the device must be set before the first Instance() call, because the converter is opened there.
class ADCManagerTest : public ThermalFixture
{
};

TEST_F(ADCManagerTest, ChannelVoltagesFollowTheInputsThroughTheirFactors)
{
    const struct
    {
        const char* name;
        eAdcChannel channel;
        double volts;
    } cases[] = {
        {"POWER24", ePower24, 24.0},  {"GLOSSSENSOR", eGlossSensor, 1.7},
        {"UNITTEMP", eUnitTemp, 0.6}, {"POWER3", ePower3, 3.3},
        {"POWER6", ePower6, 5.5},     {"POWER12", ePower12, 12.2},
        {"LED1TEMP", eLed1Temp, 0.9}, {"LED3TEMP", eLed3Temp, 2.2},
        {"USBVBUS", eUsbVbus, 5.0},   {"CAMERA", eCamera, 2.8},
        {"TEST3", eTest3, 2.4},
    };
    ADCManager* adc = ADCManager::Instance();
    for (const auto& c : cases)
    {
        Force(c.name, c.volts);
        double volts = 0;
        // ASSERT ends the test at the first channel that cannot be read, since volts would then
        // still hold the 0 set above.
        ASSERT_EQ(StatusOf([&] { adc->GetVoltage(c.channel, 3, &volts); }), STATUS_OK) << c.name;
        // Within half a count of the channel's scale.
        EXPECT_NEAR(volts, c.volts, ADCManager::Factor(c.channel) * ADCManager::VOLTS_PER_COUNT / 2)
            << c.name;
    }
    // Full scale, and the power-down command that reads nothing.
    Force("POWER24", 200);
    // Both inputs are forced beyond what their channels can express: 200 V must read as 100.48 and
    // 9 V as 4.9988, so an excessive input sticks at the top of the scale.
    Force("CAMERA", 9);
    // The input gets a level other than zero, so that the 0.0 expected below cannot come from a
    // conversion of it.
    Force("POWERDOWN", 1.5);
    double volts = 0;
    adc->GetVoltage(ePower24, 1, &volts);
    EXPECT_NEAR(volts, 100.48, 0.005);
    adc->GetVoltage(eCamera, 1, &volts);
    EXPECT_NEAR(volts, 4.9988, 0.00005);
    // volts still holds the camera's 4.9988 here, so an exact 0.0 also shows that the call writes
    // its result.
    adc->GetVoltage(ePowerDown, 1, &volts);
    EXPECT_EQ(volts, 0.0);
}

TEST_F(ADCManagerTest, AllVoltagesAreOnePass)
{
    // Every lamp thermistor held: the thermal model moves them on between the
    // pass and the look at the inputs, by more than half a count on a slow run.
    Force("POWER6", 5.9);
    Force("LED1TEMP", 0.9);
    Force("LED2TEMP", 1.1);
    Force("LED3TEMP", 2.2);
    double volts[NUM_ACTIVE_ADC_CHANNELS] = {};
    ADCManager::Instance()->GetAllVoltages(volts);
    // Channels that were not forced are compared with whatever the simulated input holds now,
    // after the pass, so this works only for inputs that stay still in between.
    for (int channel = 0; channel < NUM_ACTIVE_ADC_CHANNELS; ++channel)
        EXPECT_NEAR(volts[channel], Converter().Volts(channel),
                    ADCManager::Factor(channel) * ADCManager::VOLTS_PER_COUNT / 2)
            << "channel " << channel;
}

TEST_F(ADCManagerTest, FailuresAndBadChannels)
{
    ADCManager* adc = ADCManager::Instance();
    double volts = 0;
    World().SetFault(QStringLiteral("spidev0.0"), Failing(EIO, 0, 1));
    EXPECT_EQ(StatusOf([&] { adc->GetVoltage(ePower3, 1, &volts); }), STATUS_ADC_ERROR);
    EXPECT_EQ(Errors("ADC read failure"), 1);
    // The fault is armed again because the single read above has used up its one failure.
    World().SetFault(QStringLiteral("spidev0.0"), Failing(EIO, 0, 1));
    double all[NUM_ACTIVE_ADC_CHANNELS];
    EXPECT_EQ(StatusOf([&] { adc->GetAllVoltages(all); }), STATUS_ADC_ERROR);
    // A bad channel never reaches the converter (-1 would be its configuration command).
    const uint64_t seq = World().LastTraceSeq();
    EXPECT_EQ(StatusOf([&] { adc->GetVoltage(static_cast<eAdcChannel>(15), 1, &volts); }),
              STATUS_BOOM_BAD_INDEX);
    EXPECT_EQ(StatusOf([&] { adc->GetVoltage(static_cast<eAdcChannel>(-1), 1, &volts); }),
              STATUS_BOOM_BAD_INDEX);
    EXPECT_TRUE(World().TraceSince(seq, QStringLiteral("spi")).empty());
}

TEST_F(ADCManagerTest, ConverterThatDidNotOpenFailsEveryRead)
{
    // Set before the first Instance(), so that it hits the opening of the device.
    World().SetFault(QStringLiteral("spidev0.0"), Absent());
    ADCManager* adc = ADCManager::Instance();
    EXPECT_EQ(Errors("Could not initialize ADC"), 1);
    World().ClearFaults();
    double volts = 0;
    // The fault is already cleared, so this failure comes from the manager remembering that the
    // opening failed.
    EXPECT_EQ(StatusOf([&] { adc->GetVoltage(ePower3, 1, &volts); }), STATUS_ADC_ERROR);
}

TEST_F(ADCManagerTest, SupplyWindowsAreInclusive)
{
    // POWER24, POWER3, POWER6, POWER12 and CAMERA; the rest do not count.
    const struct
    {
        double p24, p3, p6, p12, camera;
        // One bit per failed supply: 0x1 is POWER24, 0x10 POWER6 and 0x20 POWER12. In the last row
        // 0.5 V is too high to count as no adaptor and too low for the 21 to 26 V window, so bit
        // 0x1 is set; the relaxed 5.3 V limit then does not apply either, and 5.4 V sets 0x10.
        uint32_t mask;
    } cases[] = {
        {24.0, 3.3, 6.0, 12.0, 2.8, 0},
        {21.0, 3.1, 5.8, 11.5, 2.6, 0},
        {26.0, 3.5, 6.2, 12.5, 3.0, 0},
        {20.99, 3.09, 5.79, 11.49, 2.59, 0x1 | 0x8 | 0x10 | 0x20 | 0x400},
        {26.01, 3.51, 6.21, 12.51, 3.01, 0x1 | 0x8 | 0x10 | 0x20 | 0x400},
        // Without an adaptor the 5.5 V supply may sag to 5.3 V.
        {0.3, 3.3, 5.4, 12.0, 2.8, 0},
        {0.3, 3.3, 5.3, 12.0, 2.8, 0},
        {0.3, 3.3, 5.29, 12.0, 2.8, 0x10},
        {24.0, 3.3, 5.4, 12.0, 2.8, 0x10},
        {0.5, 3.3, 5.4, 12.0, 2.8, 0x1 | 0x10},
    };
    ADCManager* adc = ADCManager::Instance();
    for (const auto& c : cases)
    {
        double volts[NUM_ACTIVE_ADC_CHANNELS] = {};
        volts[ePower24] = c.p24;
        volts[ePower3] = c.p3;
        volts[ePower6] = c.p6;
        volts[ePower12] = c.p12;
        volts[eCamera] = c.camera;
        // An absurd value on a channel outside the five supplies must not set a bit, and neither
        // may the channels left at 0.
        volts[eGlossSensor] = 99;
        EXPECT_EQ(adc->TestVoltages(volts), c.mask) << c.p24 << " " << c.p3 << " " << c.p6;
    }
}

TEST_F(ADCManagerTest, SupplyTestReadsTheBoardAndLogsTheVoltage)
{
    ADCManager* adc = ADCManager::Instance();
    EXPECT_EQ(adc->TestVoltages(), 0u);
    Force("POWER12", 13.0);
    // 13.0 V lies above the 12.5 V limit; the other supplies keep the board's own levels, which
    // passed just before.
    EXPECT_EQ(adc->TestVoltages(), 0x20u);
    // The log shows the converted reading, 12.998, and not the forced 13.0, because the input is
    // rounded to a converter count.
    EXPECT_EQ(Errors("12 Volt power supply failed. Voltage = 12.998"), 1);
}

TEST(TemperatureTable, PointsBetweenAndClamps)
{
    // The curve falls: a higher voltage means a colder lamp. Voltages above the 0 degree point,
    // such as 2.1, stay at 0, and voltages below the 75 degree point, such as 0.35, stay at 75.
    const struct
    {
        double volts;
        double celsius;
    } cases[] = {
        {1.35501355, 25.0},  {1.43347, 22.5}, {2.1, 0.0},  {2.060902099, 0.0}, {0.412549407, 65.0},
        {0.350310369, 75.0}, {0.35, 75.0},    {0.0, 75.0}, {0.36, 69.2216},    {1.9, 6.6486},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(Temperature::LedVoltageToTemperature(c.volts), c.celsius, 0.0001) << c.volts;
    // The two checks lie 0.1575 V and 25.2 degrees apart, which is 6.25 mV per degree counted from
    // 0.424 V at 0 degrees.
    EXPECT_NEAR(Temperature::InstrumentVoltageToTemperature(0.5815), 25.2, 1e-9);
    EXPECT_NEAR(Temperature::InstrumentVoltageToTemperature(0.424), 0.0, 1e-9);
}

TEST_F(ADCManagerTest, TemperaturesFollowTheThermalModel)
{
    HoldAll(30.0, 47.3, 61.0);
    Temperature* temperature = Temperature::Instance();
    double celsius = 0;
    temperature->GetTemperature(eLed2Temp, 10, &celsius);
    EXPECT_NEAR(celsius, 47.3, CURVE_TOLERANCE_C);
    temperature->GetTemperature(eUnitTemp, 1, &celsius);
    EXPECT_NEAR(celsius, Thermal().Ambient(), 0.05);

    // Index 0 is the instrument's own temperature and 1 to 3 are the lamps, so the lamp number
    // serves as the index.
    double all[4] = {};
    temperature->GetAllTemperatures(all);
    EXPECT_NEAR(all[0], Thermal().Ambient(), 0.05);
    EXPECT_NEAR(all[1], 30.0, CURVE_TOLERANCE_C);
    EXPECT_NEAR(all[2], 47.3, CURVE_TOLERANCE_C);
    EXPECT_NEAR(all[3], 61.0, CURVE_TOLERANCE_C);

    // An open thermistor reads the bottom of the table, a short the top.
    QJsonObject open{{"lamp", 1}, {"thermistor", "open"}};
    QJsonObject shorted{{"lamp", 3}, {"thermistor", "short"}};
    ApplyThermal(open);
    ApplyThermal(shorted);
    temperature->GetAllTemperatures(all);
    // Exact comparison is possible because a clamped reading returns the end value of the table
    // without interpolation.
    EXPECT_EQ(all[1], 0.0);
    EXPECT_EQ(all[3], 75.0);
}
