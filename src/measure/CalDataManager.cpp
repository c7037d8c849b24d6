/*
 * Holds the calibration state and decides when it may be used. Completing white, side sensor or
 * black takes data from the shared image cube and the run's vitals, raises that calibration's two
 * flags and announces it through ConfigUpdate. The order has to be white, side sensor, black,
 * because completing one drops those after it. SetVitals later withdraws expired calibrations
 * through the same cascade. The Verify methods and the cube getter throw a status while the flags
 * they need are down. Completions and SetVitals run under s_Lock, while the flags are atomics that
 * can be read without it.
 */
#include "CalDataManager.h"

#include "CalcDataSet.h"
#include "base/ParamManager.h"
#include "base/Singleton.h"
#include "base/SystemClock.h"
#include "image/ImageCubeMeasurement.h"
#include "instrument/HeaterManager.h"

#include <QLocale>

#include <mutex>

namespace
{
LazySingleton<CalDataManager> s_Instance;

// Flags, vitals and gloss counts. Recursive: a completion announces itself
// through ConfigUpdate, which takes it again.
std::recursive_mutex s_Lock;

std::atomic<CalDataManager::CubeSource> s_CubeSource{nullptr};

// What a calibration's vitals read before it first completes; nothing reads
// the temperature then (TempAtCal answers this value without a calibration).
constexpr double NO_CAL_TEMPERATURE = 24.0;
constexpr double MAX_INSTRUMENT_TEMPERATURE = 100.0;

// Positions 400 to 700 nm with a calibration slot: all but 690 nm.
template <typename Fn> void ForEachCalPosition(Fn&& fn)
{
    for (int32_t p = eFilterWheel400; p <= eFilterWheel700; ++p)
        if (p != eFilterWheel690)
            fn(static_cast<eFilterWheel>(p), FactoryDataManager::CubeSlot(static_cast<eFilterWheel>(p)));
}

// The lit packet's double image and window average; a packet without room
// for a frame has neither, and one the run left empty (a cube without that
// filter's frames) has no image to calibrate with.
const ZEL_Wavelength_Packet& LitPacket(const ImageCubeMeasurement& cube, eFilterWheel position)
{
    const ZEL_Wavelength_Packet& packet = cube.m_MeasImages[position];
    if (!packet.m_pCompChainImage || !packet.m_pMeasWindowAvg)
        throw STATUS_BAD_CAMERA_FRAME;
    if (packet.m_pCompChainImage[0].m_Width == 0 || packet.m_pCompChainImage[0].m_Height == 0)
        throw STATUS_BAD_CAMERA_FRAME;
    return packet;
}
} // namespace

CalDataManager* CalDataManager::Instance()
{
    return s_Instance.Get([] { return new CalDataManager; });
}

void CalDataManager::SetCubeSource(CubeSource source)
{
    s_CubeSource.store(source);
}

CalDataManager::CalDataManager() : XObject(nullptr)
{
    for (MeasVitals* vitals : {&m_WhiteVitals, &m_SideSensorVitals, &m_BlackVitals})
    {
        // Gives the time getters a real date before the first calibration: the moment this object
        // was built.
        vitals->m_DateTime = SystemClock::NowUtc();
        vitals->m_InstrumentTemperature = NO_CAL_TEMPERATURE;
    }
    InvalidateCal();
}

ImageCubeMeasurement& CalDataManager::SharedCube()
{
    const CubeSource source = s_CubeSource.load();
    ImageCubeMeasurement* cube = source != nullptr ? source() : nullptr;
    if (cube == nullptr)
        throw STATUS_BOOM_NULL_PTR;
    return *cube;
}

// Reads fresh vitals instead of those stored with a calibration, so it judges the instrument as it
// is now. Exactly 100.0 still passes.
void CalDataManager::CheckTemperature()
{
    const MeasVitals now = MeasVitals::GetCurrentVitals();
    if (now.m_InstrumentTemperature > MAX_INSTRUMENT_TEMPERATURE)
    {
        Error(QStringLiteral("Temp = %1")
                  .arg(QString::number(now.m_InstrumentTemperature, 'g', QLocale::FloatingPointShortest)),
              STATUS_TEMP_OUT_OF_RANGE, nullptr);
        throw STATUS_TEMP_OUT_OF_RANGE;
    }
}

void CalDataManager::VerifyCalWhite() const
{
    // Held over both tests, so SetVitals on another thread cannot expire the calibration between
    // them. The answer can change as soon as the method returns.
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    if (!CalWhiteValid())
        throw STATUS_CAL_NEEDS_WHITE;
    CheckTemperature();
}

void CalDataManager::VerifyCalSideSensor() const
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    if (!CalSideSensorValid())
        throw STATUS_CAL_NEEDS_SIDE_SENSOR;
    CheckTemperature();
}

void CalDataManager::VerifyCalBlack() const
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    if (!CalBlackValid())
        throw STATUS_CAL_NEEDS_BLACK;
    CheckTemperature();
}

// The first missing calibration decides the status, in the order they have to be run. With all
// three missing the caller gets STATUS_CAL_NEEDS_WHITE; after white completes, the next call asks
// for the side sensor.
void CalDataManager::VerifyCal() const
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    if (!CalWhiteValid())
        throw STATUS_CAL_NEEDS_WHITE;
    if (!CalSideSensorValid())
        throw STATUS_CAL_NEEDS_SIDE_SENSOR;
    if (!CalBlackValid())
        throw STATUS_CAL_NEEDS_BLACK;
    CheckTemperature();
}

void CalDataManager::CompleteCalWhite(const CalcDataSet& set)
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    // Fetched first, so that without a cube source the method throws before any calibration is
    // dropped.
    const ImageCubeMeasurement& cube = SharedCube();
    // Also drops black through the cascade: both were made against the white calibration that is
    // now being replaced.
    InvalidateCalSideSensor();
    // Can throw, so it comes before the flags are raised; a refused cube never gets marked as a
    // completed white calibration.
    CacheCalCube(eCalPlaqueID_White, set);
    m_bCalWhiteDone = true;
    m_bWhiteVitalsOK = true;
    m_WhiteVitals = set.m_MeasVitals;
    m_WhiteGlossCounts = cube.m_GlossCounts;
    ConfigUpdate();
}

void CalDataManager::CompleteCalSideSensor(const CalcDataSet& set)
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    const ImageCubeMeasurement& cube = SharedCube();
    // Black depends on the side sensor and has to be run again. White stays valid, and no cube is
    // cached for this calibration.
    InvalidateCalBlack();
    m_bCalSideSensorDone = true;
    m_bSideSensorVitalsOK = true;
    m_SideSensorVitals = set.m_MeasVitals;
    m_SideSensorGlossCounts = cube.m_GlossCounts;
    ConfigUpdate();
}

void CalDataManager::CompleteCalBlack(const CalcDataSet& set)
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    const ImageCubeMeasurement& cube = SharedCube();
    m_bCalBlackDone = true;
    m_bBlackVitalsOK = true;
    m_BlackVitals = set.m_MeasVitals;
    m_BlackGlossCounts = cube.m_GlossCounts;
    CacheCalCube(eCalPlaqueID_Trap, set);
    ConfigUpdate();
}

void CalDataManager::CacheCalCube(eCalPlaqueID id, const CalcDataSet& /*set*/)
{
    // The id is used as a row index and m_CalCube has only two rows. This throw lies outside the
    // try, so a wrong id invalidates nothing.
    if (id != eCalPlaqueID_White && id != eCalPlaqueID_Trap)
        throw STATUS_BAD_INCOMING_DATA;
    const ImageCubeMeasurement& cube = SharedCube();
    CompChainImage* row = m_CalCube[id];
    // Checked before the first copy, so the cube is never half of one run;
    // on refusal the calibration goes, so the old cube cannot pass for the new.
    try
    {
        ForEachCalPosition(
            [&](eFilterWheel p, int32_t slot)
            {
                const CompChainImage& image = LitPacket(cube, p).m_pCompChainImage[0];
                if (image.m_eDataType != row[slot].m_eDataType ||
                    image.GetMaxDataSize() != row[slot].GetMaxDataSize())
                    throw STATUS_BAD_CAMERA_FRAME;
            });
        ForEachCalPosition([&](eFilterWheel p, int32_t slot)
                           { row[slot] = cube.m_MeasImages[p].m_pCompChainImage[0]; });
    }
    catch (STATUS_T)
    {
        // Losing the white cube costs the side sensor and black calibrations as well, through the
        // cascade.
        if (id == eCalPlaqueID_White)
            InvalidateCalWhite();
        else
            InvalidateCalBlack();
        // The status travels on to the completion that called, which ends there without reaching
        // its ConfigUpdate.
        throw;
    }
}

void CalDataManager::CompleteCalFovss(const CalcDataSet& /*set*/, double (&measWindow)[NUM_CAL_SLOTS],
                                      double (&fovss)[NUM_CAL_SLOTS])
{
    const ImageCubeMeasurement& cube = SharedCube();
    // Fills both arrays by the same slot numbers as m_CalCube, so Slot can read them back by
    // filter position.
    ForEachCalPosition(
        [&](eFilterWheel p, int32_t slot)
        {
            const ZEL_Wavelength_Packet& packet = LitPacket(cube, p);
            measWindow[slot] = packet.m_pMeasWindowAvg[0];
            fovss[slot] = packet.m_pCompChainImage[0].m_SideSensor;
        });
}

void CalDataManager::CompleteCalFovssWhite(const CalcDataSet& set)
{
    CompleteCalFovss(set, m_MasterWhiteMeasWindowAverage, m_MasterWhiteFOVSS_Average);
}

void CalDataManager::CompleteCalFovssBlack(const CalcDataSet& set)
{
    CompleteCalFovss(set, m_MasterBlackMeasWindowAverage, m_MasterBlackFOVSS_Average);
}

// The end of the cascade. The vitals keep their values, so TimeOfLastBlackCal still gives the last
// completion. No signal is sent from here; listeners hear of it through a later ConfigUpdate or
// SetVitals.
void CalDataManager::InvalidateCalBlack()
{
    Debug(QStringLiteral("Cal black becoming invalidated"), DEBUG_INT);
    m_bCalBlackDone = false;
    m_bBlackVitalsOK = false;
    m_BlackGlossCounts = 0.0;
    RefreshCalBlackCubeFromFactory();
}

void CalDataManager::InvalidateCalSideSensor()
{
    Debug(QStringLiteral("Cal sidesensor becoming invalidated"), DEBUG_INT);
    m_bCalSideSensorDone = false;
    m_bSideSensorVitalsOK = false;
    m_SideSensorGlossCounts = 0.0;
    InvalidateCalBlack();
}

void CalDataManager::InvalidateCalWhite()
{
    Debug(QStringLiteral("Cal white becoming invalidated"), DEBUG_INT);
    m_bCalWhiteDone = false;
    m_bWhiteVitalsOK = false;
    m_WhiteGlossCounts = 0.0;
    InvalidateCalSideSensor();
}

void CalDataManager::InvalidateCal()
{
    Debug(QStringLiteral("Cal becoming invalidated"), DEBUG_INT);
    // This call already reaches the other two. The calls after it repeat part of the cascade and
    // leave the same state.
    InvalidateCalWhite();
    InvalidateCalSideSensor();
    InvalidateCalBlack();
}

size_t CalDataManager::HeldFrameBytes() const
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    size_t bytes = 0;
    for (const auto& row : m_CalCube)
        for (const CompChainImage& image : row)
            bytes += image.FrameBytes();
    return bytes;
}

void CalDataManager::RefreshCalBlackCubeFromFactory()
{
    FactoryDataManager::Instance();
}

void CalDataManager::SetVitals(const MeasVitals& vitals)
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    HeaterManager* heaters = HeaterManager::Instance();
    // Comes before the InTolerance reads below, which decide on the heater error and on the
    // tolerance signal.
    heaters->CheckHeaterTolerances();
    // White is tested first because its expiry takes the other two along: their validity tests
    // below then fail and they are not reported as expired separately. Black expiring alone leaves
    // white and side sensor standing.
    if (CalWhiteValid() && MeasVitals::HaveCalVitalsExpired(m_WhiteVitals, vitals) != STATUS_OK)
    {
        Debug(QStringLiteral("Cal White vitals have expired"), DEBUG_INT);
        // Names the heaters as a likely cause, and only when they report ready yet are out of
        // tolerance.
        if (!heaters->InTolerance() && heaters->ReadyStatus())
            Error("One or more heaters is out of tolerance.", STATUS_HEATER_CONTROL_FAILURE, nullptr);
        InvalidateCalWhite();
    }
    // The side sensor and black drop with what depends on them, as their
    // own invalidations do.
    if (CalSideSensorValid() && MeasVitals::HaveCalVitalsExpired(m_SideSensorVitals, vitals) != STATUS_OK)
    {
        Debug(QStringLiteral("Cal Side Sensor vitals have expired"), DEBUG_INT);
        InvalidateCalSideSensor();
    }
    if (CalBlackValid() && MeasVitals::HaveCalVitalsExpired(m_BlackVitals, vitals) != STATUS_OK)
    {
        Debug(QStringLiteral("Cal Black vitals have expired"), DEBUG_INT);
        InvalidateCalBlack();
    }
    const bool valid = CalValid();
    const bool inTolerance = heaters->InTolerance();
    // The member stores the opposite sense, so equal values mean a change. Starting from false, a
    // check with inTolerance false matches, stores true and signals; the next such check compares
    // false with true and stays silent.
    if (inTolerance == m_HeaterToleranceFail)
    {
        m_HeaterToleranceFail = !inTolerance;
        // The false is no verdict on the calibrations, since the receiver asks CalValid itself.
        emit CalStateChange(false);
    }
    // Signals once per change instead of once a second. ConfigUpdate leaves m_LastPostedState
    // alone, so a validity change it has announced is signalled again by the next check.
    if (m_LastPostedState != valid)
    {
        m_LastPostedState = valid;
        emit CalStateChange(valid);
    }
}

void CalDataManager::ConfigUpdate()
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    // A directly connected receiver runs while this thread holds s_Lock. It may call back into
    // this class because the lock is recursive, but other threads wait until it returns.
    emit CalStateChange(CalValid());
}

uint64_t CalDataManager::MinUntilExpired() const
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    if (!m_bWhiteVitalsOK)
        return 0;
    // The setting is in hours and the limit in minutes: 8 gives 480, and a calibration 125 minutes
    // and 40 seconds old has 480 - 125 = 355 left. A stamp 90 seconds ahead gives -1, which turns
    // into a huge unsigned number and so returns 0.
    const uint64_t limit =
        static_cast<uint64_t>(ParamManager::Instance()->GetInt(QStringLiteral("CALWHITETIMEOUT"))) * 60u;
    // Truncated toward zero; a stamp a minute or more ahead is past every limit.
    const int64_t minutes = m_WhiteVitals.m_DateTime.secsTo(SystemClock::NowUtc()) / 60;
    return static_cast<uint64_t>(minutes) < limit ? limit - static_cast<uint64_t>(minutes) : 0;
}

double CalDataManager::TempAtCal() const
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    // Follows the vitals flag, unlike the time getters, which answer with the stored stamp even
    // after an invalidation.
    return m_bWhiteVitalsOK ? m_WhiteVitals.m_InstrumentTemperature : NO_CAL_TEMPERATURE;
}

QDateTime CalDataManager::TimeOfLastWhiteCal() const
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    return m_WhiteVitals.m_DateTime;
}

QDateTime CalDataManager::TimeOfLastBlackCal() const
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    return m_BlackVitals.m_DateTime;
}

QDateTime CalDataManager::TimeOfLastSideSensorCal() const
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    return m_SideSensorVitals.m_DateTime;
}

double CalDataManager::GetCalWhiteGlossCounts() const
{
    std::lock_guard<std::recursive_mutex> lock(s_Lock);
    return m_WhiteGlossCounts;
}

const CompChainImage* CalDataManager::GetCalCubeFramePointer(eCalPlaqueID id, eFilterWheel position) const
{
    // Resolved before the validity tests, so a position without a slot gives its index error even
    // when the calibration is missing.
    const int32_t slot = FactoryDataManager::CubeSlot(position);
    if (id == eCalPlaqueID_White)
    {
        if (!CalWhiteValid())
            throw STATUS_CAL_NEEDS_WHITE;
    }
    else if (id == eCalPlaqueID_Trap)
    {
        if (!CalBlackValid())
            throw STATUS_CAL_NEEDS_BLACK;
    }
    else
        throw STATUS_BAD_INCOMING_DATA;
    // Points into the member array, so the address stays good, but the next CacheCalCube changes
    // the image behind it. Callers should fetch it for each run, since the validity test happens
    // only here.
    return &m_CalCube[id][slot];
}

double CalDataManager::Slot(const double (&values)[NUM_CAL_SLOTS], eFilterWheel position)
{
    // CubeSlot also does the range check: a position without a slot throws before the array is
    // read.
    return values[FactoryDataManager::CubeSlot(position)];
}

double CalDataManager::GetMasterWhiteMeasWindowAverage(eFilterWheel position) const
{
    return Slot(m_MasterWhiteMeasWindowAverage, position);
}

double CalDataManager::GetMasterBlackMeasWindowAverage(eFilterWheel position) const
{
    return Slot(m_MasterBlackMeasWindowAverage, position);
}

double CalDataManager::GetMasterWhiteFOVSS_Average(eFilterWheel position) const
{
    return Slot(m_MasterWhiteFOVSS_Average, position);
}

double CalDataManager::GetMasterBlackFOVSS_Average(eFilterWheel position) const
{
    return Slot(m_MasterBlackFOVSS_Average, position);
}

void CalDataManager::SetCalWhiteSideSensorValue(eFilterWheel position, double value)
{
    // Changes the cached white image in place, so pointers already given out see the new value. No
    // flag changes and nothing is announced.
    m_CalCube[eCalPlaqueID_White][FactoryDataManager::CubeSlot(position)].m_SideSensor = value;
}

void CalDataManager::SaveCalRawCube(const QString& path)
{
    // Writes the shared image cube, not m_CalCube, so a calibration has to be saved before another
    // run replaces that cube.
    SharedCube().SaveRawCubeToFile(path);
}

void CalDataManager::SaveCalReflCube(const QString& path)
{
    SharedCube().SaveCompCubeToReflFile(path);
}
