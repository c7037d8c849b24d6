// The statistics record against what the simulated board holds: the EEPROM's
// counts, the thermal model's temperatures, the converter's inputs.
#include "instrument/ThermalFixture.h"

#include "analytics/Analytics.h"
#include "base/FileNames.h"
#include "factory/FactoryDataManager.h"
#include "firmware/StartUpSteps.h"
#include "identity/SerialNums.h"
#include "instrument/ADCManager.h"
#include "instrument/HeaterManager.h"
#include "measure/CalDataManager.h"
#include "measure/Trimwell.h"
#include "sim/board/chips/SimEeprom.h"
#include "support/BoardTruth.h"

#include <QDir>

#include <cmath>

// Each test sets the simulated board and the firmware's singletons first and then builds an
// Analytics record, whose constructor takes the readings. The expected values come from the board
// side (EEPROM bytes, thermal model, converter inputs) or are written out as literals, so the
// record is checked against its sources.
class AnalyticsTest : public ThermalFixture
{
protected:
    void SetUp() override
    {
        ThermalFixture::SetUp();
        StartUp::WireLayers();
        // An instrument used before, so the odometers keep what the EEPROM holds.
        QDir().mkpath(FileNames::VolumeDir(fvFACTORY));
        QFile file(FileNames::PathInVolume(fvFACTORY, QLatin1String(FactoryDataManager::FILE_NAME)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The dates are month, day, year, hour, minute, second without separators: 03142021101500
        // is 14 March 2021, 10:15:00, the value the tests expect back. The text reaches the disk
        // when `file` closes at the end of SetUp.
        file.write(
            "[General]\nFIRST_USE_FLAG=1\nFACTORY_CERT_DATE=03142021101500\nSERVICE_DATE=11302022080000\n");
    }
    // The count the EEPROM holds for odometer `n`: four bytes, least significant first.
    static uint32_t EepromCount(int n)
    {
        const std::vector<uint8_t> b = EepromBytes(static_cast<size_t>(n) * 4, 4);
        // The top byte is widened before its shift, because a value of 0x80 or more moved up by 24
        // bits does not fit a signed int; the lower three bytes fit.
        return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    }
};

TEST_F(AnalyticsTest, TheRecordHoldsWhatTheInstrumentReports)
{
    std::vector<uint8_t> image = SimBoard::Eeprom().Image();
    // Every odometer byte differs from its neighbour by 7, so a wrong offset or byte order changes
    // the count. The rest of the image keeps its contents.
    for (int n = 0; n < NUM_ODOMETERS * 4; ++n)
        image[static_cast<size_t>(n)] = static_cast<uint8_t>(0x10 + 7 * n);
    SimBoard::Eeprom().SetImage(image);
    HoldAll(31.5, 44.0, 58.5);
    ApplyThermal(QJsonObject{{"ambient", 27.5}});
    const struct
    {
        const char* name;
        double volts;
    } supplies[] = {{"POWER24", 23.7}, {"GLOSSSENSOR", 1.3}, {"POWER3", 3.28}, {"POWER6", 5.7},
                    {"POWER12", 12.1}, {"USBVBUS", 4.9},     {"CAMERA", 2.75}};
    for (const auto& s : supplies)
        Force(s.name, s.volts);
    HeaterManager* heaters = HeaterManager::Instance();
    heaters->SetInstrumentMinTemperature(20.5);
    heaters->SetInstrumentMaxTemperature(33.0);
    for (int h = 0; h < NUM_HEATERS; ++h)
    {
        // Limits differ by heater index, which counts from 0 while the record's lamps count from
        // 1: m_Illum2MaxTemp is heater 1, so 50 + 1 = 51.
        heaters->SetMinTemperature(h, 30.0 + h);
        heaters->SetMaxTemperature(h, 50.0 + h);
    }
    SerialNums::Instance()->SetString("MODEL", "BASE", SERIAL_NUM_ACCESS_INTERNAL);
    SerialNums::Instance()->SetString("INST", "40012345", SERIAL_NUM_ACCESS_INTERNAL);
    Trimwell::Instance()->SetLoaded(true);
    Trimwell::Instance()->SetCreationDate(QDateTime(QDate(2023, 5, 6), QTime(7, 8, 9)));
    Trimwell::Instance()->CalculateAndSetExpirationDate();

    // Built only after all the state above is in place, since nothing refreshes the record later.
    const Analytics a;
    EXPECT_EQ(a.m_NumMeasurements, EepromCount(ODOMETER_MEAS));
    EXPECT_EQ(a.m_NumCalibrations, EepromCount(ODOMETER_CAL));
    EXPECT_EQ(a.m_MotorOnTime, EepromCount(ODOMETER_WHEEL));
    EXPECT_EQ(a.m_Illum1OnTime, EepromCount(ODOMETER_ILLUM1));
    EXPECT_EQ(a.m_Illum2OnTime, EepromCount(ODOMETER_ILLUM2));
    EXPECT_EQ(a.m_Illum3OnTime, EepromCount(ODOMETER_ILLUM3));
    // A literal beside the computed counts, so that an error shared by EepromCount and the record
    // would still show. Bytes 8 to 11 of the pattern are 0x48, 0x4F, 0x56 and 0x5D, least
    // significant first.
    EXPECT_EQ(a.m_MotorOnTime, 0x5D564F48u);

    EXPECT_NEAR(a.m_InstrCurrentTemp, Thermal().Ambient(), 0.05);
    EXPECT_NEAR(a.m_Illum1CurrentTemp, Thermal().Temperature(1), CURVE_TOLERANCE_C);
    EXPECT_NEAR(a.m_Illum2CurrentTemp, Thermal().Temperature(2), CURVE_TOLERANCE_C);
    EXPECT_NEAR(a.m_Illum3CurrentTemp, Thermal().Temperature(3), CURVE_TOLERANCE_C);
    EXPECT_EQ(a.m_InstrMinTemp, 20.5);
    EXPECT_EQ(a.m_InstrMaxTemp, 33.0);
    EXPECT_EQ(a.m_Illum1MinTemp, 30.0);
    EXPECT_EQ(a.m_Illum2MaxTemp, 51.0);
    EXPECT_EQ(a.m_Illum3MinTemp, 32.0);
    EXPECT_EQ(a.m_Illum3MaxTemp, 52.0);

    const struct
    {
        double value;
        eAdcChannel channel;
    } volts[] = {{a.m_Power24Voltage, ePower24}, {a.m_GlossSensorVoltage, eGlossSensor},
                 {a.m_Power3Voltage, ePower3},   {a.m_Power6Voltage, ePower6},
                 {a.m_Power12Voltage, ePower12}, {a.m_UsbVbusVoltage, eUsbVbus},
                 {a.m_CameraVoltage, eCamera}};
    // The tolerance is one converter count, scaled by the channel's factor to volts at the supply.
    for (const auto& v : volts)
        EXPECT_NEAR(v.value, Converter().Volts(v.channel),
                    ADCManager::Factor(v.channel) * ADCManager::VOLTS_PER_COUNT)
            << v.channel;

    EXPECT_EQ(a.m_CertificationDate, QDateTime(QDate(2021, 3, 14), QTime(10, 15)));
    EXPECT_EQ(a.m_ServiceDate, QDateTime(QDate(2022, 11, 30), QTime(8, 0)));
    EXPECT_EQ(a.m_Model, QString("BASE"));
    EXPECT_EQ(a.m_SerialNumber, QString("40012345"));
    EXPECT_TRUE(a.m_OEMSerialNumber.isEmpty()); // never set
    EXPECT_EQ(a.m_FirmwareVersion, QString("18125 1.2.1726"));
    EXPECT_EQ(a.m_TrimwellState, TRIM_WELL_DISABLED | TRIM_WELL_INACTIVE | TRIM_WELL_EXPIRED);
    EXPECT_EQ(a.m_TrimwellCreationDate, QDateTime(QDate(2023, 5, 6), QTime(7, 8, 9)));
    // The expiration is 32 days after the creation date, at the same time of day.
    EXPECT_EQ(a.m_TrimwellExpirationDate, QDateTime(QDate(2023, 6, 7), QTime(7, 8, 9)));
    // The calibration dates are the calibration data's: the time it started
    // with, none having completed here.
    const CalDataManager* cal = CalDataManager::Instance();
    EXPECT_TRUE(a.m_WhiteCalDate.isValid());
    EXPECT_EQ(a.m_WhiteCalDate, cal->TimeOfLastWhiteCal());
    EXPECT_EQ(a.m_BlackCalDate, cal->TimeOfLastBlackCal());
    EXPECT_EQ(a.m_SideSensorCalDate, cal->TimeOfLastSideSensorCal());
}

TEST_F(AnalyticsTest, AFailingConverterLeavesItsReadingsUnreadAndTheRestFilled)
{
    // Every transfer on the converter's SPI device now fails with EIO. Building the record must
    // still succeed.
    World().SetFault(QStringLiteral("spidev0.0"), Failing(EIO));
    const Analytics a;
    // An unread value is NaN, which compares unequal even to itself, so isnan is needed here
    // rather than EXPECT_EQ.
    EXPECT_TRUE(std::isnan(a.m_InstrCurrentTemp));
    EXPECT_TRUE(std::isnan(a.m_Illum2CurrentTemp));
    EXPECT_TRUE(std::isnan(a.m_CameraVoltage));
    // The odometers and the factory dates do not come through the converter, so its fault must
    // leave them intact.
    EXPECT_EQ(a.m_NumMeasurements, EepromCount(ODOMETER_MEAS));
    EXPECT_EQ(a.m_CertificationDate, QDateTime(QDate(2021, 3, 14), QTime(10, 15)));
    EXPECT_EQ(a.m_TrimwellState, 15);
}
