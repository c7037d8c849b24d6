/*
 * Turns a filter wheel by motor steps and keeps count of where it stands. Positions and the home
 * offset start as defaults and are overlaid from a settings file. Home finds the homing point,
 * moves on by the offset and calls that place 0; moves to a filter then take the shorter way
 * round, and Turn checks the count when a homed wheel reaches the homing point. A stall or failed
 * homing marks the position as lost, and the next move to a filter homes first. Moves run under
 * one recursive lock; the slots report their outcome by signal.
 */
#include "MotorManager.h"

#include "MotorManagerTask.h"
#include "OdometerManager.h"
#include "base/FileManager.h"
#include "base/FileNames.h"
#include "base/IniFile.h"
#include "base/InstrumentHelpers.h"
#include "base/ParamManager.h"
#include "base/StringTables.h"
#include "base/SystemClock.h"
#include "drivers/BoardPins.h"

#include <QDir>
#include <QFile>

#include <limits>
#include <mutex>

#include <unistd.h>

namespace
{
// The operations nest (Home calls FindHomeSensorCenter and MoveMotorSync, the
// slots call MoveMotorSync), all on the calling thread.
std::recursive_mutex lock;
using Guard = std::lock_guard<std::recursive_mutex>;

constexpr int64_t SENSOR_POWER_UP_US = 100000;
constexpr int HOMING_ATTEMPTS = 3;

uint32_t StepsBetweenFilters()
{
    return static_cast<uint32_t>(
        ParamManager::Instance()->GetInt(QStringLiteral("MOTORSTEPSBETWEENFILTERS")));
}

uint16_t Param16(const char* name)
{
    return static_cast<uint16_t>(ParamManager::Instance()->GetInt(QLatin1String(name)));
}

QString PositionsPath()
{
    return FileManager::SettingsFilePath(fvFACTORY, MotorManager::MOTOR_POSITIONS_FILE);
}

QString PositionKey(int filter)
{
    // Keys in the file come from the string table, indexed by filter, so reordering it would
    // assign saved positions to other filters.
    return GetStringFromList(filter, FilterWheelStrings, NUM_FILTERWHEELSTRINGS);
}
} // namespace

const char* const MotorManager::MOTOR_POSITIONS_FILE = "motorpositions.ini";
const char* const MotorManager::HOME_OFFSET_KEY = "HOME_OFFSET";

std::atomic<MotorManager*> MotorManager::s_Instance{nullptr};

MotorManager::MotorManager()
    : m_CurrentPosition(0), m_MotorHomeOffset(0), m_bIsInitialized(false), m_bIsMotorMoving(false),
      m_TotalStepsOnWheel(0), m_MotorOnTime_ms(0), m_bHomed(false), m_HomingPoint(0), m_bPositionLost(false)
{
    for (auto& position : m_MotorPositions)
        position.store(0);
    m_MotorOnTimer.start();
    // Queued, so emitting MoveMotorAsync returns at once and the move runs on this object's
    // thread.
    connect(this, &MotorManager::MoveMotorAsync, this, &MotorManager::OnMoveMotorAsync, Qt::QueuedConnection);
    Load();

    const bool sensor = m_HomeSensor.Init(GPIO1_14, GPIO4_14) >= 0;
    if (!sensor)
        Fatal("Couldn't initialize Home Sensor", STATUS_FAILED_TO_INIT, this);
    // A controller that is not there fails its first register write; that
    // counts as a failed set-up, and the wheel stays uninitialised.
    bool motor = false;
    try
    {
        motor = m_Motor.Init(SPI_DEV_NUMBER, SPI_CHIP_SELECT, Param16("MOTORSTARTSPEED"),
                             Param16("MOTORRUNSPEED"), Param16("MOTORRAMPUPTIMEMS"),
                             Param16("MOTORRAMPDOWNTIMEMS"), EIGHTH, true) >= 0;
    }
    catch (STATUS_T)
    {
        motor = false;
    }
    if (!motor)
        Fatal("Couldn't initialize Motor", STATUS_FAILED_TO_INIT, this);
    m_bIsInitialized = sensor && motor;
    Debug(QStringLiteral("Motor Manager Init Complete"), DEBUG_INT);
}

MotorManager* MotorManager::Instance()
{
    return WorkerInstance<MotorManagerTask>(s_Instance);
}

void MotorManager::CheckFilter(eFilterWheel filter)
{
    if (filter < 0 || filter >= NUM_FILTER_WHEEL_POSITIONS)
        throw STATUS_BOOM_BAD_INDEX;
}

uint32_t MotorManager::GetDefaultPosition(eFilterWheel filter) const
{
    const uint32_t s = StepsBetweenFilters();
    if (filter == eFilterWheel690)
        return 0;
    // Even enum values v in this range take slot v / 2 + 2 and odd ones slot (v - 1) / 2 + 18:
    // value 4 would take slot 4 and value 5 slot 20, with s steps to a slot.
    if (filter >= eFilterWheel400 && filter <= eFilterWheel700)
        return filter % 2 == 0 ? s * static_cast<uint32_t>(filter / 2 + 2)
                               : s * static_cast<uint32_t>((filter - 1) / 2 + 18);
    if (filter == eFilterWheelBIAS || filter == eFilterWheelBLANK || filter == eFilterWheelDARKCURRENT)
        return s;
    return 0;
}

void MotorManager::SetAllToDefaults()
{
    for (int i = 0; i < NUM_FILTER_WHEEL_POSITIONS; ++i)
        m_MotorPositions[i].store(GetDefaultPosition(static_cast<eFilterWheel>(i)));
    ParamManager* params = ParamManager::Instance();
    // The length of a full turn comes only from the parameters, not from the positions file; at 0,
    // MoveMotorSync refuses to move.
    m_TotalStepsOnWheel.store(static_cast<uint32_t>(params->GetInt(QStringLiteral("MOTORFILTERSINSTALLED"))) *
                              StepsBetweenFilters());
    m_MotorHomeOffset.store(0);
}

void MotorManager::Load()
{
    // Defaults first, so a key that GetSetting does not deliver keeps its default.
    SetAllToDefaults();
    IniFile ini(PositionsPath());
    IniSettings& file = ini.Settings();
    for (int i = 0; i < NUM_FILTER_WHEEL_POSITIONS; ++i)
    {
        uint32_t steps = 0;
        if (GetSetting_uint32_t(file, PositionKey(i), &steps))
            m_MotorPositions[i].store(steps);
    }
    int32_t offset = 0;
    if (GetSetting_int32_t(file, QLatin1String(HOME_OFFSET_KEY), &offset))
        m_MotorHomeOffset.store(offset);
}

void MotorManager::Save()
{
    Guard guard(lock);
    QDir().mkpath(FileNames::VolumeDir(fvFACTORY));
    {
        IniFile ini(PositionsPath(), 0644);
        IniSettings& file = ini.Settings();
        // Every position is written, defaults included, so after a save a changed
        // MOTORSTEPSBETWEENFILTERS no longer shifts them: Load takes the file's values.
        for (int i = 0; i < NUM_FILTER_WHEEL_POSITIONS; ++i)
            SetSetting_uint32_t(file, PositionKey(i), m_MotorPositions[i].load());
        SetSetting_int32_t(file, QLatin1String(HOME_OFFSET_KEY), m_MotorHomeOffset.load());
        // Whole or not at all. The positions stay in memory either way; a save
        // that failed is reported, so no one takes them for kept.
        if (!ini.Save())
        {
            Error(QStringLiteral("Motor positions could not be saved: %1").arg(ini.ErrorString()),
                  STATUS_FILE_WRITE_FAIL, this);
            throw STATUS_FILE_WRITE_FAIL;
        }
    }
}

void MotorManager::SetFilterPosition(eFilterWheel filter, uint32_t steps)
{
    CheckFilter(filter);
    Guard guard(lock);
    m_MotorPositions[filter].store(steps);
    Save();
}

uint32_t MotorManager::GetFilterPositions(eFilterWheel filter) const
{
    CheckFilter(filter);
    return m_MotorPositions[filter].load();
}

void MotorManager::SetMotorHomeOffset(int32_t offset)
{
    Guard guard(lock);
    // Takes effect with the next homing; until then m_HomingPoint keeps the offset the current
    // count was built on.
    m_MotorHomeOffset.store(offset);
    Save();
}

bool MotorManager::GetMotorHomeSwitchStatus()
{
    // Read without the lock, so the switch can be watched while a move holds it.
    return m_Motor.IsHome();
}

bool MotorManager::GetHomeSensorReading()
{
    Guard guard(lock);
    bool home = false;
    if (!m_HomeSensor.IsInitialized() || m_HomeSensor.IsHome(&home) < 0)
        throw STATUS_MOTOR_HOME_SENSOR_ERROR;
    return home;
}

bool MotorManager::GetHomeSensorEnabled()
{
    Guard guard(lock);
    bool on = false;
    if (!m_HomeSensor.IsInitialized() || m_HomeSensor.GetEnabled(&on) < 0)
        throw STATUS_MOTOR_HOME_SENSOR_ERROR;
    return on;
}

void MotorManager::SetHomeSensorEnabled(bool on)
{
    Guard guard(lock);
    if (!m_HomeSensor.IsInitialized() || m_HomeSensor.SetEnabled(on) < 0)
        throw STATUS_MOTOR_HOME_SENSOR_ERROR;
}

void MotorManager::ValidateMotor()
{
    if (!m_Motor.IsInitialized() || !m_HomeSensor.IsInitialized() || !m_bIsInitialized)
        throw STATUS_MOTOR_CONTROLLER_ERROR;
}

void MotorManager::SetMotorPower(bool on)
{
    Guard guard(lock);
    ValidateMotor();
    m_Motor.SetEnabled(on);
}

bool MotorManager::GetMotorPower()
{
    Guard guard(lock);
    ValidateMotor();
    bool on = false;
    m_Motor.GetEnabled(&on);
    return on;
}

uint32_t MotorManager::HomingPointPosition() const
{
    const int64_t total = m_TotalStepsOnWheel.load();
    if (total == 0)
        return 0;
    // The point lies the offset before 0, wrapped into the turn. With 6400 steps and a learned
    // offset of 0, the 1400 fixed steps give 5000; a learned offset of -1500 makes the sum -100
    // and gives 100.
    const int64_t offset = static_cast<int64_t>(m_MotorHomeOffset.load()) + MOTOR_HOME_TO_OPEN_OFFSET;
    return static_cast<uint32_t>(((total - offset % total) % total + total) % total);
}

void MotorManager::MotorControllerHome()
{
    Guard guard(lock);
    // Stays false after this homing: only Home sets it, so Turn does not check moves made before
    // the next Home.
    m_bHomed = false;
    m_MotionCount.fetch_add(1);
    try
    {
        m_Motor.Home();
    }
    catch (...)
    {
        // Wherever the search stopped, the count no longer says: the next
        // move to a filter homes first.
        m_bPositionLost = true;
        throw;
    }
    m_CurrentPosition.store(HomingPointPosition());
    m_bPositionLost = false;
}

void MotorManager::FindHomeSensorCenter()
{
    Guard guard(lock);
    ValidateMotor();
    m_bHomed = false;
    m_MotionCount.fetch_add(1);
    // Powered for the search only; it is switched off again before a failed search is reported.
    m_HomeSensor.SetEnabled(true);
    SystemClock::SleepInstrumentUs(SENSOR_POWER_UP_US);
    STATUS_T last = STATUS_OK;
    bool homed = false;
    for (int attempt = 0; attempt < HOMING_ATTEMPTS && !homed; ++attempt)
    {
        try
        {
            m_Motor.Home();
            homed = true;
        }
        catch (STATUS_T status)
        {
            last = status;
        }
    }
    m_HomeSensor.SetEnabled(false);
    if (!homed)
    {
        m_bPositionLost = true;
        Fatal("Motor failed to home after multiple attempts", STATUS_MOTOR_RETURN_HOME_ERROR, this);
        throw last;
    }
    // The wheel stands on the homing point, the learned offset and 1400
    // steps before position 0.
    m_CurrentPosition.store(HomingPointPosition());
    m_bPositionLost = false;
    Debug(QStringLiteral("Motor Homing Complete"), DEBUG_INT);
}

void MotorManager::Home()
{
    Guard guard(lock);
    m_MotorOnTimer.restart();
    FindHomeSensorCenter();
    // Books the search time now, because MoveMotorSync restarts the timer.
    SaveMotorOnTime();
    const int64_t offset = static_cast<int64_t>(m_MotorHomeOffset.load()) + MOTOR_HOME_TO_OPEN_OFFSET;
    if (offset > std::numeric_limits<int32_t>::max())
        throw STATUS_MOTOR_CONTROLLER_ERROR;
    // m_bHomed is still false here, so Turn makes this move without looking for the origin it is
    // leaving.
    MoveMotorSync(static_cast<int32_t>(offset));
    Debug(QStringLiteral("Motor Homed offset from home sensor %1 steps").arg(offset), DEBUG_INT);
    m_CurrentPosition.store(0);
    m_HomingPoint = HomingPointPosition();
    m_bHomed = true;
    m_bPositionLost = false;
}

uint32_t MotorManager::StepsToHomingPoint(int32_t steps) const
{
    const int64_t total = m_TotalStepsOnWheel.load();
    if (!m_bHomed || steps == 0 || total == 0)
        return 0;
    const int64_t from = m_CurrentPosition.load();
    const int64_t to = m_HomingPoint;
    // Distance to the point in the direction of travel. On a turn of 6400 with the point at 5000,
    // a move of +500 from 4800 meets it after 200; a move of -500 would need 6200, so the result
    // is 0.
    const int64_t ahead = ((steps > 0 ? to - from : from - to) % total + total) % total;
    const int64_t length = steps > 0 ? static_cast<int64_t>(steps) : -static_cast<int64_t>(steps);
    // Standing on the point already, the origin was active before the move.
    return ahead != 0 && ahead <= length ? static_cast<uint32_t>(ahead) : 0;
}

void MotorManager::Turn(int32_t steps)
{
    const uint32_t toPoint = StepsToHomingPoint(steps);
    if (toPoint == 0)
    {
        m_Motor.Seek(steps);
        return;
    }
    // The pulses count whether the wheel turns or not; only the origin shows
    // that it did. The controller stops at the origin's edge, at the latest
    // on the homing point; a wheel that stands still never gets there.
    const int64_t sign = steps > 0 ? 1 : -1;
    const uint32_t made = m_Motor.SeekToOrigin(static_cast<int32_t>(sign * toPoint));
    if (!m_Motor.IsHome())
    {
        m_bPositionLost = true;
        Error(QStringLiteral("Filter wheel stalled: no origin after %1 steps").arg(made),
              STATUS_MOTOR_CONTROLLER_ERROR, this);
        throw STATUS_MOTOR_CONTROLLER_ERROR;
    }
    const int64_t length = sign * static_cast<int64_t>(steps);
    // The rest of the move: if a move of 500 meets the origin after 190 steps, 310 remain, so the
    // total stays 500 wherever the edge was.
    m_Motor.Seek(static_cast<int32_t>(sign * (length - made)));
}

void MotorManager::HomeIfLost()
{
    // Home clears the flag or throws, so the caller does not plan a move from a lost count.
    // MoveMotorSync does not call this: a move by steps runs on a lost count too.
    if (!m_bPositionLost)
        return;
    Debug(QStringLiteral("Filter wheel off its count, homing"), INFO_INT);
    Home();
}

void MotorManager::MoveMotorSync(int32_t steps)
{
    Guard guard(lock);
    ValidateMotor();
    const uint32_t total = m_TotalStepsOnWheel.load();
    // A wheel of no steps has no turn to keep the position in.
    if (total == 0)
        throw STATUS_MOTOR_CONTROLLER_ERROR;
    m_bIsMotorMoving.store(true);
    m_MotionCount.fetch_add(1);
    m_MotorOnTimer.restart();
    // A failed move leaves the flag set until a later move completes, and
    // the count unchecked until the next homing.
    try
    {
        Turn(steps);
    }
    catch (...)
    {
        m_bHomed = false;
        throw;
    }
    // 64 bits keep the sum from overflowing, and the double modulo keeps it in 0 to total - 1: on
    // 6400 steps, 6300 + 200 gives 100 and 50 - 200 gives 6250.
    const int64_t sum = static_cast<int64_t>(m_CurrentPosition.load()) + steps;
    const int64_t turn = static_cast<int64_t>(total);
    m_CurrentPosition.store(static_cast<uint32_t>(((sum % turn) + turn) % turn));
    try
    {
        SaveMotorOnTime();
    }
    catch (...)
    {
        // The wheel has arrived and the count is stored; only the odometer failed, so the move
        // counts as finished although the status is passed on.
        m_bIsMotorMoving.store(false);
        throw;
    }
    m_bIsMotorMoving.store(false);
}

int32_t MotorManager::DetermineQuickestStepsToFilter(eFilterWheel filter)
{
    Guard guard(lock);
    CheckFilter(filter);
    const int64_t target = m_MotorPositions[filter].load();
    const int64_t current = m_CurrentPosition.load();
    const int64_t total = m_TotalStepsOnWheel.load();
    if (target == current)
        return 0;
    int64_t delta = target - current;
    // More than half a turn is shorter the other way. On 6400 steps, from 6200 to 200 the
    // difference of -6000 becomes +400, and from 200 to 6200 it becomes -400; exactly half keeps
    // its direction.
    if ((delta < 0 ? -delta : delta) > total / 2)
        delta = target < current ? total - current + target : target - (current + total);
    return static_cast<int32_t>(delta);
}

void MotorManager::MoveMotorToFilterSync(eFilterWheel filter)
{
    Guard guard(lock);
    CheckFilter(filter);
    // Before the steps are worked out, since homing changes the position they start from.
    HomeIfLost();
    Debug(QStringLiteral("Moving to filter %1 (%2nm)")
              .arg(filter)
              .arg(WavelengthValueFromFilterWheelEnum(filter)),
          DEBUG_INT);
    MoveMotorSync(DetermineQuickestStepsToFilter(filter));
}

void MotorManager::SaveMotorOnTime()
{
    Guard guard(lock);
    // Each motion must restart the timer first, as this does not: a second call would book the
    // same time again. A negative elapsed time counts as 0.
    const uint64_t onTime =
        m_MotorOnTime_ms + static_cast<uint64_t>(std::max<int64_t>(0, m_MotorOnTimer.elapsed()));
    // Whole seconds go to the odometer; kept whole here should it refuse them.
    m_MotorOnTime_ms = onTime;
    OdometerManager::Instance()->Add(ODOMETER_WHEEL, static_cast<uint32_t>(onTime / 1000));
    // Milliseconds below a second wait for the next call: 700 kept plus 1600 run book 2 s and keep
    // 300.
    m_MotorOnTime_ms = onTime % 1000;
}

void MotorManager::OnMoveMotorAsync(int32_t steps)
{
    Guard guard(lock);
    STATUS_T status = STATUS_OK;
    try
    {
        ValidateMotor();
        // Zero steps still validate the motor and report completion, without a move.
        if (steps != 0)
            MoveMotorSync(steps);
    }
    catch (STATUS_T thrown)
    {
        status = thrown;
    }
    // Sent on success and on a thrown status alike, with the lock still held, so a directly
    // connected slot runs under it.
    emit MoveMotorAsyncComplete(status);
}

void MotorManager::OnMoveMotorToFilterAsync(eFilterWheel filter)
{
    Guard guard(lock);
    int32_t steps = 0;
    try
    {
        HomeIfLost();
        steps = DetermineQuickestStepsToFilter(filter);
    }
    catch (STATUS_T status)
    {
        emit MoveMotorAsyncComplete(status);
        return;
    }
    OnMoveMotorAsync(steps);
}

void MotorSeek_Exec(uint32_t detail)
{
    // The sign travels in the unsigned word: 4294967196 is a move of -100. A status thrown by the
    // move reaches the caller.
    MotorManager::Instance()->MoveMotorSync(static_cast<int32_t>(detail));
}

void MotorHome_Exec(uint32_t detail)
{
    (void)detail;
    MotorManager::Instance()->Home();
}
