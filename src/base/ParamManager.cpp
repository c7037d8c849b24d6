/*
 * Holds the instrument's integer parameters in memory and mirrors them in three ini files, one per
 * access layer. The static table gives each row its default, range and access level, and that
 * level decides which file keeps it. LoadFiles overlays the files on the defaults; the setters for
 * single values change m_Params and then call Save, which writes back the layers that differ.
 * m_ParamsLock covers the map and m_FileLock the file work; where both are needed, m_FileLock is
 * taken first. GetString and SetString check the caller's access, while GetInt and SetInt do not.
 */
#include "ParamManager.h"

#include "Access.h"
#include "Debug.h"
#include "DebugLoggerTask.h"
#include "FileManager.h"
#include "FileNames.h"
#include "IniFile.h"
#include "Singleton.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QReadLocker>
#include <QThread>
#include <QWriteLocker>

#include <limits>
#include <memory>
#include <unistd.h>

// The same name in every volume; only the volume tells the layers apart.
const char* const ParamManager::PARAMS_FILE = "params.ini";

namespace
{
PublishedSingleton<ParamManager> s_ParamManager;
} // namespace

// clang-format off
const ParamDef g_ParamDefs[NUM_PARAM_DEFS] = {
    {"ACCELEROMETERTOL", 20, 0, 90, eAccessFactory, nullptr, 0, false},
    {"ADVANCEDMEASMINAPERTUREDIAMETERMM", 12, 2, 12, eAccessFactory, nullptr, 0, false},
    {"ADVANCEDMEASNUMDCECOLORS", 3, 1, 10, eAccessUser, nullptr, 0, false},
    {"ADVANCEDMEASUNIFORMITYTHRESHOLD", 350, 1, 1000, eAccessFactory, nullptr, 0, false},
    {"BIASFRAMESTOAVERAGE", 5, 1, 10, eAccessFactory, nullptr, 0, false},
    {"CALBLACKFRAMESTOAVERAGE", 1, 1, 10, eAccessFactory, nullptr, 0, false},
    {"CALEXPOSUREMOTORDELAYMS", 25, 0, 2147483647, eAccessFactory, nullptr, 0, false},
    {"CALFACTORYFRAMESTOAVERAGE", 10, 1, 10, eAccessFactory, nullptr, 0, false},
    {"CALINSTTEMPTOL", 30, 0, 2147483647, eAccessFactory, nullptr, 0, false},
    {"CALPLAQUEFRAMESTOAVERAGE", 1, 1, 10, eAccessFactory, nullptr, 0, false},
    {"CALSIDESENSORFRAMESTOAVERAGE", 1, 1, 10, eAccessFactory, nullptr, 0, false},
    {"CALSIDESENSORREINJECTRAWCUBE", 0, 0, 1, eAccessDeveloper, nullptr, 0, false},
    {"CALVERIFYBLACKPLAQUE", 1, 0, 1, eAccessFactory, nullptr, 0, false},
    {"CALVERIFYWHITEPLAQUE", 1, 0, 1, eAccessFactory, nullptr, 0, false},
    {"CALWHITEFRAMESTOAVERAGE", 1, 1, 10, eAccessFactory, nullptr, 0, false},
    {"CALWHITETIMEOUT", 24, 1, 48, eAccessUser, nullptr, 0, false},
    {"CAMERAGAINCALIBRATIONDESIREDGAIN", 3200, 0, 4095, eAccessFactory, nullptr, 0, false},
    {"CAMERAGAINCALIBRATIONDESIREDGAINTOL", 150, 0, 4095, eAccessFactory, nullptr, 0, false},
    {"CAMERAGAINCALIBRATIONEXPOSURECAP", 100, 1, 1000, eAccessFactory, nullptr, 0, false},
    {"CAMERAGAINCALIBRATIONFOVSSCOUNT", 3000, 0, 4095, eAccessFactory, nullptr, 0, false},
    {"CAMERAGAINCALIBRATIONMEASINTENSITYBLUE", 10, 0, 100, eAccessFactory, nullptr, 0, false},
    {"CAMERAGAINCALIBRATIONMEASINTENSITYWHITE", 10, 0, 100, eAccessFactory, nullptr, 0, false},
    {"CLIPREFLSTOZERO", 1, 0, 1, eAccessFactory, nullptr, 0, false},
    {"CLIPUVWAVELENGTHS", 1, 0, 1, eAccessUser, nullptr, 0, false},
    {"DEBUGLOGLEVEL", 128, 0, 255, eAccessDeveloper, nullptr, 0, false},
    {"DISABLEADVANCEDMEAS", 0, 0, 1, eAccessDeveloper, nullptr, 0, false},
    {"DISABLECALWHITESCALE", 0, 0, 1, eAccessDeveloper, nullptr, 0, false},
    {"DISABLECALWHITETEMPTOL", 0, 0, 1, eAccessDeveloper, nullptr, 0, false},
    {"DISABLECALWHITETIMEOUT", 0, 0, 1, eAccessDeveloper, nullptr, 0, false},
    {"DISABLEHARDWAREMONITOR", 0, 0, 1, eAccessDeveloper, nullptr, 0, false},
    {"DISABLEHEATERTOL", 0, 0, 1, eAccessDeveloper, nullptr, 0, false},
    {"DISABLELEDBLINKER", 0, 0, 1, eAccessDeveloper, nullptr, 0, false},
    {"DISABLEMOVEMENTENFORCEMENT", 1, 0, 1, eAccessDeveloper, nullptr, 0, false},
    {"DISABLENORMALMAP", 1, 0, 1, eAccessDeveloper, nullptr, 0, false},
    {"DISABLESHAKEDETECTION", 0, 0, 1, eAccessDeveloper, nullptr, 0, false},
    {"DISABLESLIDERENFORECMENT", 0, 0, 1, eAccessDeveloper, nullptr, 0, false},
    {"DISABLEVIRTUALAPERTURE", 0, 0, 1, eAccessDeveloper, nullptr, 0, false},
    {"GLOSSLAMPSTABILIZATIONTIME", 10, 0, 10000, eAccessFactory, nullptr, 0, false},
    {"GLOSSMEASILLUMINTENSITYBLUE", 0, 0, 100, eAccessFactory, nullptr, 0, false},
    {"GLOSSMEASILLUMINTENSITYWHITE", 75, 0, 100, eAccessFactory, nullptr, 0, false},
    {"GLOSSNUMBEROFSAMPLES", 100, 1, 1000, eAccessFactory, nullptr, 0, false},
    {"HEATERAPPROACHGAP", 20, 0, 1000, eAccessDeveloper, nullptr, 0, false},
    {"HEATERAPPROACHPERCENT", 50, 0, 100, eAccessDeveloper, nullptr, 0, false},
    {"HEATERSTEADYPERCENT", 16, 0, 100, eAccessDeveloper, nullptr, 0, false},
    {"ILLUMTEMPTOL", 3, 0, 2147483647, eAccessFactory, nullptr, 0, false},
    {"LAMPOFFAVERAGINGSTABILIZATIONTIMEMS", 25, 0, 2147483647, eAccessFactory, nullptr, 0, false},
    {"LEARNWHEELINTENSITYBLUE", 300, 0, 50000, eAccessFactory, nullptr, 0, false},
    {"LEARNWHEELINTENSITYOPEN", 3000, 0, 50000, eAccessFactory, nullptr, 0, false},
    {"LEDBLINKDUTYCYCLE", 500, 1, 999, eAccessFactory, nullptr, 0, false},
    {"LEDBLINKPERIODMS", 1000, 1, 2147483647, eAccessFactory, nullptr, 0, false},
    {"LEDPULSEDUTYCYCLE", 750, 1, 999, eAccessFactory, nullptr, 0, false},
    {"LEDPULSEPERIODMS", 2000, 1, 2147483647, eAccessFactory, nullptr, 0, false},
    {"LINEARIZEMETHOD", 1, 0, 1, eAccessDeveloper, nullptr, 0, false},
    {"MAXCAMERAHEIGHT", 502, 1, 2004, eAccessDeveloper, nullptr, 0, false},
    {"MAXCAMERAWIDTH", 688, 1, 2752, eAccessDeveloper, nullptr, 0, false},
    {"MAXHDRIMAGES", 1, 1, 10, eAccessDeveloper, nullptr, 0, false},
    {"MAXRECEIVEBYTES", 999980, 1, 999980, eAccessDeveloper, nullptr, 0, false},
    {"MAXRECEIVEBYTESTCP", 10000000, 1, 10000000, eAccessDeveloper, nullptr, 0, false},
    {"MAXTRANSFERBYTES", 20480, 1, 20480, eAccessDeveloper, nullptr, 0, false},
    {"MAXTRANSFERBYTESTCP", 10000000, 1, 10000000, eAccessDeveloper, nullptr, 0, false},
    {"MEASFRAMESTOAVERAGE", 1, 1, 10, eAccessUser, nullptr, 0, false},
    {"MEASHDRTHRESHOLD", 3800, 0, 4095, eAccessFactory, nullptr, 0, false},
    {"MEASMAXEXPOSURE", 250, 100, 1000, eAccessFactory, nullptr, 0, false},
    {"MEASMAXEXPOSUREVAL", 3800, 1000, 4095, eAccessFactory, nullptr, 0, false},
    {"MEASMOTORSTABILIZATION", 0, 0, 10000, eAccessFactory, nullptr, 0, false},
    {"MOTORFILTERSINSTALLED", 32, 1, 64, eAccessFactory, nullptr, 0, false},
    {"MOTORRAMPDOWNTIMEMS", 2, 1, 10, eAccessFactory, nullptr, 0, false},
    {"MOTORRAMPUPTIMEMS", 2, 1, 10, eAccessFactory, nullptr, 0, false},
    {"MOTORRUNSPEED", 5025, 1000, 8000, eAccessFactory, nullptr, 0, false},
    {"MOTORSTARTSPEED", 2340, 1000, 8000, eAccessFactory, nullptr, 0, false},
    {"MOTORSTEPSBETWEENFILTERS", 100, 0, 50000, eAccessFactory, nullptr, 0, false},
    {"MOVEMENTERRORTHRESHOLD", 100, 0, 2147483647, eAccessFactory, nullptr, 0, false},
    {"MOVEMENTWARNINGTHRESHOLD", 75, 0, 2147483647, eAccessFactory, nullptr, 0, false},
    {"NORMALMAPILLUMINTENSITYBLUE1", 0, 0, 100, eAccessFactory, nullptr, 0, false},
    {"NORMALMAPILLUMINTENSITYBLUE2", 0, 0, 100, eAccessFactory, nullptr, 0, false},
    {"NORMALMAPILLUMINTENSITYBLUE3", 0, 0, 100, eAccessFactory, nullptr, 0, false},
    {"NORMALMAPILLUMINTENSITYWHITE1", 5, 0, 100, eAccessFactory, nullptr, 0, false},
    {"NORMALMAPILLUMINTENSITYWHITE2", 5, 0, 100, eAccessFactory, nullptr, 0, false},
    {"NORMALMAPILLUMINTENSITYWHITE3", 5, 0, 100, eAccessFactory, nullptr, 0, false},
    {"OUTPUTLCHDATA", 0, 0, 1, eAccessDeveloper, nullptr, 0, false},
    {"OUTPUTMEASDATA", 0, 0, 1, eAccessDeveloper, nullptr, 0, false},
    {"OUTPUTNORMALMAPDATA", 0, 0, 1, eAccessDeveloper, nullptr, 0, false},
    {"PORCELAINONSTEELREFLECTANCE", 85, 0, 200, eAccessFactory, nullptr, 0, false},
    {"POWERDOWNTIMEOUT", 0, 0, 2147483647, eAccessUser, nullptr, 0, false},
    {"PREVIEWILLUMINTENSITYBLUE1", 0, 0, 100, eAccessUser, nullptr, 0, false},
    {"PREVIEWILLUMINTENSITYBLUE2", 0, 0, 100, eAccessUser, nullptr, 0, false},
    {"PREVIEWILLUMINTENSITYBLUE3", 0, 0, 100, eAccessUser, nullptr, 0, false},
    {"PREVIEWILLUMINTENSITYWHITE1", 5, 0, 100, eAccessUser, nullptr, 0, false},
    {"PREVIEWILLUMINTENSITYWHITE2", 5, 0, 100, eAccessUser, nullptr, 0, false},
    {"PREVIEWILLUMINTENSITYWHITE3", 5, 0, 100, eAccessUser, nullptr, 0, false},
    {"PREVIEWWATCHDOGTIMEOUT", 30, 10, 3600, eAccessUser, nullptr, 0, false},
    {"PREVIEWWINDOWDIMENSIONS", 328, 2, 1000, eAccessFactory, nullptr, 0, false},
    {"PROCESSMASKCALBLACK", 17022720, 0, 2147483647, eAccessFactory, nullptr, 0, false},
    {"PROCESSMASKCALPLAQUE", 1075699456, 0, 2147483647, eAccessFactory, nullptr, 0, false},
    {"PROCESSMASKCALSIDESENSOR", 603995904, 0, 2147483647, eAccessFactory, nullptr, 0, false},
    {"PROCESSMASKCALWHITE", 302030592, 0, 2147483647, eAccessFactory, nullptr, 0, false},
    {"PROCESSMASKMEAS", 4194048, 0, 2147483647, eAccessFactory, nullptr, 0, false},
    {"SHAKEDEBOUNCE", 1, 0, 100, eAccessFactory, nullptr, 0, false},
    {"SHAKEDONEDEBOUNCE", 6, 0, 100, eAccessFactory, nullptr, 0, false},
    {"SHAKESENSITIVITY", 25, 0, 1000, eAccessFactory, nullptr, 0, false},
    {"SHAKETIPBACKSENSITIVITY", 50, 0, 1000, eAccessFactory, nullptr, 0, false},
    {"SLIDERDETECTIONACCUMULATORVALCAL", 30, 0, 200, eAccessFactory, nullptr, 0, false},
    {"SLIDERDETECTIONACCUMULATORVALMEAS", 5, 0, 200, eAccessFactory, nullptr, 0, false},
    {"SLIDERDETECTIONCANNYVALCAL", 45, 0, 255, eAccessFactory, nullptr, 0, false},
    {"SLIDERDETECTIONCANNYVALMEAS", 30, 0, 255, eAccessFactory, nullptr, 0, false},
    {"SLIDERDETECTIONEDGECOUNTTHRESHOLD", 3, 0, 3, eAccessFactory, nullptr, 0, false},
    {"SLIDERDETECTIONDPVALCAL", 3, 1, 5, eAccessFactory, nullptr, 0, false},
    {"SLIDERDETECTIONDPVALMEAS", 3, 1, 5, eAccessFactory, nullptr, 0, false},
    {"SLIDERDETECTIONRADIUSTOLERANCEMMDENOM", 4, 1, 1000, eAccessFactory, nullptr, 0, false},
    {"SLIDERDETECTIONRADIUSTOLERANCEMMNUM", 1, 1, 1000, eAccessFactory, nullptr, 0, false},
    {"SLIDERDETECTIONTOLERANCEHOLECAL", 10, 1, 2147483647, eAccessFactory, nullptr, 0, false},
    {"SLIDERDETECTIONTOLERANCEMEAS", 10, 1, 2147483647, eAccessFactory, nullptr, 0, false},
    {"SLIDERDETECTIONTOLERANCEPSNRCAL", 30, 1, 2147483647, eAccessFactory, nullptr, 0, false},
    {"SLIDERDETECTIONTOLERANCEPSNRMEAS", 35, 1, 2147483647, eAccessFactory, nullptr, 0, false},
    {"TEMPERATUREILLUMINATOR", 4800, 0, 7000, eAccessFactory, nullptr, 0, false},
    {"USETHREADEDPROCESSING", 1, 0, 1, eAccessDeveloper, nullptr, 0, false},
    {"WHITECALIBRATIONABSOLUTEMAXIMUMCOUNTS", 3800, 0, 4095, eAccessFactory, nullptr, 0, false},
    {"WHITECALIBRATIONAVERAGETOLERANCE", 50, 0, 100, eAccessFactory, nullptr, 0, false},
    {"WHITECALIBRATIONMAXEXPOSURE", 200, 0, 2147483647, eAccessFactory, nullptr, 0, false},
    {"WHITECALIBRATIONOPTIMIZEDCOUNTS", 2500, 0, 4095, eAccessFactory, nullptr, 0, false},
    {"WHITECALIBRATIONOPTIMIZEDTOLERANCE", 100, 0, 1000, eAccessFactory, nullptr, 0, false},
    {"WLRESOLUTION", 10, 0, 20, eAccessUser, nullptr, 0, false},
};
// clang-format on

namespace
{
constexpr mode_t PARAMS_FILE_MODE = 0644;

// The three layers, in the order they are opened.
constexpr FileVolume LAYERS[] = {fvUSER, fvFACTORY, fvDEV};

FileVolume VolumeForLevel(eAccessLevel level)
{
    switch (level)
    {
    case eAccessUser:
        return fvUSER;
    case eAccessFactory:
        return fvFACTORY;
    default:
        return fvDEV;
    }
}

// The position of the level's volume in LAYERS: user 0, factory 1, the rest 2. It goes through
// VolumeForLevel so that file and index come from one mapping. LoadFiles and Save index their
// arrays of three with it, so a change in the order of LAYERS must be made here too.
int LayerIndex(eAccessLevel level)
{
    switch (VolumeForLevel(level))
    {
    case fvUSER:
        return 0;
    case fvFACTORY:
        return 1;
    default:
        return 2;
    }
}

// Writes the defaults of the rows at or below `level` over the given list; rows above keep what
// the list held, or stay absent if it was empty. At user level CALWHITETIMEOUT goes back to 24
// while the factory row ACCELEROMETERTOL keeps its value. The comparison needs the enum to rise
// from user through factory to developer.
ParamList DefaultsUpTo(eAccessLevel level, ParamList list)
{
    for (const ParamDef& def : g_ParamDefs)
    {
        if (def.m_Access > level)
            continue;
        // The entry points into the static table, so the pointer stays good in copies of the list
        // too.
        list[QString::fromLatin1(def.m_Name)] = ParamEntry{&def, def.m_Defaultval};
    }
    return list;
}

// A file's text as a log line may hold it: control characters escaped (a NUL
// would end the line for its readers), and cut short.
QString Printable(const QString& text)
{
    // Counts characters of the input, not of the result: a tab becomes the four characters \x09,
    // so 64 tabs give 256 characters.
    const int MAX_SHOWN = 64;
    QString shown;
    for (const QChar c : text.left(MAX_SHOWN))
    {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return text.size() > MAX_SHOWN ? shown + QStringLiteral("...") : shown;
}

// Makes a new object on each call. Loading passes eQuiet and gathers the damage itself; Save keeps
// the default.
std::unique_ptr<IniFile> OpenLayer(FileVolume volume, IniFile::Report report = IniFile::eReportDamage)
{
    return std::make_unique<IniFile>(FileManager::SettingsFilePath(volume, ParamManager::PARAMS_FILE),
                                     PARAMS_FILE_MODE, report);
}
} // namespace

ParamManager::ParamManager(QObject* parent) : XObjectWithSettings(parent)
{
    // Nothing may be logged yet: the first log call of the process starts the
    // logging thread, which itself asks for this object.
    m_Pending = LoadFiles();
}

ParamManager* ParamManager::Instance()
{
    return s_ParamManager.Get([] { return new ParamManager(nullptr); },
                              [](ParamManager* created)
                              {
                                  // Published: logging may now start the logging thread
                                  // safely. Made by the logger's own start, the report
                                  // waits for its file instead: the logger asks for it
                                  // once the file is open (LogFirstLoad).
                                  if (qobject_cast<DebugLoggerTask*>(QThread::currentThread()) == nullptr)
                                      created->LogFirstLoad();
                              });
}

QString ParamManager::FileForLevel(eAccessLevel level)
{
    return FileNames::PathInVolume(VolumeForLevel(level), QString::fromLatin1(PARAMS_FILE));
}

// Base 0 accepts C notation: "10" is 10, "0x10" is 16 and "010" is 8. The range is checked on the
// 64-bit number, because casting first would turn 4294967296 into 0. On failure `value` is not
// written.
bool ParamManager::ParseCInteger(const QString& text, int32_t* value)
{
    bool ok = false;
    const qlonglong n = text.trimmed().toLongLong(&ok, 0);
    if (!ok || n < INT32_MIN || n > INT32_MAX)
        return false;
    *value = static_cast<int32_t>(n);
    return true;
}

// The caller must hold m_ParamsLock for as long as it uses the reference, since a load or a reset
// replaces the map's contents. The name must already be in upper case, as the table's keys are.
const ParamEntry& ParamManager::Entry(const QString& upperName) const
{
    const auto it = m_Params.constFind(upperName);
    if (it == m_Params.constEnd())
        throw STATUS_PARAM_BAD_NAME;
    return it.value();
}

// The value can lie outside the row's range, since a number from a file is kept as written; a
// caller that needs a bound applies it itself.
int32_t ParamManager::GetInt(const QString& name) const
{
    QReadLocker lock(&m_ParamsLock);
    return Entry(name.toUpper()).m_Val;
}

// Checks name and range but leaves access to SetString. The value changes in memory before the
// file is written, so when Save throws STATUS_PARAM_BAD_FILE the new value is already in effect.
void ParamManager::SetInt(const QString& name, int32_t value)
{
    const QString upper = name.toUpper();
    bool emitEvent = false;
    {
        // The write lock must end with this block. Save takes the same lock for reading, and so
        // would a slot of ParamUpdates that calls GetInt; Qt does not let a thread add a read lock
        // to its own write lock.
        QWriteLocker lock(&m_ParamsLock);
        auto it = m_Params.find(upper);
        if (it == m_Params.end())
            throw STATUS_PARAM_BAD_NAME;
        const ParamDef* def = it->m_Def;
        // Both ends are allowed: CALWHITETIMEOUT takes 1 and 48, while 49 throws and leaves the
        // old value.
        if (value < def->m_Minimum || value > def->m_Maximum)
            throw STATUS_PARAM_BAD_RANGE;
        it->m_Val = value;
        emitEvent = def->m_bEmitEvent;
    }
    if (emitEvent)
        emit ParamUpdates();
    Save();
}

QString ParamManager::GetString(const QString& name) const
{
    QReadLocker lock(&m_ParamsLock);
    const ParamEntry& entry = Entry(name.toUpper());
    // The refusal carries the status of an unknown name, so it does not tell the caller that the
    // parameter exists.
    Access::VerifyAccess(entry.m_Def->m_Access, STATUS_PARAM_BAD_NAME);
    return QString::number(entry.m_Val);
}

void ParamManager::SetString(const QString& name, const QString& value)
{
    const QString upper = name.toUpper();
    {
        QReadLocker lock(&m_ParamsLock);
        // Checked before the text is parsed, so a caller without access gets the name error even
        // for a bad number. The read lock is dropped at the end of the block because SetInt needs
        // the write lock.
        Access::VerifyAccess(Entry(upper).m_Def->m_Access, STATUS_PARAM_BAD_NAME);
    }
    int32_t number = 0;
    if (!ParseCInteger(value, &number))
        throw STATUS_PARAM_BAD_RANGE;
    SetInt(upper, number);
}

void ParamManager::SetToDefault(const QString& name)
{
    const QString upper = name.toUpper();
    bool emitEvent = false;
    {
        QWriteLocker lock(&m_ParamsLock);
        auto it = m_Params.find(upper);
        if (it == m_Params.end())
            throw STATUS_PARAM_BAD_NAME;
        // Access is checked here because this path does not go through SetString. The range is
        // not: the default comes from the table row.
        Access::VerifyAccess(it->m_Def->m_Access, STATUS_PARAM_BAD_NAME);
        it->m_Val = it->m_Def->m_Defaultval;
        emitEvent = it->m_Def->m_bEmitEvent;
    }
    if (emitEvent)
        emit ParamUpdates();
    Save();
}

QStringList ParamManager::GetAllParams() const
{
    QReadLocker lock(&m_ParamsLock);
    return m_Params.keys();
}

void ParamManager::SetAllToDefaults(eAccessLevel level)
{
    // Held from reading the map to storing the result, so a SetInt on another thread cannot slip
    // in between and be lost. Only memory changes here; no file is written.
    QWriteLocker lock(&m_ParamsLock);
    m_Params = DefaultsUpTo(level, m_Params);
}

void ParamManager::SetAllToDefaults()
{
    SetAllToDefaults(Access::GetAccess());
}

void ParamManager::SetAllToDefaultsAndSave()
{
    SetAllToDefaults(Access::GetAccess());
    // The reset stays in memory even when this throws.
    Save();
}

// Rereads the three files and returns what was odd instead of logging it, since the constructor
// calls this before logging is allowed. A row is looked up only in the file of its own layer; the
// same key in another file has no effect. With CALWHITETIMEOUT absent the value is 24, "49" gives
// 49 with a warning, and "abc" gives 0 with a warning.
ParamManager::Report ParamManager::LoadFiles()
{
    // m_FileLock first and m_ParamsLock later, as in Save; opposite orders in the two could
    // deadlock.
    QMutexLocker fileLock(&m_FileLock);
    ParamList loaded = DefaultsUpTo(eAccessDeveloper, ParamList());
    // Reported here, with the rest: the first load comes before the log may start.
    std::unique_ptr<IniFile> layers[3] = {OpenLayer(LAYERS[0], IniFile::eQuiet),
                                          OpenLayer(LAYERS[1], IniFile::eQuiet),
                                          OpenLayer(LAYERS[2], IniFile::eQuiet)};
    Report report;
    QStringList& warnings = report.m_Warnings;
    for (auto it = loaded.begin(); it != loaded.end(); ++it)
    {
        IniFile& layer = *layers[LayerIndex(it->m_Def->m_Access)];
        IniSettings& file = layer.Settings();
        if (!file.contains(it.key()))
            continue;
        // Values are taken as written: a text that is no number reads as 0, and
        // a value outside the row's range is kept (a hand-tuned instrument keeps
        // its tuning) but reported. Consumers bound what they use.
        bool ok = false;
        // Base 10, unlike ParseCInteger: here "010" is 10 and "0x10" is no number.
        const qlonglong read = file.value(it.key()).toString().trimmed().toLongLong(&ok, 10);
        // A number beyond 32 bits is no value of the table either.
        ok = ok && read >= std::numeric_limits<int32_t>::min() && read <= std::numeric_limits<int32_t>::max();
        const int32_t value = ok ? static_cast<int32_t>(read) : 0;
        // One warning per value: PREVIEWWATCHDOGTIMEOUT with bad text becomes 0, which is below
        // its minimum of 10, yet only the first branch reports it.
        if (!ok)
        {
            warnings.append(QStringLiteral("%1: \"%2\" in %3 is not a number; read as 0")
                                .arg(it.key(), Printable(file.value(it.key()).toString()), layer.FileName()));
        }
        else if (value < it->m_Def->m_Minimum || value > it->m_Def->m_Maximum)
        {
            warnings.append(QStringLiteral("%1: %2 in %3 is outside %4 to %5")
                                .arg(it.key())
                                .arg(value)
                                .arg(layer.FileName())
                                .arg(it->m_Def->m_Minimum)
                                .arg(it->m_Def->m_Maximum));
        }
        it->m_Val = value;
    }
    // Damage is collected per file rather than per row, so a broken file gives one entry at most,
    // however many rows it holds.
    for (const std::unique_ptr<IniFile>& layer : layers)
    {
        layer->Settings();
        const QString damage = layer->DamageString();
        if (!damage.isEmpty())
            report.m_Damage.append(damage);
    }
    // Taken only for the assignment: readers go on with the old values while the files are read
    // and never see a half-loaded set.
    QWriteLocker lock(&m_ParamsLock);
    m_Params = loaded;
    return report;
}

// Called after LoadFiles has returned and dropped its locks, because the logging thread asks for
// this object itself.
void ParamManager::LogReport(const Report& report)
{
    for (const QString& w : report.m_Warnings)
        Debug(w, WARN_INT);
    for (const QString& d : report.m_Damage)
        Error(QStringLiteral("Parameter file %1; the defaults stand for what it could not give").arg(d),
              STATUS_PARAM_BAD_FILE, this);
}

void ParamManager::LogFirstLoad()
{
    Report pending;
    {
        QMutexLocker lock(&m_PendingLock);
        // The swap leaves m_Pending empty, so the first load is reported once even if both
        // Instance and the logger call this. The lock is released before logging starts.
        std::swap(pending, m_Pending);
    }
    LogReport(pending);
}

void ParamManager::Load()
{
    LogReport(LoadFiles());
}

// Tries each layer even if an earlier one failed; the errors are joined, logged and thrown as one
// STATUS_PARAM_BAD_FILE at the end. A throw therefore does not mean that nothing was written.
void ParamManager::Save()
{
    QStringList failed;
    {
        QMutexLocker fileLock(&m_FileLock);
        ParamList snapshot;
        {
            // The snapshot is taken with m_FileLock already held: of two Saves at once, the one
            // that writes later also has the later values. The read lock covers only the copy, so
            // GetInt does not wait for the file work.
            QReadLocker lock(&m_ParamsLock);
            snapshot = m_Params;
        }
        QVector<int32_t> values[3];
        for (auto it = snapshot.constBegin(); it != snapshot.constEnd(); ++it)
            values[LayerIndex(it->m_Def->m_Access)].append(it->m_Val);
        for (int i = 0; i < 3; ++i)
        {
            // The file is read each time: a host may have rewritten it.
            const std::unique_ptr<IniFile> opened = OpenLayer(LAYERS[i]);
            IniFile& layer = *opened;
            SavedLayer& saved = m_Saved[i];
            // Skipped only when both the values and the file's bytes match the last save. Equal
            // values alone are not enough: after a host has rewritten the file the bytes differ,
            // and the layer is written again.
            if (saved.m_Valid && saved.m_Values == values[i] && saved.m_Bytes == layer.Bytes())
                continue;
            // Cleared before the attempt, so a failed write leaves no record to match and the next
            // Save tries this layer again.
            saved.m_Valid = false;
            for (auto it = snapshot.constBegin(); it != snapshot.constEnd(); ++it)
                if (LayerIndex(it->m_Def->m_Access) == i)
                    SetSetting_int32_t(layer.Settings(), it.key(), it->m_Val);
            // Whole or not at all, and on the disk once saved; a layer whose
            // bytes are unchanged is not written.
            if (!layer.Save())
            {
                failed.append(layer.ErrorString());
                continue;
            }
            saved = SavedLayer{true, layer.Bytes(), values[i]};
        }
    }
    // Reported once m_FileLock is free, so neither the log call nor a handler of the throw runs
    // under it.
    if (!failed.isEmpty())
    {
        Error(QStringLiteral("Parameters could not be saved: %1").arg(failed.join(QStringLiteral("; "))),
              STATUS_PARAM_BAD_FILE, this);
        throw STATUS_PARAM_BAD_FILE;
    }
}

// Goes back to what the files hold; the table's defaults apply where a file lacks the key, and
// changes held only in memory are lost. ParamUpdates goes out whether or not a value changed.
void ParamManager::ResetToFactory()
{
    Load();
    emit ParamUpdates();
}
