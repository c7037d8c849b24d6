#pragma once

// What the instrument was given or learned at the factory, kept in
// "factorymanager.ini" of the factory volume: the certification and service
// dates, the first-use flag, the lamp intensities of every wheel position
// and whether the C-detection values were generated.

#include "core/Instrument.h"
#include "core/XObjectWithSettings.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <mutex>

class FactoryDataManager : public XObjectWithSettings
{
    Q_OBJECT

public:
    static const char* const FILE_NAME; // "factorymanager.ini"

    static FactoryDataManager* Instance();

    void SetAllToDefaults() override;
    // Throws STATUS_FILE_WRITE_FAIL when the file could not be written.
    void Save() override;
    void Load() override;

    // An invalid date is STATUS_BAD_CMD_ARG and changes nothing; otherwise saved at once.
    void SetFactoryCertDate(const QDateTime& date);
    void SetServiceDate(const QDateTime& date);
    void SetServiceCertDate(const QDateTime& date);
    // The text parsed with the format, then as above.
    void SetFactoryCertDate(const QString& text, const QString& format);
    void SetServiceDate(const QString& text, const QString& format);
    void SetServiceCertDate(const QString& text, const QString& format);
    QDateTime GetFactoryCertDate() const { return m_FactoryCertDate; }
    QDateTime GetServiceDate() const { return m_ServiceDate; }
    QDateTime GetServiceCertDate() const { return m_ServiceCertDate; }
    // Empty for a date never set.
    QString GetFactoryCertDateString(const QString& format) const;
    QString GetServiceDateString(const QString& format) const;
    QString GetServiceCertDateString(const QString& format) const;

    // Stored at once; a cleared flag makes the next start the instrument's first.
    void SetFirstUseFlag();
    void ClearFirstUseFlag();
    // True for the whole run that found the flag at 0.
    bool NewbornInstrument() const { return m_FirstUseInProcess; }

    // Percent; an index outside its range is STATUS_BAD_CMD_ARG.
    double GetLampIntensity(eFilterWheel filter, eIlluminator illuminator, eIlluminatorChannel channel) const;
    // 0 to 100 (NaN refused with STATUS_BAD_CMD_ARG), then saved.
    void SetLampIntensity(eFilterWheel filter, eIlluminator illuminator, eIlluminatorChannel channel,
                          double percent);

    bool m_CrudGenerated;

public slots:
    // The C-detection values come with the factory frames; nothing to recompute yet.
    void RecalculateAllCrudValues() {}

private:
    FactoryDataManager();

    static void CheckIndex(eFilterWheel filter, eIlluminator illuminator, eIlluminatorChannel channel);
    void SetDate(QDateTime* field, const QDateTime& date);
    static QString Path();
    static QString LampIntensityKey(int32_t filter, int32_t illuminator, int32_t channel);

    QDateTime m_FactoryCertDate;
    QDateTime m_ServiceDate;
    QDateTime m_ServiceCertDate;
    uint32_t m_FirstUseFlag;
    bool m_FirstUseInProcess;
    double m_LampIllumIntensity[NUM_FILTER_WHEEL_POSITIONS][NUM_ILLUMINATORS][NUM_ILLUMINATOR_CHANNELS];
};
