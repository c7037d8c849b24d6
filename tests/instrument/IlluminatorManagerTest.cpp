// The lamps' manager against the simulated converters and enable lines:
// the line cache, on-times into the odometers on a clock moved by hand, the
// presets' order on the bus, and the paths where a device fails.
#include "InstrumentFixture.h"

#include "base/ErrorLog.h"
#include "base/ParamManager.h"
#include "factory/FactoryDataManager.h"
#include "instrument/IlluminatorManager.h"
#include "instrument/OdometerManager.h"
#include "support/StatusOf.h"

#include <QStringList>

#include <cerrno>

namespace
{
// Enable lines of lamps 1, 2 and 3, in that order.
constexpr uint32_t PIN[3] = {91, 63, 13};

// Makes one string of the events, so that a single comparison checks their content, number and
// order.
QString Joined(const QStringList& list)
{
    return list.join(QLatin1Char('|'));
}
} // namespace

class IlluminatorManagerTest : public InstrumentFixture
{
protected:
    // What reached the lamps since `seq`, in order: "cs<n>=<word>" for a
    // converter word, "pin<n>=<level>" for an enable edge.
    QString Bus(uint64_t seq)
    {
        QStringList events;
        for (const SimTraceEvent& event : World().TraceSince(seq))
        {
            // Only bus 3 carries the lamp converters; the chip select, 0 to 2, is the lamp's
            // index. Traffic on other spi buses is left out.
            if (event.kind == QLatin1String("spi") && event.data.value("bus").toInt() == 3)
                events << QStringLiteral("cs%1=%2")
                              .arg(event.data.value("cs").toInt())
                              .arg(event.data.value("transfers")
                                       .toArray()
                                       .at(0)
                                       .toObject()
                                       .value("tx")
                                       .toString());
            else if (event.kind == QLatin1String("gpio"))
            {
                const int pin = event.data.value("pin").toInt();
                // Edges on lines that do not belong to a lamp are dropped, so other devices cannot
                // disturb the expected strings.
                if (pin == 91 || pin == 63 || pin == 13)
                    events << QStringLiteral("pin%1=%2").arg(pin).arg(event.data.value("level").toInt());
            }
        }
        return Joined(events);
    }
    static bool ErrorLogged(const QString& text)
    {
        return ErrorLog::Instance()->GetErrorsAll().filter(text).size() > 0;
    }
};

TEST_F(IlluminatorManagerTest, ConstructionLeavesEveryLampDark)
{
    // Taken before the first Instance(), because the words expected below are sent during
    // construction.
    const uint64_t mark = Mark();
    IlluminatorManager* lamps = IlluminatorManager::Instance();
    // In a converter word the first hex digit selects the channel, 4 for white and 8 for blue, and
    // the other three hold the 12-bit intensity. All six channels are thus set to 0, white on
    // every lamp first.
    EXPECT_EQ(Bus(mark), "cs0=4000|cs1=4000|cs2=4000|cs0=8000|cs1=8000|cs2=8000");
    EXPECT_EQ(lamps->GetLampOnMask(), 0u);
    for (uint32_t pin : PIN)
        EXPECT_TRUE(World().PinIsOutput(pin) && !World().PinLevel(pin)) << pin;
}

TEST_F(IlluminatorManagerTest, OnTimesGoToTheOdometersInWholeSecondsAndTheRestIsKept)
{
    IlluminatorManager* lamps = IlluminatorManager::Instance();
    OdometerManager* odometers = OdometerManager::Instance();
    ASSERT_EQ(odometers->Get(ODOMETER_ILLUM1), 0u); // a new instrument starts at 0

    lamps->SetEnabled(eIlluminator1, true);
    EXPECT_TRUE(Pin(91));
    EXPECT_EQ(lamps->GetLampOnMask(), 1u);
    Advance(1000);
    // A second switch-on of a lit lamp neither restarts its timer nor counts.
    const uint64_t mark = Mark();
    lamps->SetEnabled(eIlluminator1, true);
    EXPECT_EQ(Bus(mark), "");
    EXPECT_EQ(lamps->GetLampOnTime(eIlluminator1), 1000);
    // The odometer stays at 0 while the lamp is lit; its time is handed over at the switch-off.
    EXPECT_EQ(odometers->Get(ODOMETER_ILLUM1), 0u);
    Advance(1500);
    lamps->SetEnabled(eIlluminator1, false);
    EXPECT_FALSE(Pin(91));
    EXPECT_EQ(odometers->Get(ODOMETER_ILLUM1), 2u); // 2.5 s: 2 counted, 500 ms kept

    lamps->SetEnabled(eIlluminator1, true);
    Advance(600);
    lamps->SetEnabled(eIlluminator1, false);
    EXPECT_EQ(odometers->Get(ODOMETER_ILLUM1), 3u); // 1.1 s: 1 counted, 100 ms kept
    lamps->SetEnabled(eIlluminator1, true);
    Advance(900);
    lamps->SetEnabled(eIlluminator1, false);
    // The 100 ms kept from before and these 900 ms make exactly one second, which must be counted
    // in full. Without the kept remainders the total would be 2 and not 4.
    EXPECT_EQ(odometers->Get(ODOMETER_ILLUM1), 4u);
    // Switching off a dark lamp counts nothing.
    Advance(5000);
    lamps->SetEnabled(eIlluminator1, false);
    EXPECT_EQ(odometers->Get(ODOMETER_ILLUM1), 4u);
    EXPECT_EQ(odometers->Get(ODOMETER_ILLUM2), 0u);
    EXPECT_EQ(odometers->Get(ODOMETER_ILLUM3), 0u);
}

TEST_F(IlluminatorManagerTest, AFailedLineWriteKeepsTheCachedState)
{
    IlluminatorManager* lamps = IlluminatorManager::Instance();
    // Only lamp 2's enable line fails, and the fault stays until it is cleared below.
    World().SetFault(QStringLiteral("gpio63"), Failing(EIO));
    EXPECT_EQ(StatusOf([&] { lamps->SetEnabled(eIlluminator2, true); }), STATUS_OK);
    EXPECT_FALSE(Pin(63));
    // The cached state follows the line only after a successful write, so the lamp still counts as
    // off although the call reported no error.
    EXPECT_FALSE(lamps->GetEnabled(eIlluminator2));
    EXPECT_EQ(lamps->GetLampOnMask(), 0u);
    World().ClearFault(QStringLiteral("gpio63"));
    Advance(3000);
    // Had the failed switch-on been cached or its timer started, this would add 3 seconds to the
    // odometer.
    lamps->SetEnabled(eIlluminator2, false);
    EXPECT_EQ(OdometerManager::Instance()->Get(ODOMETER_ILLUM2), 0u);
}

TEST_F(IlluminatorManagerTest, TheOnTimeOfAllIsTheLongestOfTheLampsLitNow)
{
    IlluminatorManager* lamps = IlluminatorManager::Instance();
    EXPECT_EQ(lamps->GetLampOnTime(eIlluminatorAll), 0);
    lamps->SetEnabled(eIlluminator1, true);
    Advance(5000);
    lamps->SetEnabled(eIlluminator1, false);
    lamps->SetEnabled(eIlluminator2, true);
    Advance(2000);
    EXPECT_EQ(lamps->GetLampOnTime(eIlluminatorAll), 2000);
    // Lamp 1 was lit for 5 s, but its on-time drops to 0 once it is off, so it does not outweigh
    // lamp 2's 2000 ms.
    EXPECT_EQ(lamps->GetLampOnTime(eIlluminator1), 0);
    EXPECT_EQ(lamps->GetLampOnTime(eIlluminator2), 2000);
    lamps->SetEnabled(eIlluminator3, true);
    Advance(100);
    // Lamp 2 has 2000 + 100 ms and lamp 3 only 100 ms; the result is the longer time and not the
    // sum.
    EXPECT_EQ(lamps->GetLampOnTime(eIlluminatorAll), 2100);
    // Bit n stands for the lamp with index n: 2 + 4 = 6 means lamps 2 and 3.
    EXPECT_EQ(lamps->GetLampOnMask(), 6u);
}

TEST_F(IlluminatorManagerTest, TheMeasurementPresetTakesTheFactoryIntensitiesOfThePosition)
{
    FactoryDataManager* factory = FactoryDataManager::Instance();
    // Six different percentages, so a mix-up of lamps or channels shows in the words on the bus.
    const double white[3] = {10, 20, 30}, blue[3] = {40, 50, 60};
    for (int lamp = 0; lamp < 3; ++lamp)
    {
        factory->SetLampIntensity(eFilterWheel450, static_cast<eIlluminator>(lamp), eIllum_Channel_White,
                                  white[lamp]);
        factory->SetLampIntensity(eFilterWheel450, static_cast<eIlluminator>(lamp), eIllum_Channel_Blue,
                                  blue[lamp]);
    }
    IlluminatorManager* lamps = IlluminatorManager::Instance();
    uint64_t mark = Mark();
    EXPECT_EQ(lamps->SetIlluminatorsForMeasurement(true, eFilterWheel450), 0);
    // A percentage is scaled to 4095 and cut off, not rounded: 10 % is 409.5, sent as 409 = 0x199,
    // and 50 % is 2047.5, sent as 2047 = 0x7FF. The intensities go out before the enable lines, so
    // each lamp lights up at its final brightness.
    EXPECT_EQ(Bus(mark), "cs0=4199|cs1=4333|cs2=44cc|cs0=8666|cs1=87ff|cs2=8999|pin91=1|pin63=1|pin13=1");
    EXPECT_DOUBLE_EQ(LampState(2).blue, 0x7FF / 4095.0);

    Advance(700);
    mark = Mark();
    // Off: the lines first, then every channel to 0.
    EXPECT_EQ(lamps->SetIlluminatorsForMeasurement(false, eFilterWheel450), 0);
    EXPECT_EQ(Bus(mark), "pin91=0|pin63=0|pin13=0|cs0=4000|cs1=4000|cs2=4000|cs0=8000|cs1=8000|cs2=8000");
    EXPECT_EQ(LampState(2).blue, 0.0);
}

TEST_F(IlluminatorManagerTest, ThePreviewPresetTakesItsParameters)
{
    ParamManager* params = ParamManager::Instance();
    const char* const names[] = {"PREVIEWILLUMINTENSITYWHITE1", "PREVIEWILLUMINTENSITYWHITE2",
                                 "PREVIEWILLUMINTENSITYWHITE3", "PREVIEWILLUMINTENSITYBLUE1",
                                 "PREVIEWILLUMINTENSITYBLUE2",  "PREVIEWILLUMINTENSITYBLUE3"};
    // Whole percentages in the order of the names, with both ends of the range: 0 must give 0x000
    // and 100 must give 0xFFF. 5 % of 4095 is 204.75, which is sent as 204 = 0x0CC.
    const int32_t values[] = {5, 25, 75, 0, 100, 50};
    for (int i = 0; i < 6; ++i)
        params->SetInt(names[i], values[i]);
    IlluminatorManager* lamps = IlluminatorManager::Instance();
    uint64_t mark = Mark();
    lamps->SetIlluminatorsForPreview(true);
    EXPECT_EQ(Bus(mark), "cs0=40cc|cs1=43ff|cs2=4bff|cs0=8000|cs1=8fff|cs2=87ff|pin91=1|pin63=1|pin13=1");
    Advance(400);
    EXPECT_EQ(lamps->GetLampOnTime(eIlluminatorAll), 400);
    mark = Mark();
    // Off: every channel to 0, then the lines.
    EXPECT_EQ(lamps->SetIlluminatorsForPreview(false), 0);
    // The reverse of the measurement preset, which switches the lines before the channels; both
    // orders are fixed by these strings.
    EXPECT_EQ(Bus(mark), "cs0=4000|cs1=4000|cs2=4000|cs0=8000|cs1=8000|cs2=8000|pin91=0|pin63=0|pin13=0");
}

TEST_F(IlluminatorManagerTest, TheSurfaceMapPresetLightsOneLampWithItsParameters)
{
    ParamManager* params = ParamManager::Instance();
    params->SetInt("NORMALMAPILLUMINTENSITYWHITE2", 40);
    params->SetInt("NORMALMAPILLUMINTENSITYBLUE2", 20);
    IlluminatorManager* lamps = IlluminatorManager::Instance();
    // All lamps are lit beforehand, so the test can see the preset switch the other two off.
    lamps->SetAllEnabled(true);
    Advance(800);
    uint64_t mark = Mark();
    EXPECT_EQ(lamps->SetIlluminatorsForSurfaceMap(true, eIlluminator2), 0);
    // Lamp by lamp, white then blue; then all dark and the chosen one lit
    // again, its timer started over.
    EXPECT_EQ(Bus(mark),
              "cs0=4000|cs0=8000|cs1=4666|cs1=8333|cs2=4000|cs2=8000|pin91=0|pin63=0|pin13=0|pin63=1");
    // Only lamp 2, which has bit 1, is left on.
    EXPECT_EQ(lamps->GetLampOnMask(), 2u);
    // The preset's switch-off booked 800 ms, which is less than a whole second, so the odometer
    // does not move yet.
    EXPECT_EQ(OdometerManager::Instance()->Get(ODOMETER_ILLUM2), 0u); // 800 ms kept

    // Any other lamp: the parameters are set, every lamp stays dark.
    mark = Mark();
    lamps->SetIlluminatorsForSurfaceMap(true, eIlluminatorAll);
    // Lamps 1 and 3 now get their own white parameter too, 0x0CC for the 5 % that applies when it
    // is not set. Only pin 63 has an edge, because lamp 2 was the only one still lit.
    EXPECT_EQ(Bus(mark), "cs0=40cc|cs0=8000|cs1=4666|cs1=8333|cs2=40cc|cs2=8000|pin63=0");
    mark = Mark();
    EXPECT_EQ(lamps->SetIlluminatorsForSurfaceMap(false, eIlluminator2), 0);
    // No pin events are expected, since every lamp is already dark.
    EXPECT_EQ(Bus(mark), "cs0=4000|cs1=4000|cs2=4000|cs0=8000|cs1=8000|cs2=8000");
}

TEST_F(IlluminatorManagerTest, AConverterMissingAtStartLeavesTheOtherLampsWorking)
{
    // Chip select 1 belongs to lamp 2. The fault must be in place before the manager is created,
    // as the converters are opened at construction.
    World().SetFault(QStringLiteral("spidev3.1"), Absent());
    const uint64_t mark = Mark();
    IlluminatorManager* lamps = IlluminatorManager::Instance();
    EXPECT_TRUE(ErrorLogged("Could not initialize illuminator 2"));
    // The lamps that work went dark at construction all the same.
    EXPECT_EQ(Bus(mark), "cs0=4000|cs2=4000|cs0=8000|cs2=8000");

    EXPECT_EQ(StatusOf([&] { lamps->SetIntensity(eIlluminator2, eIllum_Channel_White, 10); }),
              STATUS_ILLUMINATOR_ERROR);
    EXPECT_EQ(StatusOf([&] { lamps->SetEnabled(eIlluminator2, true); }), STATUS_ILLUMINATOR_ERROR);
    // Switching all on is refused as a whole when one lamp is missing, and the mask below shows
    // that the two working lamps were not lit first.
    EXPECT_EQ(StatusOf([&] { lamps->SetAllEnabled(true); }), STATUS_ILLUMINATOR_ERROR);
    EXPECT_EQ(lamps->GetLampOnMask(), 0u); // nothing lit by the refused switch-on
    lamps->SetIntensity(eIlluminator1, eIllum_Channel_White, 50);
    lamps->SetEnabled(eIlluminator1, true);
    lamps->SetEnabled(eIlluminator3, true);
    // Half intensity on the white channel: 0x4000 for the channel plus 0x7FF. LampState counts the
    // lamps from 1.
    EXPECT_EQ(LampState(1).word, 0x47FF);
    // Lamps 1 and 3 give 1 + 4 = 5.
    EXPECT_EQ(lamps->GetLampOnMask(), 5u);

    // Switching off reaches every lamp that can go dark, then reports.
    EXPECT_EQ(StatusOf([&] { lamps->SetIlluminatorsForPreview(false); }), STATUS_ILLUMINATOR_ERROR);
    EXPECT_FALSE(Pin(91));
    EXPECT_FALSE(Pin(13));
    EXPECT_EQ(LampState(1).whiteCode, 0);
    // Lit again, so that the switch-off below has a lamp to darken in spite of the error it
    // reports.
    lamps->SetEnabled(eIlluminator3, true);
    EXPECT_EQ(StatusOf([&] { lamps->SetAllEnabled(false); }), STATUS_ILLUMINATOR_ERROR);
    EXPECT_FALSE(Pin(13));
}

TEST_F(IlluminatorManagerTest, AFailedConverterWriteIsLoggedNotThrown)
{
    IlluminatorManager* lamps = IlluminatorManager::Instance();
    // Only a single write to lamp 1's converter fails.
    World().SetFault(QStringLiteral("spidev3.0"), Failing(EIO, 0, 1));
    EXPECT_EQ(StatusOf([&] { lamps->SetIntensity(eIlluminator1, eIllum_Channel_Blue, 12.5); }), STATUS_OK);
    // The requested intensity is kept even though the converter still holds 0. This differs from
    // the enable lines, where a failed write keeps the old state.
    EXPECT_DOUBLE_EQ(lamps->GetIntensity(eIlluminator1, eIllum_Channel_Blue), 12.5);
    EXPECT_EQ(LampState(1).blueCode, 0);
    // The message counts from 0: illuminator 0 is lamp 1 and channel 1 is blue.
    EXPECT_TRUE(ErrorLogged("Could not set intensity for illuminator 0 channel 1 to value 12.5"));
}

TEST_F(IlluminatorManagerTest, AFailingEepromNeverLeavesALampLit)
{
    World().SetFault(QStringLiteral("eeprom"), Absent());
    IlluminatorManager* lamps = IlluminatorManager::Instance();
    lamps->SetEnabled(eIlluminator1, true);
    Advance(3000);
    // The 3 seconds cannot be booked without the eeprom, but that error must neither stop the
    // switch-off nor reach the caller.
    EXPECT_EQ(StatusOf([&] { lamps->SetEnabled(eIlluminator1, false); }), STATUS_OK);
    EXPECT_FALSE(Pin(91));
    // Asking for the odometer directly does report the failure.
    EXPECT_EQ(StatusOf([] { OdometerManager::Instance()->Get(ODOMETER_ILLUM1); }), STATUS_ODOMETER_ERROR);
}

TEST_F(IlluminatorManagerTest, BadArgumentsAreRefusedBeforeAnythingIsStored)
{
    IlluminatorManager* lamps = IlluminatorManager::Instance();
    const uint64_t mark = Mark();
    // Lamp indices run from 0 to 2, so 3 is the first one outside.
    EXPECT_EQ(StatusOf([&] { lamps->SetIntensity(static_cast<eIlluminator>(3), eIllum_Channel_White, 1); }),
              STATUS_ILLUMINATOR_ERROR);
    EXPECT_EQ(StatusOf([&] { lamps->SetIntensity(eIlluminator1, static_cast<eIlluminatorChannel>(2), 1); }),
              STATUS_BAD_CMD_ARG);
    // NaN compares false with everything, so a plain check against a lower and an upper limit
    // would let it through.
    EXPECT_EQ(StatusOf([&] { lamps->SetIntensity(eIlluminator1, eIllum_Channel_White, std::nan("")); }),
              STATUS_BAD_CMD_ARG);
    // The state of all lamps together is not a single answer, so the value for all is refused
    // here, although GetLampOnTime accepts it.
    EXPECT_EQ(StatusOf([&] { lamps->GetEnabled(eIlluminatorAll); }), STATUS_ILLUMINATOR_ERROR);
    // The refusals must come before any bus traffic, and the intensity read back below must still
    // be the 0 from construction.
    EXPECT_EQ(Bus(mark), "");
    EXPECT_EQ(lamps->GetIntensity(eIlluminator1, eIllum_Channel_White), 0.0);
}

TEST_F(IlluminatorManagerTest, ShutdownLeavesEveryLampDark)
{
    IlluminatorManager* lamps = IlluminatorManager::Instance();
    // Gives the converter a value other than 0, so that the check at the end can tell whether the
    // shutdown clears the intensity as well as the enable lines.
    lamps->SetIntensity(eIlluminator3, eIllum_Channel_White, 60);
    lamps->SetAllEnabled(true);
    StartUp::Shutdown(0);
    for (uint32_t pin : PIN)
        EXPECT_FALSE(Pin(pin)) << pin;
    EXPECT_EQ(LampState(3).whiteCode, 0);
}
