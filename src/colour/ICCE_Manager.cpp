/*
 * Holds two sets of colour engine parameters in memory, mirrors both in one settings file and
 * copies a chosen set into the engine on request. Construction starts the engine, takes its
 * defaults and lays the file's accepted values over them, so a missing file still yields complete
 * sets. A setter changes memory and then rewrites the whole file, while the engine keeps its
 * values until the next push. Where both locks are needed, m_FileLock is taken before m_Lock, and
 * new code must keep that order to avoid a deadlock.
 */
#include "ICCE_Manager.h"

#include "base/Debug.h"
#include "base/FileManager.h"
#include "base/FileNames.h"
#include "base/IniFile.h"
#include "base/Singleton.h"
#include "base/StatusCodes.h"
#include "base/StringTables.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>

#include <cmath>
#include <unistd.h>

const char* const ICCE_Manager::FILE_NAME = "iccemanager.ini";
const char* const ICCE_Manager::NORMALMAP_SUFFIX = "_NORMALMAP";

namespace
{
LazySingleton<ICCE_Manager> s_ICCE_Manager;

// Each parameter's allowed values: finite, within [minimum, maximum], the ends
// included unless marked open. Percentiles stay below 1 so they index inside the sorted
// L* values; divisors stay above 0.
struct Range
{
    double minimum, maximum;
    bool minimumOpen, maximumOpen;
};
// Indexed by ICCE_Param, so the rows must follow the enum's order. A parameter added without a row
// would get a zero-filled range that admits only 0.
const Range RANGES[NUM_ICCE_PARAMS] = {
    {0.0, 100.0, true, false},     // ICCE_DeltaHFactor
    {0.0, 1.0, false, false},      // ICCE_bthreshFactor
    {0.0, 1000.0, true, false},    // ICCE_dHthresh
    {0.0, 1.0, true, false},       // ICCE_filterPct
    {0.0, 100.0, false, false},    // ICCE_filterRadius
    {0.0, 100.0, false, false},    // ICCE_filterCMinRadius
    {0.0, 1.0, false, true},       // ICCE_lowpct
    {0.0, 1.0, false, true},       // ICCE_hipct
    {0.0, 1000000.0, true, false}, // ICCE_MinHeightDivisorDefault
    {0.0, 360.0, false, false},    // ICCE_MinDistDefault
    {0.0, 360.0, false, false},    // ICCE_monochromeHistMinDist
    {0.0, 65535.0, true, false},   // ICCE_MonochromeRGBUINT8Divisor
    {0.0, 65535.0, true, false},   // ICCE_MonochromeRGBUINT16Divisor
    {0.0, 100.0, false, false},    // ICCE_filterCMinUpperRadius
    {0.0, 10.0, false, false},     // ICCE_UniformityExponent
    {0.0, 1.0, false, false},      // ICCE_MinPixelFraction
};

// The suffix lets both sets share one file: a parameter X is stored as X and as X_NORMALMAP.
// Changing a name or the suffix orphans stored values, and the next load falls back to defaults.
QString KeyOf(int param, int type)
{
    const QString name = GetStringFromList(param, ICCE_Strings, NUM_ICCE_STRINGS);
    return type == ICCE_NormalMap ? name + QLatin1String(ICCE_Manager::NORMALMAP_SUFFIX) : name;
}
} // namespace

ICCE_Manager* ICCE_Manager::Instance()
{
    return s_ICCE_Manager.Get([] { return new ICCE_Manager(); });
}

ICCE_Manager* ICCE_Manager::Existing()
{
    return s_ICCE_Manager.Existing();
}

ICCE_Manager::ICCE_Manager()
{
    // Must precede Load, whose first step asks the engine for its defaults.
    ICCE_Init();
    Load();
}

QString ICCE_Manager::FilePath()
{
    return FileManager::SettingsFilePath(fvFACTORY, FILE_NAME);
}

// The index is tested before it reaches the table. Open ends matter at the limits: ICCE_lowpct
// accepts 0 but refuses 1, while ICCE_filterPct refuses 0 and accepts 1.
bool ICCE_Manager::IsValueAllowed(ICCE_Param param, double value)
{
    if (static_cast<int>(param) < 0 || static_cast<int>(param) >= NUM_ICCE_PARAMS || !std::isfinite(value))
        return false;
    const Range& r = RANGES[param];
    const bool aboveMinimum = r.minimumOpen ? value > r.minimum : value >= r.minimum;
    const bool belowMaximum = r.maximumOpen ? value < r.maximum : value <= r.maximum;
    return aboveMinimum && belowMaximum;
}

void ICCE_Manager::SetAllToDefaults()
{
    SetAllToDefaults(ICCE_Standard);
    SetAllToDefaults(ICCE_NormalMap);
}

void ICCE_Manager::SetAllToDefaults(ICCE_Param_Types type)
{
    // Any type other than the normal map is treated as the standard set, so the index stays valid.
    const int set = type == ICCE_NormalMap ? ICCE_NormalMap : ICCE_Standard;
    double defaults[NUM_ICCE_PARAMS];
    for (int p = 0; p < NUM_ICCE_PARAMS; ++p)
    {
        float value = 0.0f;
        if (set == ICCE_NormalMap)
            ICCE_GetDefaultNormalMapParameter(static_cast<ICCE_Param>(p), &value);
        else
            ICCE_GetDefaultParameter(static_cast<ICCE_Param>(p), &value);
        defaults[p] = value;
    }
    // The defaults are gathered first and copied in under a single lock, so a push into the engine
    // cannot pick up a half-reset set.
    QMutexLocker lock(&m_Lock);
    for (int p = 0; p < NUM_ICCE_PARAMS; ++p)
        m_ICCE_Params[p][set] = defaults[p];
}

// Resets only the named set, though Save writes both.
void ICCE_Manager::ResetToLibraryDefaults(ICCE_Param_Types type)
{
    SetAllToDefaults(type);
    Save();
}

// Only the indices are checked here. The caller has to test the value with IsValueAllowed, since
// one outside its range would be saved and then dropped for the default at the next load.
void ICCE_Manager::SetParameter(ICCE_Param param, ICCE_Param_Types type, double value)
{
    if (static_cast<int>(param) < 0 || static_cast<int>(param) >= NUM_ICCE_PARAMS ||
        static_cast<int>(type) < 0 || static_cast<int>(type) >= NUM_ICCE_PARAM_TYPES)
        throw STATUS_BOOM_BAD_INDEX;
    {
        // The block ends the lock before Save, which takes m_Lock itself; the mutex is not
        // recursive, so holding it would deadlock. If Save throws, the new value stays in memory.
        QMutexLocker lock(&m_Lock);
        m_ICCE_Params[param][type] = value;
    }
    Save();
}

double ICCE_Manager::GetParameter(ICCE_Param param, ICCE_Param_Types type) const
{
    if (static_cast<int>(param) < 0 || static_cast<int>(param) >= NUM_ICCE_PARAMS ||
        static_cast<int>(type) < 0 || static_cast<int>(type) >= NUM_ICCE_PARAM_TYPES)
        throw STATUS_BOOM_BAD_INDEX;
    QMutexLocker lock(&m_Lock);
    return m_ICCE_Params[param][type];
}

void ICCE_Manager::SetParametersToType(ICCE_Param_Types type)
{
    const int set = type == ICCE_NormalMap ? ICCE_NormalMap : ICCE_Standard;
    QMutexLocker lock(&m_Lock);
    // Values are kept as double but the engine takes float, so 0.1 arrives as about 0.100000001.
    for (int p = 0; p < NUM_ICCE_PARAMS; ++p)
        ICCE_SetParameter(static_cast<ICCE_Param>(p), static_cast<float>(m_ICCE_Params[p][set]));
}

void ICCE_Manager::Save()
{
    // Held from the snapshot to the end of the write, so an older snapshot cannot overwrite a
    // newer one when two threads save.
    QMutexLocker fileLock(&m_FileLock);
    double values[NUM_ICCE_PARAMS][NUM_ICCE_PARAM_TYPES];
    {
        QMutexLocker lock(&m_Lock);
        // Copies both sets as one contiguous block, then frees m_Lock so readers need not wait for
        // the disk.
        std::copy(&m_ICCE_Params[0][0], &m_ICCE_Params[0][0] + NUM_ICCE_PARAMS * NUM_ICCE_PARAM_TYPES,
                  &values[0][0]);
    }
    QDir().mkpath(FileNames::VolumeDir(fvFACTORY));
    QString failure;
    {
        IniFile ini(FilePath(), 0644);
        IniSettings& file = ini.Settings();
        for (int type = 0; type < NUM_ICCE_PARAM_TYPES; ++type)
            for (int p = 0; p < NUM_ICCE_PARAMS; ++p)
                SetSetting_double(file, KeyOf(p, type), values[p][type]);
        // Whole or not at all, and on the disk once saved.
        if (!ini.Save())
            failure = ini.ErrorString();
    }
    if (!failure.isEmpty())
    {
        Error(QStringLiteral("Couldn't write %1: %2").arg(QLatin1String(FILE_NAME), failure),
              STATUS_FILE_WRITE_FAIL, this);
        throw STATUS_FILE_WRITE_FAIL;
    }
}

void ICCE_Manager::Load()
{
    // Comes first so that a key missing from the file leaves a default, not a value from before
    // the load. It takes and releases m_Lock itself.
    SetAllToDefaults();
    QMutexLocker fileLock(&m_FileLock);
    IniFile ini(FilePath());
    IniSettings& file = ini.Settings();
    for (int type = 0; type < NUM_ICCE_PARAM_TYPES; ++type)
    {
        for (int p = 0; p < NUM_ICCE_PARAMS; ++p)
        {
            const QString key = KeyOf(p, type);
            double value = 0.0;
            if (!file.contains(key))
                continue;
            // A value that is no number, or one the command would refuse, keeps its default.
            if (!GetSetting_double(file, key, &value) || !IsValueAllowed(static_cast<ICCE_Param>(p), value))
            {
                // Reached, for instance, by a stored ICCE_hipct of 1.0, whose upper end is open.
                // Only this entry is skipped; the loop goes on with the others.
                Debug(QStringLiteral("%1: %2 in %3 is not allowed; default kept")
                          .arg(key, file.value(key).toString(), QLatin1String(FILE_NAME)),
                      WARN_INT);
                continue;
            }
            QMutexLocker lock(&m_Lock);
            m_ICCE_Params[p][type] = value;
        }
    }
}
