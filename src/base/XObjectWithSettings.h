/*
 * Declares the common interface through which a settings manager moves its values between memory
 * and INI files. A derived class implements the three pure virtual operations and passes its open
 * file or files, a key and a value to the accessor named after the type. Reads write into the
 * caller's variable and report success as a bool, so defaults have to be in place before a read.
 * The two-file accessors layer a user file over a factory file. No member data is declared here;
 * the state lies in the files and in the derived class.
 */
#pragma once

// Base of the settings managers: typed accessors over one INI file (no
// groups). Readers return false and leave the target alone when the key is
// missing or its text does not convert to the target type.

#include "Instrument.h"
#include "XObject.h"

#include "IniSettings.h"
#include <QDateTime>
#include <QString>
#include <QVariant>

// Abstract: a class that leaves one of the three pure virtual functions undefined cannot be
// instantiated. Q_OBJECT needs XObject to be a QObject and this header to be run through moc.
class XObjectWithSettings : public XObject
{
    Q_OBJECT

public:
    // Explicit, so that a bare QObject pointer is never turned into a settings object by an
    // implicit conversion.
    explicit XObjectWithSettings(QObject* parent = nullptr);

    // Gives the fields their values before a Load; a key missing from the file then keeps the
    // default set here.
    virtual void SetAllToDefaults() = 0;
    virtual void Save() = 0;
    // A failed read leaves its field as it was, so the outcome depends on what the fields held
    // before the call.
    virtual void Load() = 0;

    // The stored text forms.
    static const char* const DATE_TIME_FORMAT; // "MMddyyyyhhmmss"
    static QString DoubleToString(double value);
    // The blank is the separator that StringToDoubleVector splits at, so a change to either
    // function must be matched in the other.
    static QString DoubleVectorToString(const DoubleVector& values);
    // Numbers separated by blanks (repeated blanks allowed); false at the first
    // part that is not a number.
    static bool StringToDoubleVector(const QString& text, DoubleVector* values);

    // The type is part of the name, so the caller picks the conversion openly and the pointer must
    // match it exactly.
    bool GetSetting_uint8_t(IniSettings& file, const QString& setting, uint8_t* settingVal) const;
    bool GetSetting_int8_t(IniSettings& file, const QString& setting, int8_t* settingVal) const;
    bool GetSetting_uint16_t(IniSettings& file, const QString& setting, uint16_t* settingVal) const;
    bool GetSetting_int16_t(IniSettings& file, const QString& setting, int16_t* settingVal) const;
    bool GetSetting_uint32_t(IniSettings& file, const QString& setting, uint32_t* settingVal) const;
    bool GetSetting_int32_t(IniSettings& file, const QString& setting, int32_t* settingVal) const;
    bool GetSetting_float(IniSettings& file, const QString& setting, float* settingVal) const;
    bool GetSetting_double(IniSettings& file, const QString& setting, double* settingVal) const;
    bool GetSetting_string(IniSettings& file, const QString& setting, QString* settingVal) const;
    bool GetSetting_bool(IniSettings& file, const QString& setting, bool* settingVal) const;
    // In the form MMddyyyyhhmmss, 5 March 2024 14:07:09 reads 03052024140709. Milliseconds and the
    // time zone have no place in that text.
    bool GetSetting_QDateTime(IniSettings& file, const QString& setting, QDateTime* settingVal) const;
    // One bad part makes the conversion of the whole text fail, as StringToDoubleVector stops
    // there.
    bool GetSetting_doubleVector(IniSettings& file, const QString& setting, DoubleVector* settingVal) const;
    // Hands over a QVariant, so converting it to a concrete type and checking the result stay with
    // the caller.
    bool GetSetting(IniSettings& file, const QString& setting, QVariant* settingVal) const;

    // The argument is narrowed before the call, without an error: 300 arrives as 44.
    void SetSetting_uint8_t(IniSettings& file, const QString& setting, uint8_t settingVal);
    void SetSetting_int8_t(IniSettings& file, const QString& setting, int8_t settingVal);
    void SetSetting_uint16_t(IniSettings& file, const QString& setting, uint16_t settingVal);
    void SetSetting_int16_t(IniSettings& file, const QString& setting, int16_t settingVal);
    // A negative argument wraps in the same way: -1 arrives as 4294967295.
    void SetSetting_uint32_t(IniSettings& file, const QString& setting, uint32_t settingVal);
    void SetSetting_int32_t(IniSettings& file, const QString& setting, int32_t settingVal);
    void SetSetting_float(IniSettings& file, const QString& setting, float settingVal);
    void SetSetting_double(IniSettings& file, const QString& setting, double settingVal);
    void SetSetting_string(IniSettings& file, const QString& setting, const QString& settingVal);
    void SetSetting_bool(IniSettings& file, const QString& setting, bool settingVal);
    void SetSetting_QDateTime(IniSettings& file, const QString& setting, const QDateTime& settingVal);
    void SetSetting_doubleVector(IniSettings& file, const QString& setting, const DoubleVector& settingVal);
    void SetSetting_QVariant(IniSettings& file, const QString& setting, const QVariant& settingVal);

    // Two-file forms: readers take the factory file, then the user file over it,
    // and tell whether either held the key; writers write the factory file at
    // the factory and developer levels, else the user file.
    bool GetSetting_uint8_t(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                            uint8_t* settingVal) const;
    // Both reads share one target, so the order gives the user file priority: factory 5 and user 7
    // yield 7, while a user file without the key leaves 5.
    bool GetSetting_int8_t(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                           int8_t* settingVal) const;
    bool GetSetting_uint16_t(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                             uint16_t* settingVal) const;
    bool GetSetting_int16_t(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                            int16_t* settingVal) const;
    bool GetSetting_uint32_t(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                             uint32_t* settingVal) const;
    bool GetSetting_int32_t(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                            int32_t* settingVal) const;
    bool GetSetting_double(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                           double* settingVal) const;
    bool GetSetting_string(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                           QString* settingVal) const;
    bool GetSetting_bool(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                         bool* settingVal) const;
    bool GetSetting_QDateTime(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                              QDateTime* settingVal) const;
    bool GetSetting_doubleVector(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                                 DoubleVector* settingVal) const;
    // The result does not tell which of the two files supplied the value.
    bool GetSetting(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                    QVariant* settingVal) const;

    void SetSetting_uint8_t(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                            uint8_t settingVal);
    // One call writes one file, chosen by the access level at that moment. Because readers let the
    // user file win, a value written at the factory level shows where the user file has no such
    // key.
    void SetSetting_int8_t(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                           int8_t settingVal);
    void SetSetting_uint16_t(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                             uint16_t settingVal);
    void SetSetting_int16_t(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                            int16_t settingVal);
    void SetSetting_uint32_t(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                             uint32_t settingVal);
    void SetSetting_int32_t(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                            int32_t settingVal);
    void SetSetting_float(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                          float settingVal);
    void SetSetting_double(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                           double settingVal);
    void SetSetting_string(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                           const QString& settingVal);
    void SetSetting_bool(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                         bool settingVal);
    void SetSetting_QDateTime(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                              const QDateTime& settingVal);
    void SetSetting_doubleVector(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                                 const DoubleVector& settingVal);
    void SetSetting_QVariant(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                             const QVariant& settingVal);

private:
    // Every accessor above forwards to one of these; each type's stored form is
    // kept beside them in the .cpp.
    template <typename T> bool ReadValue(IniSettings& file, const QString& setting, T* settingVal) const;
    // Takes the value by reference and deduces T from it, so the parameter type of the calling
    // accessor selects the stored form.
    template <typename T> void WriteValue(IniSettings& file, const QString& setting, const T& settingVal);
    // Relies on the rule that a failed read leaves the target alone; if the user read reset it
    // first, the factory value would be lost.
    template <typename T>
    bool ReadFactoryThenUser(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                             T* settingVal) const;
};
