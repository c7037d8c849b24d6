/*
 * Keeps a correction profile for measured curves: five 31-number vectors per geometry, a gloss
 * value, state flags and the dates that limit its life. Load starts from defaults and lays the
 * accepted values of the settings file over them; Save writes the fields back. One recursive mutex
 * guards the fields, so methods can call each other while holding it. A new expiration date
 * re-arms a timer on the object's own thread. CreateSignature condenses the state into a text with
 * a check byte, while ApplyProfileCorrection runs a curve through the vectors without looking at
 * the state flags or dates.
 */
#include "Trimwell.h"

#include "Measure.h"

#include "base/Debug.h"
#include "base/FileManager.h"
#include "base/FileNames.h"
#include "base/IniFile.h"
#include "base/Singleton.h"
#include "base/StatusCodes.h"
#include "base/StringTables.h"
#include "base/SystemClock.h"
#include "identity/SerialNums.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

const char* const Trimwell::FILE_NAME = "trimwell.ini";

// Indexed by the flag combination from GetStatus. Every odd index reports not loaded, which hides
// disabled and expired but still shows not active: 11 gives plain NotLoaded, 13 gives
// NotLoadedNotActive. The order of the entries is therefore part of the meaning.
const eTrimwellStatus SignatureStatus[16] = {
    eTrimwellStatusActive,                     // 0
    eTrimwellStatusNotLoaded,                  // 1
    eTrimwellStatusNotEnabled,                 // 2
    eTrimwellStatusNotLoaded,                  // 3
    eTrimwellStatusNotActive,                  // 4
    eTrimwellStatusNotLoadedNotActive,         // 5
    eTrimwellStatusNotActiveNotEnabled,        // 6
    eTrimwellStatusNotLoadedNotActive,         // 7
    eTrimwellStatusExpired,                    // 8
    eTrimwellStatusNotLoaded,                  // 9
    eTrimwellStatusExpiredNotEnabled,          // 10
    eTrimwellStatusNotLoaded,                  // 11
    eTrimwellStatusExpiredNotActive,           // 12
    eTrimwellStatusNotLoadedNotActive,         // 13
    eTrimwellStatusExpiredNotEnabledNotActive, // 14
    eTrimwellStatusNotLoadedNotActive,         // 15
};

namespace
{
LazySingleton<Trimwell> s_Instance;

// Octal: the owner may write the file, everyone else may only read it.
constexpr mode_t FILE_MODE = 0644;

const char* const VERSION = "VERSION";
const char* const EXPIRATION_DATE = "EXPIRATION_DATE";
const char* const CREATION_DATE = "CREATION_DATE";
const char* const ENABLED = "ENABLED";
const char* const LOADED = "LOADED";
const char* const ACTIVE = "ACTIVE";
const char* const GLOSS = "GLOSS";
const char* const TIMEOUT = "TIMEOUT";

// The band grid the signature names: interval, last and first wavelength.
constexpr int BAND_INTERVAL_NM = 10;
// With the 10 nm interval, 400 to 700 gives (700 - 400) / 10 + 1 = 31 bands, the length each
// vector must have.
constexpr int LAST_BAND_NM = 700;
constexpr int FIRST_BAND_NM = 400;
constexpr int SERIAL_CHARS = 19;
// A curve's bands up to this value carry no signal to correct.
constexpr double DARK_LIMIT = 0.001;
// The power law pivots on this reflectance, in percent.
constexpr double PIVOT = 88.0;

constexpr int64_t MS_PER_DAY = 86400000;
// Expiry further ahead than this runs the timer at its longest interval.
constexpr int64_t LONG_WAIT_DAYS = 24;
// QTimer takes its interval as an int of milliseconds, so the longest wait is 2147483647 ms, a
// little over 24.8 days. The limit of 24 whole days above stays below that even with the expiry
// margin added.
constexpr int LONGEST_INTERVAL_MS = std::numeric_limits<int>::max();
// Past the expiry before the timer looks again.
constexpr int64_t EXPIRY_MARGIN_MS = 10000;

// A profile never created has long expired.
QDateTime DefaultDate()
{
    // Lies before 1970, so the signature helpers clamp it to 0 and IsValid reports the profile as
    // expired.
    return QDateTime(QDate(1900, 1, 1), QTime(1, 1, 1));
}

QString VectorKey(const char* prefix, int32_t geometry)
{
    // The geometry's name completes the key, so loading and saving must both build it here to find
    // the same entry.
    return QLatin1String(prefix) + GetStringFromList(geometry, GeometryStrings, NUM_GEOMETRYSTRINGS);
}

// The five vectors in the file's order: the key's prefix and the default value.
struct VectorKind
{
    const char* prefix;
    double fill;
};
// The row number is the kind that VectorsOf takes, so both lists must keep the same order. The
// fill values leave a curve unchanged: factor 1, offset 0, exponent 1, no shift and no bandwidth
// share.
const VectorKind VECTOR_KINDS[Trimwell::NUM_VECTOR_KINDS] = {
    {"WHITE_CORRECTIONS_", 1.0},      {"DARK_CORRECTIONS_", 0.0},      {"LINEAR_CORRECTIONS_", 1.0},
    {"WAVELENGTH_CORRECTIONS_", 0.0}, {"BANDWIDTH_CORRECTIONS_", 0.0},
};

// Filled once through s_CrcBuilt on the first CrcOneByte call and shared by all later ones.
uint32_t s_CrcTable[256];
std::once_flag s_CrcBuilt;

// The time of the vitals of the last results handed out; none before the
// measurement exists.
QDateTime LastVitalsTime()
{
    // Asks for the existing object only, so making a signature never creates the measurement. The
    // invalid date returned without one is signed as eight zeros.
    Measure* measure = Measure::Existing();
    return measure != nullptr ? measure->GetResults().m_MeasVitals.m_DateTime : QDateTime();
}

// Up to 19 characters of the instrument serial; an instrument without one
// signs as serial 0, the number an unset serial reads as.
QString SerialPart()
{
    QString serial;
    // A serial that cannot be read must not stop the signature: the thrown status is dropped and
    // the empty string falls through to "0".
    try
    {
        serial = SerialNums::Instance()->GetInstrumentSerialNumString().left(SERIAL_CHARS);
    }
    catch (STATUS_T)
    {
    }
    return serial.isEmpty() ? QStringLiteral("0") : serial;
}
} // namespace

Trimwell* Trimwell::Instance()
{
    return s_Instance.Get([] { return new Trimwell(); });
}

Trimwell* Trimwell::Existing()
{
    return s_Instance.Existing();
}

QString Trimwell::FilePath()
{
    return FileManager::SettingsFilePath(fvFACTORY, FILE_NAME);
}

// These values only stand until Load, which replaces them with the defaults and then the file's
// contents before the constructor returns.
Trimwell::Trimwell()
    : m_Enabled(false), m_Active(false), m_Loaded(false), m_TimeoutDays(0), m_Gloss(1.0), m_Timer(nullptr)
{
    Load();
    Debug(QStringLiteral("Trim Well Init Complete"), DEBUG_INT);
}

// Also clears the signature, which the file does not hold, so after a load it stays empty until
// CreateSignature or SetSignature runs.
void Trimwell::SetAllToDefaults()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Enabled = false;
    m_Active = false;
    m_Loaded = false;
    m_TimeoutDays = 32;
    m_Version = QStringLiteral("0.0");
    m_Signature.clear();
    m_ExpirationDate = DefaultDate();
    m_CreationDate = DefaultDate();
    // Every vector gets its full 31 entries here, so the correction can index them even when the
    // file supplies none.
    for (int32_t kind = 0; kind < NUM_VECTOR_KINDS; ++kind)
        for (int32_t g = 0; g < NUM_GEOMETRY; ++g)
            VectorsOf(kind)[g] = DoubleVector(NUM_BANDS, VECTOR_KINDS[kind].fill);
    m_Gloss = 1.0;
}

// Reads into the live fields under the lock, so another thread sees either the old profile or the
// complete new one. A rejected value costs only its own field, with a warning, and the rest of the
// file still counts.
void Trimwell::Load()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        SetAllToDefaults();
        IniFile ini(FilePath());
        IniSettings& file = ini.Settings();
        GetSetting_string(file, VERSION, &m_Version);
        for (auto date : {std::make_pair(EXPIRATION_DATE, &m_ExpirationDate),
                          std::make_pair(CREATION_DATE, &m_CreationDate)})
        {
            // Read into a local first, so an invalid date never overwrites the default that
            // IsValid and the timer rely on.
            QDateTime read;
            if (!GetSetting_QDateTime(file, date.first, &read))
                continue;
            if (read.isValid())
                *date.second = read;
            else
                Debug(QStringLiteral("%1 in %2 is no date; default kept")
                          .arg(QLatin1String(date.first), QLatin1String(FILE_NAME)),
                      WARN_INT);
        }
        GetSetting_bool(file, ENABLED, &m_Enabled);
        GetSetting_bool(file, LOADED, &m_Loaded);
        GetSetting_bool(file, ACTIVE, &m_Active);
        // The local keeps NaN or infinity out of m_Gloss, matching the check in SetGloss.
        double gloss = m_Gloss;
        GetSetting_double(file, GLOSS, &gloss);
        if (std::isfinite(gloss))
            m_Gloss = gloss;
        else
            Debug(QStringLiteral("GLOSS in %1 is not finite; default kept").arg(QLatin1String(FILE_NAME)),
                  WARN_INT);
        GetSetting_uint32_t(file, TIMEOUT, &m_TimeoutDays);
        for (int32_t kind = 0; kind < NUM_VECTOR_KINDS; ++kind)
        {
            for (int32_t g = 0; g < NUM_GEOMETRY; ++g)
            {
                const QString key = VectorKey(VECTOR_KINDS[kind].prefix, g);
                DoubleVector read;
                // A missing key is normal and keeps the default silently; only a present but
                // unusable one is worth a warning.
                if (!file.contains(key))
                    continue;
                // The correction reads every band: anything but 31 numbers keeps the default.
                if (GetSetting_doubleVector(file, key, &read) && IsProfileVector(read))
                    VectorsOf(kind)[g] = read;
                else
                    Debug(QStringLiteral("%1 in %2 is not %3 numbers; default kept")
                              .arg(key, QLatin1String(FILE_NAME))
                              .arg(NUM_BANDS),
                          WARN_INT);
            }
        }
    }
    // Created on the first load only, so a reload reuses the timer and does not connect OnTimeout
    // twice. As a child of this object it has to be created on the object's thread, which the
    // constructor's call ensures.
    if (m_Timer == nullptr)
    {
        m_Timer = new QTimer(this);
        m_Timer->setSingleShot(false);
        connect(m_Timer, &QTimer::timeout, this, &Trimwell::OnTimeout);
    }
    // Runs after the lock is released and after the dates are read, since the interval follows
    // from the loaded expiration date.
    UpdateTimer();
}

void Trimwell::Save()
{
    WriteFile(false);
}

// With enabledOnly set, just ENABLED is written, so changes to other fields that were not yet
// saved do not reach the disk with it. Throws STATUS_FILE_WRITE_FAIL after logging when the save
// fails.
void Trimwell::WriteFile(bool enabledOnly)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    QDir().mkpath(FileNames::VolumeDir(fvFACTORY));
    // Carries the error text out of the inner block, so the file object is gone before the failure
    // is logged and thrown.
    QString failure;
    {
        IniFile ini(FilePath(), FILE_MODE);
        IniSettings& file = ini.Settings();
        SetSetting_bool(file, ENABLED, m_Enabled);
        if (!enabledOnly)
        {
            SetSetting_string(file, VERSION, m_Version);
            SetSetting_QDateTime(file, EXPIRATION_DATE, m_ExpirationDate);
            SetSetting_QDateTime(file, CREATION_DATE, m_CreationDate);
            SetSetting_bool(file, LOADED, m_Loaded);
            SetSetting_bool(file, ACTIVE, m_Active);
            SetSetting_double(file, GLOSS, m_Gloss);
            SetSetting_uint32_t(file, TIMEOUT, m_TimeoutDays);
            for (int32_t kind = 0; kind < NUM_VECTOR_KINDS; ++kind)
                for (int32_t g = 0; g < NUM_GEOMETRY; ++g)
                    SetSetting_doubleVector(file, VectorKey(VECTOR_KINDS[kind].prefix, g),
                                            VectorsOf(kind)[g]);
        }
        // Whole or not at all, and on the disk once saved.
        if (!ini.Save())
            failure = ini.ErrorString();
    }
    if (!failure.isEmpty())
    {
        Error(QStringLiteral("Correction profile could not be saved: %1").arg(failure),
              STATUS_FILE_WRITE_FAIL, this);
        throw STATUS_FILE_WRITE_FAIL;
    }
}

QString Trimwell::GetVersion() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_Version;
}

QString Trimwell::GetSignature() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_Signature;
}

QDateTime Trimwell::GetExpirationDate() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_ExpirationDate;
}

QDateTime Trimwell::GetCreationDate() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_CreationDate;
}

QString Trimwell::GetExpirationDateString(const QString& format) const
{
    return GetExpirationDate().toString(format);
}

QString Trimwell::GetCreationDateString(const QString& format) const
{
    return GetCreationDate().toString(format);
}

bool Trimwell::GetLoaded() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_Loaded;
}

bool Trimwell::GetEnabled() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_Enabled;
}

bool Trimwell::GetActive() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_Active;
}

double Trimwell::GetGloss() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_Gloss;
}

uint32_t Trimwell::GetTimeout() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_TimeoutDays;
}

// Guards the raw array indexing by geometry; the negative test matters because an enum value can
// arrive from a cast integer.
void Trimwell::CheckGeometry(eGeometry geometry)
{
    if (geometry < 0 || geometry >= NUM_GEOMETRY)
        throw STATUS_BOOM_BAD_INDEX;
}

// The shared gate for vectors from the file and from the setters. Exactly 31 finite numbers pass,
// so the correction needs no length check of its own for them.
bool Trimwell::IsProfileVector(const DoubleVector& values)
{
    return values.size() == NUM_BANDS &&
           std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

DoubleVector Trimwell::GetWhiteCorrection(eGeometry geometry) const
{
    return GetCorrection(eCorrectionWhite, geometry);
}

DoubleVector Trimwell::GetDarkCorrection(eGeometry geometry) const
{
    return GetCorrection(eCorrectionDark, geometry);
}

DoubleVector Trimwell::GetLinearCorrection(eGeometry geometry) const
{
    return GetCorrection(eCorrectionLinear, geometry);
}

DoubleVector Trimwell::GetWavelengthCorrection(eGeometry geometry) const
{
    return GetCorrection(eCorrectionWavelength, geometry);
}

DoubleVector Trimwell::GetBandwidthCorrection(eGeometry geometry) const
{
    return GetCorrection(eCorrectionBandwidth, geometry);
}

// Like the other plain setters, this changes memory only; the value reaches the file with the next
// Save.
void Trimwell::SetVersion(const QString& version)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Version = version;
}

void Trimwell::SetSignature(const QString& signature)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Signature = signature;
}

void Trimwell::ClearSignature()
{
    SetSignature(QString());
}

void Trimwell::SetLoaded(bool loaded)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Loaded = loaded;
}

void Trimwell::SetActive(bool active)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Active = active;
}

// Any finite value is kept as given, even outside 0 to 1. The stored value goes to the file and
// the signature; ApplyProfileCorrection uses its own gloss argument instead.
void Trimwell::SetGloss(double gloss)
{
    if (!std::isfinite(gloss))
        throw STATUS_BAD_CMD_ARG;
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Gloss = gloss;
}

// Does not move the expiration date: that happens when CalculateAndSetExpirationDate is called
// afterwards.
void Trimwell::SetTimeout(uint32_t days)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_TimeoutDays = days;
}

// Turns a kind into the array of per-geometry vectors. The pointer leads into guarded fields, so
// callers hold m_Mutex while they use it.
DoubleVector* Trimwell::VectorsOf(int32_t kind)
{
    DoubleVector* const vectors[NUM_VECTOR_KINDS] = {m_WhiteCorrection, m_DarkCorrection, m_LinearCorrection,
                                                     m_WavelengthCorrection, m_BandwidthCorrection};
    if (kind < 0 || kind >= NUM_VECTOR_KINDS)
        throw STATUS_BOOM_BAD_INDEX;
    return vectors[kind];
}

const DoubleVector* Trimwell::VectorsOf(int32_t kind) const
{
    // Casting const away is harmless here because the other overload only picks an address, and
    // the result is const again.
    return const_cast<Trimwell*>(this)->VectorsOf(kind);
}

// Returns a copy made under the lock, so the caller's vector does not change with a later set or
// load.
DoubleVector Trimwell::GetCorrection(eCorrection kind, eGeometry geometry) const
{
    CheckGeometry(geometry);
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return VectorsOf(kind)[geometry];
}

// Both checks come before the lock and the assignment, so a refused call leaves the old vector in
// place.
void Trimwell::SetCorrection(eCorrection kind, eGeometry geometry, const DoubleVector& values)
{
    CheckGeometry(geometry);
    if (!IsProfileVector(values))
        throw STATUS_BAD_CMD_ARG;
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    VectorsOf(kind)[geometry] = values;
}

void Trimwell::SetWhiteCorrection(eGeometry geometry, const DoubleVector& values)
{
    SetCorrection(eCorrectionWhite, geometry, values);
}

void Trimwell::SetDarkCorrection(eGeometry geometry, const DoubleVector& values)
{
    SetCorrection(eCorrectionDark, geometry, values);
}

void Trimwell::SetLinearCorrection(eGeometry geometry, const DoubleVector& values)
{
    SetCorrection(eCorrectionLinear, geometry, values);
}

void Trimwell::SetWavelengthCorrection(eGeometry geometry, const DoubleVector& values)
{
    SetCorrection(eCorrectionWavelength, geometry, values);
}

void Trimwell::SetBandwidthCorrection(eGeometry geometry, const DoubleVector& values)
{
    SetCorrection(eCorrectionBandwidth, geometry, values);
}

// The field must be one of this object's own dates, as m_Mutex is what guards it. An invalid date
// throws STATUS_BAD_CMD_ARG and changes nothing.
void Trimwell::SetDate(QDateTime* field, const QDateTime& date)
{
    if (!date.isValid())
        throw STATUS_BAD_CMD_ARG;
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    *field = date;
}

void Trimwell::SetCreationDate(const QDateTime& date)
{
    SetDate(&m_CreationDate, date);
}

void Trimwell::SetCreationDate(const QString& text, const QString& pattern)
{
    // Text that does not match the pattern parses to an invalid date, which SetDate then refuses.
    SetCreationDate(QDateTime::fromString(text, pattern));
}

void Trimwell::SetExpirationDate(const QDateTime& date)
{
    SetDate(&m_ExpirationDate, date);
    // The running interval was computed from the previous date, so it has to be worked out again.
    UpdateTimer();
}

void Trimwell::SetExpirationDate(const QString& text, const QString& pattern)
{
    SetExpirationDate(QDateTime::fromString(text, pattern));
}

void Trimwell::CalculateAndSetExpirationDate()
{
    QDateTime expiry;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        // With the default timeout of 32 days, a creation date of 1 January expires on 2 February
        // at the same time of day.
        expiry = m_CreationDate.addDays(m_TimeoutDays);
    }
    SetExpirationDate(expiry);
}

// Unlike the other setters this one writes to disk at once, and it throws when the write fails.
// The lock is held throughout, so the value written is the one just set.
void Trimwell::SetEnabled(bool enabled)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Enabled = enabled;
    WriteFile(true);
}

bool Trimwell::IsValid() const
{
    const QDateTime now = SystemClock::Now();
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // The comparison is strict: at the very instant of expiration the profile already counts as
    // expired.
    return now < m_ExpirationDate;
}

uint8_t Trimwell::GetStatus() const
{
    // Held over all four tests, IsValid included, so the flags describe one moment and not a mix
    // of two.
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    uint8_t flags = TRIM_WELL_VALID;
    if (!m_Loaded)
        flags |= TRIM_WELL_NOT_LOADED;
    if (!m_Enabled)
        flags |= TRIM_WELL_DISABLED;
    if (!m_Active)
        flags |= TRIM_WELL_INACTIVE;
    if (!IsValid())
        flags |= TRIM_WELL_EXPIRED;
    return flags;
}

eTrimwellStatus Trimwell::TranslateStatus(uint8_t flags)
{
    // The table covers the 16 combinations of four flags; a larger value gets the undefined status
    // instead of an index past the end.
    return flags < 16 ? SignatureStatus[flags] : eTrimwellStatusNotDefined;
}

// A tick changes no flag, because expiry is computed whenever it is asked for; it only works out
// the next interval.
void Trimwell::OnTimeout()
{
    UpdateTimer();
}

void Trimwell::UpdateTimer()
{
    // A timer starts only on its own thread; the commands come from another.
    if (QThread::currentThread() == thread())
        UpdateTimerHere();
    else
        QMetaObject::invokeMethod(
            this, [this] { UpdateTimerHere(); }, Qt::QueuedConnection);
}

void Trimwell::UpdateTimerHere()
{
    // An expired profile leaves the timer as it is. The null test covers a call before Load has
    // created it.
    if (m_Timer == nullptr || !IsValid())
        return;
    // An expiry 30 days ahead takes the longest interval, and the tick after about 24.8 days finds
    // some 5 days left and sets the exact wait. One hour ahead gives 3600000 + 10000 = 3610000 ms.
    const int64_t aheadMs = SystemClock::Now().msecsTo(GetExpirationDate());
    if (aheadMs / MS_PER_DAY >= LONG_WAIT_DAYS)
        m_Timer->start(LONGEST_INTERVAL_MS);
    else
        m_Timer->start(static_cast<int>(aheadMs + EXPIRY_MARGIN_MS));
}

// Fills the table for a CRC that takes the highest bit first: each entry is the register after
// eight shifts of that byte. Entry 1 reaches the top bit after seven shifts, so the eighth leaves
// exactly the polynomial.
void Trimwell::CrcInit(uint32_t polynomial)
{
    for (uint32_t byte = 0; byte < 256; ++byte)
    {
        uint32_t reg = byte << 24;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 0x80000000u) ? (reg << 1) ^ polynomial : reg << 1;
        s_CrcTable[byte] = reg;
    }
}

uint32_t Trimwell::CrcOneByte(uint32_t crc, uint8_t byte)
{
    std::call_once(s_CrcBuilt, [] { CrcInit(0x04C11DB7u); });
    // The register's top byte and the new byte together choose the entry, and the other three
    // bytes move up.
    return s_CrcTable[((crc >> 24) ^ byte) & 0xFFu] ^ (crc << 8);
}

uint32_t Trimwell::CalculateCRC(const uint8_t* data, uint8_t length)
{
    // Starts from 0 and has no final inversion, so the result differs from the common zip CRC-32
    // and empty data gives 0.
    uint32_t crc = 0;
    for (uint8_t i = 0; i < length; ++i)
        crc = CrcOneByte(crc, data[i]);
    return crc;
}

uint32_t Trimwell::SignatureSeconds(const QDateTime& date)
{
    if (!date.isValid())
        return 0;
    const qint64 seconds = date.toSecsSinceEpoch();
    // Clamped before the cast, so a date before 1970 signs as 0 and one too late for 32 bits as
    // the maximum, where a bare cast would wrap.
    return static_cast<uint32_t>(std::clamp<qint64>(seconds, 0, std::numeric_limits<uint32_t>::max()));
}

uint16_t Trimwell::SignatureDays(const QDateTime& date)
{
    if (!date.isValid())
        return 0;
    // Whole UTC days since 1970, the time of day dropped, so the 16-bit field changes only at UTC
    // midnight.
    const qint64 days = date.toSecsSinceEpoch() / 86400;
    return static_cast<uint16_t>(std::clamp<qint64>(days, 0, std::numeric_limits<uint16_t>::max()));
}

QString Trimwell::CreateSignature()
{
    // The serial and the vitals come from other objects and are fetched before the lock, so this
    // mutex is not held during those calls.
    const QString serial = SerialPart();
    const QDateTime vitals = LastVitalsTime();
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const uint8_t flags = GetStatus();
    QString signature = QStringLiteral("V4");
    signature += QStringLiteral("S") + QString::number(TranslateStatus(flags), 16);
    // The length is written as one less than the count in two hex digits: 19 characters give N12,
    // the fallback "0" gives N00.
    signature += QString::asprintf("N%02x", static_cast<unsigned>(serial.size() - 1)) + serial;
    signature += QString::asprintf("A%08x", SignatureSeconds(vitals));
    // The profile's own fields only when it is in use (expired or not).
    if ((flags & ~TRIM_WELL_EXPIRED) == 0)
    {
        // Gloss goes out in thousandths: 1.0 becomes 1000, written H03e8. The clamp keeps the
        // field at four digits, so negative values sign as 0 and those above 65.535 as ffff.
        const long gloss = std::lround(m_Gloss * 1000.0);
        signature += QString::asprintf("C%08x", SignatureSeconds(m_CreationDate));
        signature += QString::asprintf("E%04x", static_cast<unsigned>(SignatureDays(m_ExpirationDate)));
        signature += QString::asprintf("H%04x", static_cast<unsigned>(std::clamp<long>(gloss, 0, 0xFFFF)));
    }
    // With the constants above this is always W0a2bc190.
    signature += QString::asprintf("W%02x%03x%03x", BAND_INTERVAL_NM, LAST_BAND_NM, FIRST_BAND_NM);
    // The check byte covers the text before the "X".
    const QByteArray bytes = signature.toUtf8();
    const uint32_t crc = CalculateCRC(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                      static_cast<uint8_t>(std::min(bytes.size(), 255)));
    signature += QString::asprintf("X%02x", static_cast<unsigned>(crc & 0xFFu));
    m_Signature = signature;
    return signature;
}

// Works on copies throughout and writes the output last, so out may point to the input curve and
// stays untouched when a check throws.
void Trimwell::ApplyProfileCorrection(const DoubleVector& curve, eGeometry geometry, double gloss,
                                      DoubleVector* out) const
{
    CheckGeometry(geometry);
    if (out == nullptr || curve.size() != NUM_BANDS)
        throw STATUS_BOOM_BAD_INDEX;
    // Copied under one lock, so all five belong to the same profile state and the arithmetic runs
    // without blocking other threads.
    DoubleVector W, D, L, S, B;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        W = VectorsOf(eCorrectionWhite)[geometry];
        D = VectorsOf(eCorrectionDark)[geometry];
        L = VectorsOf(eCorrectionLinear)[geometry];
        S = VectorsOf(eCorrectionWavelength)[geometry];
        B = VectorsOf(eCorrectionBandwidth)[geometry];
    }
    constexpr int last = NUM_BANDS - 1;
    int k = 0;
    // Written as a negated comparison so that NaN bands are skipped as well. The skipped bands
    // keep their input values in the result.
    while (k < NUM_BANDS && !(curve[k] > DARK_LIMIT))
        ++k;
    DoubleVector result = curve;
    // From the first band with signal; the shift and bandwidth steps need a
    // neighbour above it, so a curve whose only such band is the last stays as it is.
    if (k < last)
    {
        // NaN counts as no gloss.
        const double g = gloss > 1.0 ? 1.0 : (gloss > 0.0 ? gloss : 0.0);
        double gained[NUM_BANDS];
        double shifted[NUM_BANDS];
        for (int i = k; i <= last; ++i)
        {
            // Gain and gloss-weighted offset come first, then the power law. A band at 88 keeps
            // its value under any exponent; 22 with exponent 0.5 becomes 88 * sqrt(0.25) = 44.
            // Zero and negative values bypass the power, which could give NaN or infinity for
            // them.
            double t = curve[i] * W[i] + g * D[i];
            if (t > 0.0)
                t = PIVOT * std::pow(t / PIVOT, L[i]);
            gained[i] = t;
        }
        for (int i = k; i <= last; ++i)
        {
            // A positive shift blends towards the next band, a negative one towards the previous:
            // 50 with a neighbour of 60 and shift 0.1 gives 51. The first and last bands use their
            // one neighbour for both signs, extending the line past the end where needed.
            if (i < last && (S[i] >= 0.0 || i == k))
                shifted[i] = (1.0 - S[i]) * gained[i] + S[i] * gained[i + 1];
            else
                shifted[i] = (1.0 + S[i]) * gained[i] - S[i] * gained[i - 1];
        }
        for (int i = k; i <= last; ++i)
        {
            const double c = shifted[i];
            // The missing neighbour at either end is extended in a straight line, so the two
            // neighbours average to the band itself and the end bands pass unchanged. Inside, 40,
            // 50, 70 with a share of 0.1 gives 4 + 40 + 7 = 51.
            const double p = i == k ? 2.0 * shifted[k] - shifted[k + 1] : shifted[i - 1];
            const double n = i == last ? 2.0 * shifted[last] - shifted[last - 1] : shifted[i + 1];
            result[i] = B[i] * p + (1.0 - 2.0 * B[i]) * c + B[i] * n;
        }
    }
    *out = result;
}

// Tries the vectors of eGeometryType on flat curves at four levels, each without and with full
// gloss. Every level lies above the dark limit, so all 31 bands go through the arithmetic, and one
// NaN or infinite result is enough for false.
bool Trimwell::CorrectsOrdinaryCurves() const
{
    for (const double level : {0.01, 1.0, 10.0, 100.0})
        for (const double gloss : {0.0, 1.0})
        {
            DoubleVector corrected;
            ApplyProfileCorrection(DoubleVector(NUM_BANDS, level), eGeometryType, gloss, &corrected);
            for (const double value : corrected)
                if (!std::isfinite(value))
                    return false;
        }
    return true;
}
