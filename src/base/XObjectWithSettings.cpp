/*
 * Reads and writes typed settings in INI files, either in one file or in a factory file overlaid
 * by a user file. The public getters and setters are thin: the type of their value argument picks
 * a Form<T>, which defines how that type is stored and converted back. Getters go through
 * ReadValue(), or ReadFactoryThenUser() for two files; setters go through WriteValue(), with
 * WritesFactoryFile() choosing the file by access level. Changing the parameter type of a getter
 * or setter therefore changes the stored form too.
 */
#include "XObjectWithSettings.h"

#include "Access.h"

#include <QLocale>
#include <QStringList>

#include <limits>
#include <type_traits>

// Month first, so stored texts do not sort by time. Milliseconds and the time zone are not kept; a
// value read back is in local time.
const char* const XObjectWithSettings::DATE_TIME_FORMAT = "MMddyyyyhhmmss";

XObjectWithSettings::XObjectWithSettings(QObject* parent) : XObject(parent) {}

QString XObjectWithSettings::DoubleToString(double value)
{
    // Shortest text that reads back to the same double.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// The values 1, 2.5 and 0.1 become "1 2.5 0.1"; an empty vector becomes an empty text, which
// StringToDoubleVector() turns back into an empty vector.
QString XObjectWithSettings::DoubleVectorToString(const DoubleVector& values)
{
    QStringList parts;
    parts.reserve(values.size());
    for (double v : values)
        parts.append(DoubleToString(v));
    return parts.join(QLatin1Char(' '));
}

// All or nothing: the numbers are collected in a local vector and handed over only when the whole
// text has parsed, so "1 x 3" returns false and leaves *values alone. Repeated blanks are skipped,
// and an empty text succeeds with an empty vector.
bool XObjectWithSettings::StringToDoubleVector(const QString& text, DoubleVector* values)
{
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    DoubleVector read;
    read.reserve(parts.size());
    for (const QString& part : parts)
    {
        bool ok = false;
        // Takes a point as the decimal sign whatever the system locale, matching DoubleToString();
        // "1,5" fails.
        const double v = part.toDouble(&ok);
        if (!ok)
            return false;
        read.append(v);
    }
    *values = read;
    return true;
}

namespace
{
// The stored form of each type: Stored() is what goes under the key, Load()
// converts what comes back and tells whether it did.
//
// The primary form serves the narrow integers: written as a signed 32-bit integer,
// read through the 32-bit reader of the same signedness; a value that does not fit
// the target is refused rather than cut, and the target is left alone.
template <typename T> struct Form
{
    // Stops the build for a type that would otherwise fall into this form by accident, such as a
    // 64-bit integer. Types of 32 bits or more need their own specialization below.
    static_assert(std::is_integral<T>::value && sizeof(T) < sizeof(int32_t), "no stored form for this type");
    using Wide = std::conditional_t<std::is_signed<T>::value, int32_t, uint32_t>;

    // Loses nothing: the types let through here are narrower than 32 bits, so even the uint16_t
    // value 65535 fits a signed 32-bit integer.
    static QVariant Stored(T value) { return static_cast<int32_t>(value); }
    static bool Load(const QVariant& stored, T* target)
    {
        // The conversion goes into this local first, because the 32-bit reader overwrites its
        // target even when it fails. For a uint8_t, 255 is accepted and 300 returns false with
        // *target unchanged. The limits are cast to Wide so that both sides of the comparison have
        // the same signedness.
        Wide wide = 0;
        if (!Form<Wide>::Load(stored, &wide) || wide < static_cast<Wide>(std::numeric_limits<T>::min()) ||
            wide > static_cast<Wide>(std::numeric_limits<T>::max()))
            return false;
        *target = static_cast<T>(wide);
        return true;
    }
};

// Qt's conversion; its result (0 for a text that is no number) is kept even when it fails.
template <typename T, T (QVariant::*Convert)(bool*) const> struct NumberForm
{
    // Kept in its own type, so a uint32_t above 2147483647 does not turn negative as it would in
    // the signed form of the narrow integers.
    static QVariant Stored(T value) { return QVariant(value); }
    static bool Load(const QVariant& stored, T* target)
    {
        // QVariant reports the outcome through this flag, since a returned 0 alone could also be a
        // stored zero.
        bool ok = false;
        *target = (stored.*Convert)(&ok);
        return ok;
    }
};

template <> struct Form<uint32_t> : NumberForm<uint32_t, &QVariant::toUInt>
{
};
template <> struct Form<int32_t> : NumberForm<int32_t, &QVariant::toInt>
{
};
template <> struct Form<float> : NumberForm<float, &QVariant::toFloat>
{
};
template <> struct Form<double> : NumberForm<double, &QVariant::toDouble>
{
    static QVariant Stored(double value) { return XObjectWithSettings::DoubleToString(value); }
};

template <> struct Form<QString>
{
    static QVariant Stored(const QString& value) { return value; }
    static bool Load(const QVariant& stored, QString* target)
    {
        *target = stored.toString();
        return true;
    }
};

template <> struct Form<bool>
{
    // Stored as upper-case text because Load() compares with exactly that; "true" or "1" in the
    // file reads as false, and Load() still reports a successful read.
    static QVariant Stored(bool value) { return value ? QStringLiteral("TRUE") : QStringLiteral("FALSE"); }
    // Only the exact upper-case text is true.
    static bool Load(const QVariant& stored, bool* target)
    {
        *target = stored.toString() == QLatin1String("TRUE");
        return true;
    }
};

template <> struct Form<QDateTime>
{
    static QString Format() { return QString::fromLatin1(XObjectWithSettings::DATE_TIME_FORMAT); }
    // An invalid date-time is written as an empty text, which reads back as invalid again.
    static QVariant Stored(const QDateTime& value) { return value.toString(Format()); }
    // A text that does not parse gives an invalid date-time, still read.
    static bool Load(const QVariant& stored, QDateTime* target)
    {
        *target = QDateTime::fromString(stored.toString().toUpper(), Format());
        return true;
    }
};

template <> struct Form<DoubleVector>
{
    static QVariant Stored(const DoubleVector& value)
    {
        return XObjectWithSettings::DoubleVectorToString(value);
    }
    // Goes through StringToDoubleVector(), so a text with one bad number leaves *target as it was.
    static bool Load(const QVariant& stored, DoubleVector* target)
    {
        // A text holding a comma reads back from the INI file as a list.
        const QString text = stored.type() == QVariant::StringList
                                 ? stored.toStringList().join(QLatin1Char(','))
                                 : stored.toString();
        return XObjectWithSettings::StringToDoubleVector(text, target);
    }
};

template <> struct Form<QVariant>
{
    // No conversion either way: the caller gets the variant just as the file returns it, and has
    // to convert it.
    static QVariant Stored(const QVariant& value) { return value; }
    static bool Load(const QVariant& stored, QVariant* target)
    {
        *target = stored;
        return true;
    }
};

// Settings written at the factory and developer levels belong to the factory layer.
bool WritesFactoryFile()
{
    // Asked again at each two-file write, so a change of access level redirects the next write.
    // Levels other than these two write to the user file.
    const eAccessLevel level = Access::GetAccess();
    return level == eAccessFactory || level == eAccessDeveloper;
}
} // namespace

// A missing key returns false before Form<T> is reached and leaves *settingVal alone, so a caller
// can put its default there first. False can also mean that the key exists but its value did not
// convert.
template <typename T>
bool XObjectWithSettings::ReadValue(IniSettings& file, const QString& setting, T* settingVal) const
{
    return file.contains(setting) && Form<T>::Load(file.value(setting), settingVal);
}

// T comes from the argument type, which selects the stored form: a uint8_t goes out as an integer,
// a bool as "TRUE" or "FALSE". Passing a value through another type here would store it in a form
// its getter may not read.
template <typename T>
void XObjectWithSettings::WriteValue(IniSettings& file, const QString& setting, const T& settingVal)
{
    file.setValue(setting, Form<T>::Stored(settingVal));
}

// Both files are read into the same target, so the user file's value wins.
template <typename T>
bool XObjectWithSettings::ReadFactoryThenUser(IniSettings& factoryFile, IniSettings& userFile,
                                              const QString& setting, T* settingVal) const
{
    // Two separate statements on purpose: written as one || expression, a hit in the factory file
    // would skip the user file. With 10 in the factory file and 20 in the user file the result is
    // 20; with the key only in the factory file it is 10; with the key in neither, the target
    // keeps its old value and the result is false.
    const bool inFactory = ReadValue(factoryFile, setting, settingVal);
    const bool inUser = ReadValue(userFile, setting, settingVal);
    return inFactory || inUser;
}

// Accepts 0 to 255; a stored 256 returns false and *settingVal keeps its value.
bool XObjectWithSettings::GetSetting_uint8_t(IniSettings& file, const QString& setting,
                                             uint8_t* settingVal) const
{
    return ReadValue(file, setting, settingVal);
}

bool XObjectWithSettings::GetSetting_int8_t(IniSettings& file, const QString& setting,
                                            int8_t* settingVal) const
{
    return ReadValue(file, setting, settingVal);
}

bool XObjectWithSettings::GetSetting_uint16_t(IniSettings& file, const QString& setting,
                                              uint16_t* settingVal) const
{
    return ReadValue(file, setting, settingVal);
}

// Accepts -32768 to 32767. A stored 40000 is refused; a plain cast would have turned it into
// -25536.
bool XObjectWithSettings::GetSetting_int16_t(IniSettings& file, const QString& setting,
                                             int16_t* settingVal) const
{
    return ReadValue(file, setting, settingVal);
}

// Read directly at full width, without the range check of the narrow types. A text that is no
// number returns false and sets *settingVal to 0, so a default put there beforehand is lost in
// that case.
bool XObjectWithSettings::GetSetting_uint32_t(IniSettings& file, const QString& setting,
                                              uint32_t* settingVal) const
{
    return ReadValue(file, setting, settingVal);
}

bool XObjectWithSettings::GetSetting_int32_t(IniSettings& file, const QString& setting,
                                             int32_t* settingVal) const
{
    return ReadValue(file, setting, settingVal);
}

bool XObjectWithSettings::GetSetting_float(IniSettings& file, const QString& setting, float* settingVal) const
{
    return ReadValue(file, setting, settingVal);
}

// Follows the same rule as the 32-bit integers: a failed conversion returns false and leaves 0 in
// *settingVal.
bool XObjectWithSettings::GetSetting_double(IniSettings& file, const QString& setting,
                                            double* settingVal) const
{
    return ReadValue(file, setting, settingVal);
}

bool XObjectWithSettings::GetSetting_string(IniSettings& file, const QString& setting,
                                            QString* settingVal) const
{
    return ReadValue(file, setting, settingVal);
}

// The return value tells whether the key exists, not what the flag is; the flag itself is in
// *settingVal.
bool XObjectWithSettings::GetSetting_bool(IniSettings& file, const QString& setting, bool* settingVal) const
{
    return ReadValue(file, setting, settingVal);
}

// True means only that the key exists. A text that does not match DATE_TIME_FORMAT still returns
// true, so the caller should check isValid() on the result.
bool XObjectWithSettings::GetSetting_QDateTime(IniSettings& file, const QString& setting,
                                               QDateTime* settingVal) const
{
    return ReadValue(file, setting, settingVal);
}

// Returns false for a missing key and for a text that does not parse; in both cases *settingVal
// keeps its old content.
bool XObjectWithSettings::GetSetting_doubleVector(IniSettings& file, const QString& setting,
                                                  DoubleVector* settingVal) const
{
    return ReadValue(file, setting, settingVal);
}

// With no conversion to fail, the result is true exactly when the key exists.
bool XObjectWithSettings::GetSetting(IniSettings& file, const QString& setting, QVariant* settingVal) const
{
    return ReadValue(file, setting, settingVal);
}

void XObjectWithSettings::SetSetting_uint8_t(IniSettings& file, const QString& setting, uint8_t settingVal)
{
    WriteValue(file, setting, settingVal);
}

void XObjectWithSettings::SetSetting_int8_t(IniSettings& file, const QString& setting, int8_t settingVal)
{
    WriteValue(file, setting, settingVal);
}

void XObjectWithSettings::SetSetting_uint16_t(IniSettings& file, const QString& setting, uint16_t settingVal)
{
    WriteValue(file, setting, settingVal);
}

void XObjectWithSettings::SetSetting_int16_t(IniSettings& file, const QString& setting, int16_t settingVal)
{
    WriteValue(file, setting, settingVal);
}

// Stored as an unsigned value: 4000000000 stays 4000000000 and is read back through toUInt().
void XObjectWithSettings::SetSetting_uint32_t(IniSettings& file, const QString& setting, uint32_t settingVal)
{
    WriteValue(file, setting, settingVal);
}

void XObjectWithSettings::SetSetting_int32_t(IniSettings& file, const QString& setting, int32_t settingVal)
{
    WriteValue(file, setting, settingVal);
}

void XObjectWithSettings::SetSetting_float(IniSettings& file, const QString& setting, float settingVal)
{
    WriteValue(file, setting, settingVal);
}

// Goes out as text from DoubleToString(), so reading it back gives the same double.
void XObjectWithSettings::SetSetting_double(IniSettings& file, const QString& setting, double settingVal)
{
    WriteValue(file, setting, settingVal);
}

void XObjectWithSettings::SetSetting_string(IniSettings& file, const QString& setting,
                                            const QString& settingVal)
{
    WriteValue(file, setting, settingVal);
}

void XObjectWithSettings::SetSetting_bool(IniSettings& file, const QString& setting, bool settingVal)
{
    WriteValue(file, setting, settingVal);
}

// Whatever the format does not hold is lost here: a time with 250 ms reads back with 0 ms.
void XObjectWithSettings::SetSetting_QDateTime(IniSettings& file, const QString& setting,
                                               const QDateTime& settingVal)
{
    WriteValue(file, setting, settingVal);
}

// Written as one text with blanks between the numbers. Blanks matter, since a comma would make the
// INI file return a list.
void XObjectWithSettings::SetSetting_doubleVector(IniSettings& file, const QString& setting,
                                                  const DoubleVector& settingVal)
{
    WriteValue(file, setting, settingVal);
}

void XObjectWithSettings::SetSetting_QVariant(IniSettings& file, const QString& setting,
                                              const QVariant& settingVal)
{
    WriteValue(file, setting, settingVal);
}

// A user value that does not fit leaves the factory value standing: with 10 in the factory file
// and 300 in the user file, the result is 10 and the call returns true.
bool XObjectWithSettings::GetSetting_uint8_t(IniSettings& factoryFile, IniSettings& userFile,
                                             const QString& setting, uint8_t* settingVal) const
{
    return ReadFactoryThenUser(factoryFile, userFile, setting, settingVal);
}

bool XObjectWithSettings::GetSetting_int8_t(IniSettings& factoryFile, IniSettings& userFile,
                                            const QString& setting, int8_t* settingVal) const
{
    return ReadFactoryThenUser(factoryFile, userFile, setting, settingVal);
}

bool XObjectWithSettings::GetSetting_uint16_t(IniSettings& factoryFile, IniSettings& userFile,
                                              const QString& setting, uint16_t* settingVal) const
{
    return ReadFactoryThenUser(factoryFile, userFile, setting, settingVal);
}

bool XObjectWithSettings::GetSetting_int16_t(IniSettings& factoryFile, IniSettings& userFile,
                                             const QString& setting, int16_t* settingVal) const
{
    return ReadFactoryThenUser(factoryFile, userFile, setting, settingVal);
}

bool XObjectWithSettings::GetSetting_uint32_t(IniSettings& factoryFile, IniSettings& userFile,
                                              const QString& setting, uint32_t* settingVal) const
{
    return ReadFactoryThenUser(factoryFile, userFile, setting, settingVal);
}

bool XObjectWithSettings::GetSetting_int32_t(IniSettings& factoryFile, IniSettings& userFile,
                                             const QString& setting, int32_t* settingVal) const
{
    return ReadFactoryThenUser(factoryFile, userFile, setting, settingVal);
}

bool XObjectWithSettings::GetSetting_double(IniSettings& factoryFile, IniSettings& userFile,
                                            const QString& setting, double* settingVal) const
{
    return ReadFactoryThenUser(factoryFile, userFile, setting, settingVal);
}

// An empty text stored in the user file still counts as a value and replaces the factory text.
bool XObjectWithSettings::GetSetting_string(IniSettings& factoryFile, IniSettings& userFile,
                                            const QString& setting, QString* settingVal) const
{
    return ReadFactoryThenUser(factoryFile, userFile, setting, settingVal);
}

// The user file decides as soon as it has the key: "FALSE" there overrides "TRUE" in the factory
// file.
bool XObjectWithSettings::GetSetting_bool(IniSettings& factoryFile, IniSettings& userFile,
                                          const QString& setting, bool* settingVal) const
{
    return ReadFactoryThenUser(factoryFile, userFile, setting, settingVal);
}

bool XObjectWithSettings::GetSetting_QDateTime(IniSettings& factoryFile, IniSettings& userFile,
                                               const QString& setting, QDateTime* settingVal) const
{
    return ReadFactoryThenUser(factoryFile, userFile, setting, settingVal);
}

// A user text that does not parse leaves the factory vector in place, because
// StringToDoubleVector() writes its target only on success.
bool XObjectWithSettings::GetSetting_doubleVector(IniSettings& factoryFile, IniSettings& userFile,
                                                  const QString& setting, DoubleVector* settingVal) const
{
    return ReadFactoryThenUser(factoryFile, userFile, setting, settingVal);
}

bool XObjectWithSettings::GetSetting(IniSettings& factoryFile, IniSettings& userFile, const QString& setting,
                                     QVariant* settingVal) const
{
    return ReadFactoryThenUser(factoryFile, userFile, setting, settingVal);
}

// Only the chosen file is written and the other keeps its value. If the user file holds 20 and a
// write at factory level puts 30 in the factory file, the two-file getter still returns 20,
// because the user file is read last.
void XObjectWithSettings::SetSetting_uint8_t(IniSettings& factoryFile, IniSettings& userFile,
                                             const QString& setting, uint8_t settingVal)
{
    WriteValue(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}

void XObjectWithSettings::SetSetting_int8_t(IniSettings& factoryFile, IniSettings& userFile,
                                            const QString& setting, int8_t settingVal)
{
    WriteValue(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}

void XObjectWithSettings::SetSetting_uint16_t(IniSettings& factoryFile, IniSettings& userFile,
                                              const QString& setting, uint16_t settingVal)
{
    WriteValue(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}

void XObjectWithSettings::SetSetting_int16_t(IniSettings& factoryFile, IniSettings& userFile,
                                             const QString& setting, int16_t settingVal)
{
    WriteValue(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}

// The access level picks only the file; the stored form is the same as in the one-file setter, so
// either kind of getter can read the value.
void XObjectWithSettings::SetSetting_uint32_t(IniSettings& factoryFile, IniSettings& userFile,
                                              const QString& setting, uint32_t settingVal)
{
    WriteValue(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}

void XObjectWithSettings::SetSetting_int32_t(IniSettings& factoryFile, IniSettings& userFile,
                                             const QString& setting, int32_t settingVal)
{
    WriteValue(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}

void XObjectWithSettings::SetSetting_float(IniSettings& factoryFile, IniSettings& userFile,
                                           const QString& setting, float settingVal)
{
    WriteValue(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}

void XObjectWithSettings::SetSetting_double(IniSettings& factoryFile, IniSettings& userFile,
                                            const QString& setting, double settingVal)
{
    WriteValue(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}

void XObjectWithSettings::SetSetting_string(IniSettings& factoryFile, IniSettings& userFile,
                                            const QString& setting, const QString& settingVal)
{
    WriteValue(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}

void XObjectWithSettings::SetSetting_bool(IniSettings& factoryFile, IniSettings& userFile,
                                          const QString& setting, bool settingVal)
{
    WriteValue(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}

void XObjectWithSettings::SetSetting_QDateTime(IniSettings& factoryFile, IniSettings& userFile,
                                               const QString& setting, const QDateTime& settingVal)
{
    WriteValue(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}

void XObjectWithSettings::SetSetting_doubleVector(IniSettings& factoryFile, IniSettings& userFile,
                                                  const QString& setting, const DoubleVector& settingVal)
{
    WriteValue(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}

// The variant is stored as it is, without the text forms used for bool, double, date-time and
// vector values. A value meant for one of those typed getters should be written with the matching
// typed setter.
void XObjectWithSettings::SetSetting_QVariant(IniSettings& factoryFile, IniSettings& userFile,
                                              const QString& setting, const QVariant& settingVal)
{
    WriteValue(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}
