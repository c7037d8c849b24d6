/*
 * Gathers one record from the instrument's managers and from two readers that higher layers
 * register. The constructor first gives the counts, readings and state their "not read" values,
 * then Init overwrites what each source delivers. Each source runs inside Guarded, so a thrown
 * status ends only that source's block. The readers are shared by all records and have to be
 * registered before a record is built for their fields to be filled.
 */
#include "Analytics.h"

#include "base/Instrument.h"
#include "base/StatusCodes.h"
#include "factory/FactoryDataManager.h"
#include "identity/SerialNums.h"
#include "instrument/ADCManager.h"
#include "instrument/HeaterManager.h"
#include "instrument/OdometerManager.h"
#include "instrument/Temperature.h"

#include <atomic>
#include <limits>

namespace
{
// Atomic, so a reader can be registered while another thread builds a record. Null means none is
// registered, and its fields are then skipped.
std::atomic<Analytics::ProfileSource> s_ProfileSource{nullptr};
std::atomic<Analytics::CalDatesSource> s_CalDatesSource{nullptr};

// NaN marks a reading that was never taken, which 0 could not, as 0 is a possible temperature or
// voltage.
constexpr double NOT_READ = std::numeric_limits<double>::quiet_NaN();

// Runs one source's reads; a failure leaves that source's fields alone.
template <typename Read> void Guarded(Read&& read)
{
    // Only a thrown STATUS_T is swallowed; other exceptions pass through to the caller. Fields
    // assigned before the throw keep their new values.
    try
    {
        read();
    }
    catch (STATUS_T)
    {
    }
}

// An identity entry that is not set leaves the text empty.
QString Identity(SerialNums* store, const char* name)
{
    // Asked first so that an unset entry gives an empty text without GetString being called.
    if (!store->IsStringSet(QLatin1String(name)))
        return QString();
    const QByteArray bytes = store->GetString(QLatin1String(name), SERIAL_NUM_ACCESS_READ);
    // The text ends at the first NUL, so the bytes "AB", NUL, NUL become "AB"; without a NUL all
    // bytes are used.
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}
} // namespace

void Analytics::SetProfileSource(ProfileSource source)
{
    s_ProfileSource.store(source);
}

void Analytics::SetCalDatesSource(CalDatesSource source)
{
    s_CalDatesSource.store(source);
}

// The start values must stand before Init runs, because Init leaves the fields of a failed source
// untouched. The firmware text is set only here.
Analytics::Analytics()
    : m_NumMeasurements(0), m_NumCalibrations(0), m_Illum1OnTime(0), m_Illum2OnTime(0), m_Illum3OnTime(0),
      m_MotorOnTime(0), m_InstrCurrentTemp(NOT_READ), m_InstrMinTemp(NOT_READ), m_InstrMaxTemp(NOT_READ),
      m_Illum1CurrentTemp(NOT_READ), m_Illum1MinTemp(NOT_READ), m_Illum1MaxTemp(NOT_READ),
      m_Illum2CurrentTemp(NOT_READ), m_Illum2MinTemp(NOT_READ), m_Illum2MaxTemp(NOT_READ),
      m_Illum3CurrentTemp(NOT_READ), m_Illum3MinTemp(NOT_READ), m_Illum3MaxTemp(NOT_READ),
      m_Power24Voltage(NOT_READ), m_GlossSensorVoltage(NOT_READ), m_Power3Voltage(NOT_READ),
      m_Power6Voltage(NOT_READ), m_Power12Voltage(NOT_READ), m_UsbVbusVoltage(NOT_READ),
      m_CameraVoltage(NOT_READ), m_FirmwareVersion(QStringLiteral("18125 1.2.1726")), m_TrimwellState(0)
{
    Init();
}

// On a second call a source that fails keeps the values of the earlier fill, not the start values.
void Analytics::Init()
{
    Guarded(
        [this]
        {
            OdometerManager* odometers = OdometerManager::Instance();
            m_NumMeasurements = odometers->Get(ODOMETER_MEAS);
            m_NumCalibrations = odometers->Get(ODOMETER_CAL);
            m_Illum1OnTime = odometers->Get(ODOMETER_ILLUM1);
            m_Illum2OnTime = odometers->Get(ODOMETER_ILLUM2);
            m_Illum3OnTime = odometers->Get(ODOMETER_ILLUM3);
            m_MotorOnTime = odometers->Get(ODOMETER_WHEEL);
        });
    Guarded(
        [this]
        {
            // Slot 0 is the instrument itself and the heaters follow from slot 1, hence the extra
            // element.
            double temperatures[1 + NUM_HEATERS];
            Temperature::Instance()->GetAllTemperatures(temperatures);
            m_InstrCurrentTemp = temperatures[0];
            m_Illum1CurrentTemp = temperatures[1];
            m_Illum2CurrentTemp = temperatures[2];
            m_Illum3CurrentTemp = temperatures[3];
        });
    Guarded(
        [this]
        {
            // These are separate calls, so a failure partway leaves the earlier extremes updated
            // and the later ones as they were.
            HeaterManager* heaters = HeaterManager::Instance();
            m_InstrMinTemp = heaters->GetInstrumentMinTemperature();
            m_InstrMaxTemp = heaters->GetInstrumentMaxTemperature();
            m_Illum1MinTemp = heaters->GetMinTemperature(HEATER_1);
            m_Illum1MaxTemp = heaters->GetMaxTemperature(HEATER_1);
            m_Illum2MinTemp = heaters->GetMinTemperature(HEATER_2);
            m_Illum2MaxTemp = heaters->GetMaxTemperature(HEATER_2);
            m_Illum3MinTemp = heaters->GetMinTemperature(HEATER_3);
            m_Illum3MaxTemp = heaters->GetMaxTemperature(HEATER_3);
        });
    Guarded(
        [this]
        {
            double volts[NUM_ACTIVE_ADC_CHANNELS];
            // All channels are read into the local array before a field is assigned, so a failure
            // here changes none of the voltages. The channel enumerators index the array.
            ADCManager::Instance()->GetAllVoltages(volts);
            m_Power24Voltage = volts[ePower24];
            m_GlossSensorVoltage = volts[eGlossSensor];
            m_Power3Voltage = volts[ePower3];
            m_Power6Voltage = volts[ePower6];
            m_Power12Voltage = volts[ePower12];
            m_UsbVbusVoltage = volts[eUsbVbus];
            m_CameraVoltage = volts[eCamera];
        });
    Guarded(
        [this]
        {
            FactoryDataManager* factory = FactoryDataManager::Instance();
            m_CertificationDate = factory->GetFactoryCertDate();
            m_ServiceDate = factory->GetServiceDate();
        });
    // Loaded once into a local, so the pointer tested is the pointer called even if another thread
    // replaces it in between.
    if (const CalDatesSource source = s_CalDatesSource.load())
    {
        Guarded(
            [this, source]
            {
                // The reader returns all three dates together; if it throws, none of them changes.
                const CalDates dates = source();
                m_WhiteCalDate = dates.m_WhiteCalDate;
                m_BlackCalDate = dates.m_BlackCalDate;
                m_SideSensorCalDate = dates.m_SideSensorCalDate;
            });
    }
    Guarded(
        [this]
        {
            SerialNums* identity = SerialNums::Instance();
            m_Model = Identity(identity, "MODEL");
            m_SerialNumber = Identity(identity, "INST");
            m_OEMSerialNumber = Identity(identity, "OEM");
        });
    // Without a registered reader the state stays 0 and both dates stay empty.
    if (const ProfileSource source = s_ProfileSource.load())
    {
        Guarded(
            [this, source]
            {
                const ProfileState profile = source();
                m_TrimwellState = profile.m_State;
                m_TrimwellExpirationDate = profile.m_ExpirationDate;
                m_TrimwellCreationDate = profile.m_CreationDate;
            });
    }
}
