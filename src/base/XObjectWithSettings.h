#pragma once

// Base of the settings managers: typed accessors over one INI file (no
// groups). Readers return false and leave the target alone when the key is
// missing or its text does not convert to the target type.

#include "Instrument.h"
#include "XObject.h"

#include <QDateTime>
#include <QSettings>
#include <QString>
#include <QVariant>

class XObjectWithSettings : public XObject
{
    Q_OBJECT

public:
    explicit XObjectWithSettings(QObject* parent = nullptr);

    virtual void SetAllToDefaults() = 0;
    virtual void Save() = 0;
    virtual void Load() = 0;

    // The stored text forms.
    static const char* const DATE_TIME_FORMAT; // "MMddyyyyhhmmss"
    static QString DoubleToString(double value);
    static QString DoubleVectorToString(const DoubleVector& values);
    // Numbers separated by blanks (repeated blanks allowed); false at the first
    // part that is not a number.
    static bool StringToDoubleVector(const QString& text, DoubleVector* values);

    bool GetSetting_uint8_t(QSettings& file, const QString& setting, uint8_t* settingVal) const;
    bool GetSetting_int8_t(QSettings& file, const QString& setting, int8_t* settingVal) const;
    bool GetSetting_uint16_t(QSettings& file, const QString& setting, uint16_t* settingVal) const;
    bool GetSetting_int16_t(QSettings& file, const QString& setting, int16_t* settingVal) const;
    bool GetSetting_uint32_t(QSettings& file, const QString& setting, uint32_t* settingVal) const;
    bool GetSetting_int32_t(QSettings& file, const QString& setting, int32_t* settingVal) const;
    bool GetSetting_float(QSettings& file, const QString& setting, float* settingVal) const;
    bool GetSetting_double(QSettings& file, const QString& setting, double* settingVal) const;
    bool GetSetting_string(QSettings& file, const QString& setting, QString* settingVal) const;
    bool GetSetting_bool(QSettings& file, const QString& setting, bool* settingVal) const;
    bool GetSetting_QDateTime(QSettings& file, const QString& setting, QDateTime* settingVal) const;
    bool GetSetting_doubleVector(QSettings& file, const QString& setting, DoubleVector* settingVal) const;
    bool GetSetting(QSettings& file, const QString& setting, QVariant* settingVal) const;

    void SetSetting_uint8_t(QSettings& file, const QString& setting, uint8_t settingVal);
    void SetSetting_int8_t(QSettings& file, const QString& setting, int8_t settingVal);
    void SetSetting_uint16_t(QSettings& file, const QString& setting, uint16_t settingVal);
    void SetSetting_int16_t(QSettings& file, const QString& setting, int16_t settingVal);
    void SetSetting_uint32_t(QSettings& file, const QString& setting, uint32_t settingVal);
    void SetSetting_int32_t(QSettings& file, const QString& setting, int32_t settingVal);
    void SetSetting_float(QSettings& file, const QString& setting, float settingVal);
    void SetSetting_double(QSettings& file, const QString& setting, double settingVal);
    void SetSetting_string(QSettings& file, const QString& setting, const QString& settingVal);
    void SetSetting_bool(QSettings& file, const QString& setting, bool settingVal);
    void SetSetting_QDateTime(QSettings& file, const QString& setting, const QDateTime& settingVal);
    void SetSetting_doubleVector(QSettings& file, const QString& setting, const DoubleVector& settingVal);
    void SetSetting_QVariant(QSettings& file, const QString& setting, const QVariant& settingVal);

    // Two-file forms: readers take the factory file, then the user file over it,
    // and tell whether either held the key; writers write the factory file at
    // the factory and developer levels, else the user file.
    bool GetSetting_uint8_t(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                            uint8_t* settingVal) const;
    bool GetSetting_int8_t(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                           int8_t* settingVal) const;
    bool GetSetting_uint16_t(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                             uint16_t* settingVal) const;
    bool GetSetting_int16_t(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                            int16_t* settingVal) const;
    bool GetSetting_uint32_t(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                             uint32_t* settingVal) const;
    bool GetSetting_int32_t(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                            int32_t* settingVal) const;
    bool GetSetting_double(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                           double* settingVal) const;
    bool GetSetting_string(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                           QString* settingVal) const;
    bool GetSetting_bool(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                         bool* settingVal) const;
    bool GetSetting_QDateTime(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                              QDateTime* settingVal) const;
    bool GetSetting_doubleVector(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                                 DoubleVector* settingVal) const;
    bool GetSetting(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                    QVariant* settingVal) const;

    void SetSetting_uint8_t(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                            uint8_t settingVal);
    void SetSetting_int8_t(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                           int8_t settingVal);
    void SetSetting_uint16_t(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                             uint16_t settingVal);
    void SetSetting_int16_t(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                            int16_t settingVal);
    void SetSetting_uint32_t(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                             uint32_t settingVal);
    void SetSetting_int32_t(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                            int32_t settingVal);
    void SetSetting_float(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                          float settingVal);
    void SetSetting_double(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                           double settingVal);
    void SetSetting_string(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                           const QString& settingVal);
    void SetSetting_bool(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                         bool settingVal);
    void SetSetting_QDateTime(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                              const QDateTime& settingVal);
    void SetSetting_doubleVector(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                                 const DoubleVector& settingVal);
    void SetSetting_QVariant(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                             const QVariant& settingVal);

private:
    // Every accessor above forwards to one of these; each type's stored form is
    // kept beside them in the .cpp.
    template <typename T> bool ReadValue(QSettings& file, const QString& setting, T* settingVal) const;
    template <typename T> void WriteValue(QSettings& file, const QString& setting, const T& settingVal);
    template <typename T>
    bool ReadFactoryThenUser(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                             T* settingVal) const;
};
