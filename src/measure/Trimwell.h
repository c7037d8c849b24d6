#pragma once

// The instrument's correction profile: five per-band correction vectors, a
// gloss weight, a version, creation and expiry dates and three state flags,
// kept in "trimwell.ini" of the factory volume. It corrects measured
// reflectance while loaded, enabled and active, and builds the signature that
// goes with every set of results.

#include "base/Instrument.h"
#include "base/XObjectWithSettings.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <mutex>

class QTimer;

enum eGeometry : int32_t
{
    eGeometryType = 0,
    NUM_GEOMETRY = 1,
};

// Status flags; GetStatus() returns their OR.
constexpr uint8_t TRIM_WELL_VALID = 0;
constexpr uint8_t TRIM_WELL_NOT_LOADED = 1;
constexpr uint8_t TRIM_WELL_DISABLED = 2;
constexpr uint8_t TRIM_WELL_INACTIVE = 4;
constexpr uint8_t TRIM_WELL_EXPIRED = 8;

enum eTrimwellStatus : int32_t
{
    eTrimwellStatusNotLoaded = 0,
    eTrimwellStatusActive = 1,
    eTrimwellStatusExpired = 2,
    eTrimwellStatusExpiredNotEnabled = 3,
    eTrimwellStatusExpiredNotEnabledNotActive = 4,
    eTrimwellStatusExpiredNotActive = 5,
    eTrimwellStatusNotLoadedNotActive = 6,
    eTrimwellStatusNotActiveNotEnabled = 7,
    eTrimwellStatusNotActive = 8,
    eTrimwellStatusNotEnabled = 9,
    eTrimwellStatusNotDefined = 10,
};

// The status word of each combination of the four flags.
extern const eTrimwellStatus SignatureStatus[16];

// The five correction vectors, in the file's order.
enum eCorrection : int32_t
{
    eCorrectionWhite = 0,      // multiplier per band
    eCorrectionDark = 1,       // additive term, scaled by the gloss weight
    eCorrectionLinear = 2,     // exponent of the power law
    eCorrectionWavelength = 3, // shift, in fractions of a band
    eCorrectionBandwidth = 4,  // sharpening (below 0) or smoothing
};

class Trimwell : public XObjectWithSettings
{
    Q_OBJECT

public:
    static const char* const FILE_NAME; // "trimwell.ini"
    // Values per correction vector: 400 to 700 nm in 10 nm steps.
    static constexpr int32_t NUM_BANDS = 31;
    static constexpr int32_t NUM_VECTOR_KINDS = 5;

    static Trimwell* Instance();
    static Trimwell* Existing();
    static QString FilePath();

    void SetAllToDefaults() override;
    // Throws STATUS_FILE_WRITE_FAIL when the file could not be written.
    void Save() override;
    // A vector that is not 31 finite numbers, or a gloss weight that is not
    // finite, keeps its default (logged).
    void Load() override;

    QString GetVersion() const;
    QString GetSignature() const;
    QDateTime GetExpirationDate() const;
    QDateTime GetCreationDate() const;
    QString GetExpirationDateString(const QString& format) const;
    QString GetCreationDateString(const QString& format) const;
    bool GetLoaded() const;
    bool GetEnabled() const;
    bool GetActive() const;
    double GetGloss() const;
    uint32_t GetTimeout() const;
    // Copies; a geometry other than eGeometryType throws STATUS_BOOM_BAD_INDEX.
    DoubleVector GetWhiteCorrection(eGeometry geometry) const;
    DoubleVector GetDarkCorrection(eGeometry geometry) const;
    DoubleVector GetLinearCorrection(eGeometry geometry) const;
    DoubleVector GetWavelengthCorrection(eGeometry geometry) const;
    DoubleVector GetBandwidthCorrection(eGeometry geometry) const;
    DoubleVector GetCorrection(eCorrection kind, eGeometry geometry) const;

    // In memory only.
    void SetVersion(const QString& version);
    void SetSignature(const QString& signature);
    void ClearSignature();
    void SetLoaded(bool loaded);
    void SetActive(bool active);
    // A value that is not finite throws STATUS_BAD_CMD_ARG.
    void SetGloss(double gloss);
    void SetTimeout(uint32_t days);
    // Anything but 31 finite numbers throws STATUS_BAD_CMD_ARG and changes nothing.
    void SetWhiteCorrection(eGeometry geometry, const DoubleVector& values);
    void SetDarkCorrection(eGeometry geometry, const DoubleVector& values);
    void SetLinearCorrection(eGeometry geometry, const DoubleVector& values);
    void SetWavelengthCorrection(eGeometry geometry, const DoubleVector& values);
    void SetBandwidthCorrection(eGeometry geometry, const DoubleVector& values);
    void SetCorrection(eCorrection kind, eGeometry geometry, const DoubleVector& values);

    // An invalid date-time throws STATUS_BAD_CMD_ARG and keeps the old one.
    void SetCreationDate(const QDateTime& date);
    void SetCreationDate(const QString& text, const QString& pattern);
    void SetExpirationDate(const QDateTime& date);
    void SetExpirationDate(const QString& text, const QString& pattern);
    // Creation plus the timeout.
    void CalculateAndSetExpirationDate();

    // The flag, and at once the "ENABLED" key of the file.
    void SetEnabled(bool enabled);

    // True while the instrument's clock is before the expiry.
    bool IsValid() const;
    uint8_t GetStatus() const;
    static eTrimwellStatus TranslateStatus(uint8_t flags);

    // Builds, keeps and returns the signature of the profile's state.
    QString CreateSignature();

    // The curve (31 values, percent) corrected by the geometry's vectors with
    // the gloss weight clamped to 0 to 1. Always 31 values: bands up to the
    // first above 0.001 keep their input, and a curve with none above it, or
    // only the last, comes back as it went in. A curve of another length, or
    // another geometry, throws STATUS_BOOM_BAD_INDEX and leaves `out` alone.
    void ApplyProfileCorrection(const DoubleVector& curve, eGeometry geometry, double gloss,
                                DoubleVector* out) const;
    // Whether the profile corrects flat curves of ordinary reflectances (a
    // near-black to the white, at no gloss and at full gloss) into finite
    // curves; a profile that does not cannot correct a measurement either.
    bool CorrectsOrdinaryCurves() const;

    // CRC-32, polynomial 0x04C11DB7, most significant bit first, from 0, no final XOR.
    static void CrcInit(uint32_t polynomial);
    static uint32_t CrcOneByte(uint32_t crc, uint8_t byte);
    static uint32_t CalculateCRC(const uint8_t* data, uint8_t length);

    // The signature's fields of a date: seconds and days since 1970 (UTC), 0 for
    // an invalid date or one before 1970, the largest field value for one past it.
    static uint32_t SignatureSeconds(const QDateTime& date);
    static uint16_t SignatureDays(const QDateTime& date);

public slots:
    void OnTimeout();

private:
    Trimwell();

    // Re-arms the expiry timer, on the object's own thread.
    void UpdateTimer();
    void UpdateTimerHere();
    // The geometries' vectors of one kind; STATUS_BOOM_BAD_INDEX for another kind.
    DoubleVector* VectorsOf(int32_t kind);
    const DoubleVector* VectorsOf(int32_t kind) const;
    void SetDate(QDateTime* field, const QDateTime& date);
    static void CheckGeometry(eGeometry geometry);
    static bool IsProfileVector(const DoubleVector& values);
    void WriteFile(bool enabledOnly);

    // One lock for every field and the file.
    mutable std::recursive_mutex m_Mutex;

    bool m_Enabled;
    bool m_Active;
    bool m_Loaded;
    uint32_t m_TimeoutDays;
    QString m_Version;
    QString m_Signature;
    QDateTime m_ExpirationDate;
    QDateTime m_CreationDate;
    DoubleVector m_WhiteCorrection[NUM_GEOMETRY];
    DoubleVector m_DarkCorrection[NUM_GEOMETRY];
    DoubleVector m_LinearCorrection[NUM_GEOMETRY];
    DoubleVector m_WavelengthCorrection[NUM_GEOMETRY];
    DoubleVector m_BandwidthCorrection[NUM_GEOMETRY];
    double m_Gloss;
    QTimer* m_Timer;
};
