/*
 * Holds the factory record in memory and mirrors it to one INI file. Construction loads the file
 * over a set of defaults and settles whether this run is the instrument's first. After that each
 * setter checks its argument, changes its field and rewrites the whole file through Save, all
 * under one recursive file mutex. Getters answer from memory and do not touch the file.
 */
#include "FactoryDataManager.h"

#include "core/Debug.h"
#include "core/FileNames.h"
#include "core/Singleton.h"
#include "core/StatusCodes.h"
#include "core/StringTables.h"
#include "core/SystemClock.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <unistd.h>

const char* const FactoryDataManager::FILE_NAME = "factorymanager.ini";

namespace
{
LazySingleton<FactoryDataManager> s_Instance;

// One writer of the file at a time.
std::recursive_mutex s_FileMutex;

// Mode 0644: the owner reads and writes, group and others only read.
constexpr QFileDevice::Permissions FILE_MODE =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// Positions 400 to 500 nm carry blue light by default.
constexpr int32_t LAST_BLUE_POSITION = eFilterWheel500;
constexpr double DEFAULT_WHITE = 35.0;
constexpr double DEFAULT_BLUE = 100.0;

const char* const FACTORY_CERT_DATE = "FACTORY_CERT_DATE";
const char* const SERVICE_DATE = "SERVICE_DATE";
const char* const FIRST_USE_FLAG = "FIRST_USE_FLAG";
const char* const SERVICE_CERT_DATE = "SERVICE_CERT_DATE";
const char* const CRUD_GENERATED = "CRUD_GENERATED";
} // namespace

FactoryDataManager* FactoryDataManager::Instance()
{
    return s_Instance.Get([] { return new FactoryDataManager(); });
}

FactoryDataManager::FactoryDataManager()
    : m_CrudGenerated(false), m_FirstUseFlag(0), m_FirstUseInProcess(false), m_LampIllumIntensity{}
{
    // A missing file leaves the flag at its default of 0, so it counts as a first use just like a
    // cleared flag. The 1 is saved at once, which makes the next start an ordinary one, while
    // m_FirstUseInProcess remembers the finding for this run.
    Load();
    if (m_FirstUseFlag == 0)
    {
        m_FirstUseInProcess = true;
        m_FirstUseFlag = 1;
        Save();
    }
}

QString FactoryDataManager::Path()
{
    return FileNames::PathInVolume(fvFACTORY, QLatin1String(FILE_NAME));
}

// The key's order differs from the parameters': illuminator, channel, then filter. The names come
// from the string tables, so changing a table entry changes the key under which a stored intensity
// is looked up.
QString FactoryDataManager::LampIntensityKey(int32_t filter, int32_t illuminator, int32_t channel)
{
    return QStringLiteral("MEAS_ILLUM_INTENSITY_%1_%2_%3")
        .arg(GetStringFromList(illuminator, IlluminatorStrings, NUM_ILLUMINATORSTRINGS),
             GetStringFromList(channel, IllumChannelStrings, NUM_ILLUMCHANNELSTRINGS),
             GetStringFromList(filter, FilterWheelStrings, NUM_FILTERWHEELSTRINGS));
}

void FactoryDataManager::SetAllToDefaults()
{
    // One clock reading serves all three dates, so they start out identical.
    const QDateTime now = SystemClock::Now();
    m_FactoryCertDate = now;
    m_ServiceDate = now;
    m_ServiceCertDate = now;
    m_FirstUseFlag = 0;
    for (int32_t filter = 0; filter < NUM_FILTER_WHEEL_POSITIONS; ++filter)
        for (auto& lamp : m_LampIllumIntensity[filter])
        {
            // Both channels are lit up to and including LAST_BLUE_POSITION, at 35 percent white
            // and 100 percent blue; later positions start dark at 0.
            lamp[eIllum_Channel_White] = filter <= LAST_BLUE_POSITION ? DEFAULT_WHITE : 0.0;
            lamp[eIllum_Channel_Blue] = filter <= LAST_BLUE_POSITION ? DEFAULT_BLUE : 0.0;
        }
    m_CrudGenerated = false;
}

void FactoryDataManager::Load()
{
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    // Defaults go in first, so a field that the reads below leave alone still has a defined value.
    // Anything changed in memory but not saved is lost here.
    SetAllToDefaults();
    QSettings file(Path(), QSettings::IniFormat);
    GetSetting_QDateTime(file, FACTORY_CERT_DATE, &m_FactoryCertDate);
    GetSetting_QDateTime(file, SERVICE_DATE, &m_ServiceDate);
    GetSetting_uint32_t(file, FIRST_USE_FLAG, &m_FirstUseFlag);
    GetSetting_QDateTime(file, SERVICE_CERT_DATE, &m_ServiceCertDate);
    for (int32_t filter = 0; filter < NUM_FILTER_WHEEL_POSITIONS; ++filter)
        for (int32_t lamp = 0; lamp < NUM_ILLUMINATORS; ++lamp)
            for (int32_t channel = 0; channel < NUM_ILLUMINATOR_CHANNELS; ++channel)
                GetSetting_double(file, LampIntensityKey(filter, lamp, channel),
                                  &m_LampIllumIntensity[filter][lamp][channel]);
    GetSetting_bool(file, CRUD_GENERATED, &m_CrudGenerated);
}

void FactoryDataManager::Save()
{
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    QDir().mkpath(FileNames::VolumeDir(fvFACTORY));
    // Declared outside the block so that the result outlives the QSettings object, which is gone
    // before the file's mode is changed.
    QSettings::Status status = QSettings::NoError;
    {
        QSettings file(Path(), QSettings::IniFormat);
        // A temporary file beside it, renamed over: never half a file.
        file.setAtomicSyncRequired(true);
        SetSetting_QDateTime(file, FACTORY_CERT_DATE, m_FactoryCertDate);
        SetSetting_QDateTime(file, SERVICE_DATE, m_ServiceDate);
        SetSetting_uint32_t(file, FIRST_USE_FLAG, m_FirstUseFlag);
        SetSetting_QDateTime(file, SERVICE_CERT_DATE, m_ServiceCertDate);
        for (int32_t filter = 0; filter < NUM_FILTER_WHEEL_POSITIONS; ++filter)
            for (int32_t lamp = 0; lamp < NUM_ILLUMINATORS; ++lamp)
                for (int32_t channel = 0; channel < NUM_ILLUMINATOR_CHANNELS; ++channel)
                    SetSetting_double(file, LampIntensityKey(filter, lamp, channel),
                                      m_LampIllumIntensity[filter][lamp][channel]);
        // This public field has no setter that saves: a value assigned from outside reaches the
        // file only with the next Save.
        SetSetting_bool(file, CRUD_GENERATED, m_CrudGenerated);
        // Forces the write now. Without it the data would go out later, and status() would be
        // asked before the write had been tried.
        file.sync();
        status = file.status();
    }
    if (status != QSettings::NoError)
    {
        Error(QStringLiteral("Factory data could not be saved to %1").arg(Path()), STATUS_FILE_WRITE_FAIL,
              this);
        // Leaves before the permissions are touched; callers of the setters receive this status
        // too.
        throw STATUS_FILE_WRITE_FAIL;
    }
    // The atomic save puts a new file in place of the old one, so the mode is set again after each
    // successful write.
    QFile::setPermissions(Path(), FILE_MODE);
    ::sync();
}

// Common path of the three date setters; `field` points at the member to change. The check comes
// before the lock and the assignment, so a refused date leaves memory and file as they were.
void FactoryDataManager::SetDate(QDateTime* field, const QDateTime& date)
{
    if (!date.isValid())
        throw STATUS_BAD_CMD_ARG;
    // Save locks the same mutex again on this thread, which is why it has to be recursive; a plain
    // one would deadlock.
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    *field = date;
    Save();
}

void FactoryDataManager::SetFactoryCertDate(const QDateTime& date)
{
    SetDate(&m_FactoryCertDate, date);
}

void FactoryDataManager::SetServiceDate(const QDateTime& date)
{
    SetDate(&m_ServiceDate, date);
}

void FactoryDataManager::SetServiceCertDate(const QDateTime& date)
{
    SetDate(&m_ServiceCertDate, date);
}

void FactoryDataManager::SetFactoryCertDate(const QString& text, const QString& format)
{
    // Text that does not fit the format parses to an invalid QDateTime, which SetDate then
    // refuses.
    SetFactoryCertDate(QDateTime::fromString(text, format));
}

void FactoryDataManager::SetServiceDate(const QString& text, const QString& format)
{
    SetServiceDate(QDateTime::fromString(text, format));
}

void FactoryDataManager::SetServiceCertDate(const QString& text, const QString& format)
{
    SetServiceCertDate(QDateTime::fromString(text, format));
}

QString FactoryDataManager::GetFactoryCertDateString(const QString& format) const
{
    return m_FactoryCertDate.toString(format);
}

QString FactoryDataManager::GetServiceDateString(const QString& format) const
{
    return m_ServiceDate.toString(format);
}

QString FactoryDataManager::GetServiceCertDateString(const QString& format) const
{
    return m_ServiceCertDate.toString(format);
}

void FactoryDataManager::SetFirstUseFlag()
{
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    m_FirstUseFlag = 1;
    Save();
}

void FactoryDataManager::ClearFirstUseFlag()
{
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    // Only the stored flag changes: NewbornInstrument() keeps its answer until the object is built
    // again.
    m_FirstUseFlag = 0;
    Save();
}

void FactoryDataManager::CheckIndex(eFilterWheel filter, eIlluminator illuminator,
                                    eIlluminatorChannel channel)
{
    // An enum can carry any number cast into it, so both ends are tested before the value indexes
    // the array. The limits are counts, so the highest valid index is one below each.
    if (filter < 0 || filter >= NUM_FILTER_WHEEL_POSITIONS || illuminator < 0 ||
        illuminator >= NUM_ILLUMINATORS || channel < 0 || channel >= NUM_ILLUMINATOR_CHANNELS)
        throw STATUS_BAD_CMD_ARG;
}

double FactoryDataManager::GetLampIntensity(eFilterWheel filter, eIlluminator illuminator,
                                            eIlluminatorChannel channel) const
{
    CheckIndex(filter, illuminator, channel);
    return m_LampIllumIntensity[filter][illuminator][channel];
}

void FactoryDataManager::SetLampIntensity(eFilterWheel filter, eIlluminator illuminator,
                                          eIlluminatorChannel channel, double percent)
{
    CheckIndex(filter, illuminator, channel);
    // Written as a negated range test because comparisons with NaN are false: NaN fails the inner
    // test and is refused, where `percent < 0 || percent > 100` would let it through. 0 and 100
    // themselves pass.
    if (!(percent >= 0.0 && percent <= 100.0))
        throw STATUS_BAD_CMD_ARG;
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    m_LampIllumIntensity[filter][illuminator][channel] = percent;
    Save();
}
