/*
 * Reads and writes typed settings in QSettings files, with a getter and a setter for each type.
 * The overloads with two files treat them as layers: a read takes the factory value and then lets
 * the user value replace it, while a write goes to one file chosen by the current access level.
 * Doubles, vectors, booleans and dates are stored as texts of a fixed form, so a change to how a
 * setter writes one must be matched in its getter.
 */
#include "XObjectWithSettings.h"

#include "Access.h"

#include <QLocale>
#include <QStringList>

#include <limits>

// Shared by the two QDateTime methods, so files already written depend on it. Month comes first,
// there are no separators, and hours run to 23: the time 14:07:09 ends the text as 140709.
const char* const XObjectWithSettings::DATE_TIME_FORMAT = "MMddyyyyhhmmss";

namespace
{
// Narrow integers go through the 32-bit reader of the same signedness; a
// value that does not fit the target is refused rather than cut.
template <typename Narrow, typename Wide> bool ReadNarrow(bool ok, Wide wide, Narrow* target)
{
    // The limits are compared in the wide type, before anything is cut: for uint8_t 255 passes and
    // 256 does not, for int8_t -128 passes and -129 does not. On refusal the target keeps its
    // value, which lets a factory value survive an unusable user value in the two-file getters.
    if (!ok || wide < static_cast<Wide>(std::numeric_limits<Narrow>::min()) ||
        wide > static_cast<Wide>(std::numeric_limits<Narrow>::max()))
        return false;
    *target = static_cast<Narrow>(wide);
    return true;
}
} // namespace

XObjectWithSettings::XObjectWithSettings(QObject* parent) : XObject(parent) {}

// Serves both single doubles and vectors. QString::number writes in the C locale, so the decimal
// sign is a point whatever the system's language; 0.1 gives 0.1 and not 0.10000000000000001.
QString XObjectWithSettings::DoubleToString(double value)
{
    // Shortest text that reads back to the same double.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Puts one space between values, the separator StringToDoubleVector splits on: 1, 2.5 and -3
// become 1 2.5 -3. An empty vector gives an empty text.
QString XObjectWithSettings::DoubleVectorToString(const DoubleVector& values)
{
    QStringList parts;
    parts.reserve(values.size());
    for (double v : values)
        parts.append(DoubleToString(v));
    return parts.join(QLatin1Char(' '));
}

// Extra spaces before, between or after the values are skipped. A text without any value is
// accepted and gives an empty vector.
bool XObjectWithSettings::StringToDoubleVector(const QString& text, DoubleVector* values)
{
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Collected apart from the output, so a bad part, such as the x in 1 x 3, returns false with
    // the caller's vector untouched.
    DoubleVector read;
    read.reserve(parts.size());
    for (const QString& part : parts)
    {
        bool ok = false;
        // Reads in the C locale to match DoubleToString, so 1.5 is a number and 1,5 is refused.
        const double v = part.toDouble(&ok);
        if (!ok)
            return false;
        read.append(v);
    }
    *values = read;
    return true;
}

// A missing key returns false and leaves settingVal alone, so a default put there by the caller
// survives. The same holds for a number outside 0 to 255.
bool XObjectWithSettings::GetSetting_uint8_t(QSettings& file, const QString& setting,
                                             uint8_t* settingVal) const
{
    if (!file.contains(setting))
        return false;
    bool ok = false;
    const uint32_t wide = file.value(setting).toUInt(&ok);
    return ReadNarrow(ok, wide, settingVal);
}

// Goes through the signed reader for the range -128 to 127: 200 in the file is refused instead of
// becoming -56.
bool XObjectWithSettings::GetSetting_int8_t(QSettings& file, const QString& setting, int8_t* settingVal) const
{
    if (!file.contains(setting))
        return false;
    bool ok = false;
    const int32_t wide = file.value(setting).toInt(&ok);
    return ReadNarrow(ok, wide, settingVal);
}

// Accepts 0 to 65535; 65536 returns false and settingVal keeps its value.
bool XObjectWithSettings::GetSetting_uint16_t(QSettings& file, const QString& setting,
                                              uint16_t* settingVal) const
{
    if (!file.contains(setting))
        return false;
    bool ok = false;
    const uint32_t wide = file.value(setting).toUInt(&ok);
    return ReadNarrow(ok, wide, settingVal);
}

// Accepts -32768 to 32767; 40000 returns false instead of wrapping to -25536.
bool XObjectWithSettings::GetSetting_int16_t(QSettings& file, const QString& setting,
                                             int16_t* settingVal) const
{
    if (!file.contains(setting))
        return false;
    bool ok = false;
    const int32_t wide = file.value(setting).toInt(&ok);
    return ReadNarrow(ok, wide, settingVal);
}

bool XObjectWithSettings::GetSetting_uint32_t(QSettings& file, const QString& setting,
                                              uint32_t* settingVal) const
{
    if (!file.contains(setting))
        return false;
    bool ok = false;
    *settingVal = file.value(setting).toUInt(&ok);
    // No range check is needed, as the reader has the width of the target. When the text is not a
    // number this returns false, and settingVal holds the 0 that toUInt gives.
    return ok;
}

bool XObjectWithSettings::GetSetting_int32_t(QSettings& file, const QString& setting,
                                             int32_t* settingVal) const
{
    if (!file.contains(setting))
        return false;
    bool ok = false;
    *settingVal = file.value(setting).toInt(&ok);
    return ok;
}

// The variant converts both the float that SetSetting_float stores and a number written as text.
bool XObjectWithSettings::GetSetting_float(QSettings& file, const QString& setting, float* settingVal) const
{
    if (!file.contains(setting))
        return false;
    bool ok = false;
    *settingVal = file.value(setting).toFloat(&ok);
    return ok;
}

// Takes the text written by SetSetting_double back to the same double.
bool XObjectWithSettings::GetSetting_double(QSettings& file, const QString& setting, double* settingVal) const
{
    if (!file.contains(setting))
        return false;
    bool ok = false;
    *settingVal = file.value(setting).toDouble(&ok);
    return ok;
}

bool XObjectWithSettings::GetSetting_string(QSettings& file, const QString& setting,
                                            QString* settingVal) const
{
    if (!file.contains(setting))
        return false;
    *settingVal = file.value(setting).toString();
    // Only the presence of the key counts, so an empty text also returns true.
    return true;
}

// The return value tells whether the key exists, and settingVal what it says. Only TRUE in
// capitals reads as true; FALSE, 1, true in small letters and an empty text read as false.
bool XObjectWithSettings::GetSetting_bool(QSettings& file, const QString& setting, bool* settingVal) const
{
    if (!file.contains(setting))
        return false;
    *settingVal = file.value(setting).toString() == QLatin1String("TRUE");
    return true;
}

// The return value speaks only of the key. A text that does not match the format gives an invalid
// QDateTime, which isValid() tells apart.
bool XObjectWithSettings::GetSetting_QDateTime(QSettings& file, const QString& setting,
                                               QDateTime* settingVal) const
{
    if (!file.contains(setting))
        return false;
    *settingVal = QDateTime::fromString(file.value(setting).toString().toUpper(),
                                        QString::fromLatin1(DATE_TIME_FORMAT));
    return true;
}

bool XObjectWithSettings::GetSetting_doubleVector(QSettings& file, const QString& setting,
                                                  DoubleVector* settingVal) const
{
    if (!file.contains(setting))
        return false;
    const QVariant value = file.value(setting);
    // A text holding a comma reads back from the INI file as a list.
    const QString text =
        value.type() == QVariant::StringList ? value.toStringList().join(QLatin1Char(',')) : value.toString();
    // The join matters because a list of several items converts to an empty string, which would be
    // accepted as an empty vector. Joined, 1,2 arrives as one part that is not a number, and the
    // read is refused with settingVal unchanged.
    return StringToDoubleVector(text, settingVal);
}

// Hands the value over without conversion or type check. A number reloaded from an INI file
// arrives here as text.
bool XObjectWithSettings::GetSetting(QSettings& file, const QString& setting, QVariant* settingVal) const
{
    if (!file.contains(setting))
        return false;
    *settingVal = file.value(setting);
    return true;
}

// Every uint8_t fits an int32_t, so the file gets a plain number from 0 to 255 that the getter's
// toUInt reads back.
void XObjectWithSettings::SetSetting_uint8_t(QSettings& file, const QString& setting, uint8_t settingVal)
{
    file.setValue(setting, static_cast<int32_t>(settingVal));
}

void XObjectWithSettings::SetSetting_int8_t(QSettings& file, const QString& setting, int8_t settingVal)
{
    file.setValue(setting, static_cast<int32_t>(settingVal));
}

// The largest value, 65535, is still positive as an int32_t, so the unsigned reader takes it back
// unchanged.
void XObjectWithSettings::SetSetting_uint16_t(QSettings& file, const QString& setting, uint16_t settingVal)
{
    file.setValue(setting, static_cast<int32_t>(settingVal));
}

void XObjectWithSettings::SetSetting_int16_t(QSettings& file, const QString& setting, int16_t settingVal)
{
    file.setValue(setting, static_cast<int32_t>(settingVal));
}

// Stored unsigned, without the cast of the narrower setters: values above 2147483647 would turn
// negative in an int32_t.
void XObjectWithSettings::SetSetting_uint32_t(QSettings& file, const QString& setting, uint32_t settingVal)
{
    file.setValue(setting, settingVal);
}

void XObjectWithSettings::SetSetting_int32_t(QSettings& file, const QString& setting, int32_t settingVal)
{
    file.setValue(setting, settingVal);
}

// Kept as a float variant and not passed through DoubleToString, where 0.1f widened to a double
// would be written as 0.10000000149011612.
void XObjectWithSettings::SetSetting_float(QSettings& file, const QString& setting, float settingVal)
{
    file.setValue(setting, QVariant(settingVal));
}

// Stored as text so that the digits are those DoubleToString chose, and not left to how QSettings
// writes a double.
void XObjectWithSettings::SetSetting_double(QSettings& file, const QString& setting, double settingVal)
{
    file.setValue(setting, DoubleToString(settingVal));
}

void XObjectWithSettings::SetSetting_string(QSettings& file, const QString& setting,
                                            const QString& settingVal)
{
    file.setValue(setting, settingVal);
}

// Writes the exact capitals GetSetting_bool compares with. A bool variant would become true in
// small letters and read back as false.
void XObjectWithSettings::SetSetting_bool(QSettings& file, const QString& setting, bool settingVal)
{
    file.setValue(setting, settingVal ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
}

void XObjectWithSettings::SetSetting_QDateTime(QSettings& file, const QString& setting,
                                               const QDateTime& settingVal)
{
    // Only the date and clock fields are written. Milliseconds and the time zone are not kept, and
    // the getter reads the digits as local time.
    file.setValue(setting, settingVal.toString(QString::fromLatin1(DATE_TIME_FORMAT)));
}

void XObjectWithSettings::SetSetting_doubleVector(QSettings& file, const QString& setting,
                                                  const DoubleVector& settingVal)
{
    // An empty vector is stored as an empty text, which the getter turns back into an empty
    // vector.
    file.setValue(setting, DoubleVectorToString(settingVal));
}

void XObjectWithSettings::SetSetting_QVariant(QSettings& file, const QString& setting,
                                              const QVariant& settingVal)
{
    file.setValue(setting, settingVal);
}

namespace
{
// Settings written at the factory and developer levels belong to the factory layer.
bool WritesFactoryFile()
{
    // Read once, so both comparisons judge the same level even if it changes meanwhile.
    const eAccessLevel level = Access::GetAccess();
    // Lockout, user and OEM levels all fall through to the user file.
    return level == eAccessFactory || level == eAccessDeveloper;
}
} // namespace

// The factory file is read first and the user file second into the same settingVal, so the order
// decides which wins. With 5 in the factory file, a user value of 9 gives 9, while a user value of
// 300 does not fit and leaves 5.
bool XObjectWithSettings::GetSetting_uint8_t(QSettings& factoryFile, QSettings& userFile,
                                             const QString& setting, uint8_t* settingVal) const
{
    const bool inFactory = GetSetting_uint8_t(factoryFile, setting, settingVal);
    // Both reads run before their results are combined. Put straight into one || expression, a
    // factory hit would skip the user file and its value would never apply.
    const bool inUser = GetSetting_uint8_t(userFile, setting, settingVal);
    return inFactory || inUser;
}

// A user value replaces the factory one only if it lies within -128 to 127.
bool XObjectWithSettings::GetSetting_int8_t(QSettings& factoryFile, QSettings& userFile,
                                            const QString& setting, int8_t* settingVal) const
{
    const bool inFactory = GetSetting_int8_t(factoryFile, setting, settingVal);
    const bool inUser = GetSetting_int8_t(userFile, setting, settingVal);
    return inFactory || inUser;
}

// With 1000 in the factory file and 70000 in the user file the result is 1000 and true.
bool XObjectWithSettings::GetSetting_uint16_t(QSettings& factoryFile, QSettings& userFile,
                                              const QString& setting, uint16_t* settingVal) const
{
    const bool inFactory = GetSetting_uint16_t(factoryFile, setting, settingVal);
    const bool inUser = GetSetting_uint16_t(userFile, setting, settingVal);
    return inFactory || inUser;
}

bool XObjectWithSettings::GetSetting_int16_t(QSettings& factoryFile, QSettings& userFile,
                                             const QString& setting, int16_t* settingVal) const
{
    const bool inFactory = GetSetting_int16_t(factoryFile, setting, settingVal);
    const bool inUser = GetSetting_int16_t(userFile, setting, settingVal);
    return inFactory || inUser;
}

bool XObjectWithSettings::GetSetting_uint32_t(QSettings& factoryFile, QSettings& userFile,
                                              const QString& setting, uint32_t* settingVal) const
{
    const bool inFactory = GetSetting_uint32_t(factoryFile, setting, settingVal);
    const bool inUser = GetSetting_uint32_t(userFile, setting, settingVal);
    // False means that neither file held a number; with the key in neither, settingVal stays as
    // the caller set it.
    return inFactory || inUser;
}

bool XObjectWithSettings::GetSetting_int32_t(QSettings& factoryFile, QSettings& userFile,
                                             const QString& setting, int32_t* settingVal) const
{
    const bool inFactory = GetSetting_int32_t(factoryFile, setting, settingVal);
    const bool inUser = GetSetting_int32_t(userFile, setting, settingVal);
    return inFactory || inUser;
}

// A key found only in the factory file gives that value, and one found only in the user file gives
// the user's.
bool XObjectWithSettings::GetSetting_double(QSettings& factoryFile, QSettings& userFile,
                                            const QString& setting, double* settingVal) const
{
    const bool inFactory = GetSetting_double(factoryFile, setting, settingVal);
    const bool inUser = GetSetting_double(userFile, setting, settingVal);
    return inFactory || inUser;
}

// An empty text in the user file still counts as an entry and hides the factory text.
bool XObjectWithSettings::GetSetting_string(QSettings& factoryFile, QSettings& userFile,
                                            const QString& setting, QString* settingVal) const
{
    const bool inFactory = GetSetting_string(factoryFile, setting, settingVal);
    const bool inUser = GetSetting_string(userFile, setting, settingVal);
    return inFactory || inUser;
}

// A user entry of FALSE overrides a factory TRUE. The call still returns true, since that only
// says the key is in at least one file.
bool XObjectWithSettings::GetSetting_bool(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                                          bool* settingVal) const
{
    const bool inFactory = GetSetting_bool(factoryFile, setting, settingVal);
    const bool inUser = GetSetting_bool(userFile, setting, settingVal);
    return inFactory || inUser;
}

bool XObjectWithSettings::GetSetting_QDateTime(QSettings& factoryFile, QSettings& userFile,
                                               const QString& setting, QDateTime* settingVal) const
{
    const bool inFactory = GetSetting_QDateTime(factoryFile, setting, settingVal);
    const bool inUser = GetSetting_QDateTime(userFile, setting, settingVal);
    return inFactory || inUser;
}

// Vectors are replaced whole and not merged: factory 1 2 3 with user 4 gives the single value 4. A
// user text that does not parse leaves the factory vector in place.
bool XObjectWithSettings::GetSetting_doubleVector(QSettings& factoryFile, QSettings& userFile,
                                                  const QString& setting, DoubleVector* settingVal) const
{
    const bool inFactory = GetSetting_doubleVector(factoryFile, setting, settingVal);
    const bool inUser = GetSetting_doubleVector(userFile, setting, settingVal);
    return inFactory || inUser;
}

// The user's variant replaces the factory's as it stands, even if its type differs.
bool XObjectWithSettings::GetSetting(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                                     QVariant* settingVal) const
{
    const bool inFactory = GetSetting(factoryFile, setting, settingVal);
    const bool inUser = GetSetting(userFile, setting, settingVal);
    return inFactory || inUser;
}

// Exactly one file is written. A value saved at factory level goes to the factory file, and a user
// entry under the same key still wins when the setting is read.
void XObjectWithSettings::SetSetting_uint8_t(QSettings& factoryFile, QSettings& userFile,
                                             const QString& setting, uint8_t settingVal)
{
    // With three arguments this calls the one-file overload, which fixes the stored form; only the
    // choice of file is made here.
    SetSetting_uint8_t(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}

void XObjectWithSettings::SetSetting_int8_t(QSettings& factoryFile, QSettings& userFile,
                                            const QString& setting, int8_t settingVal)
{
    SetSetting_int8_t(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}

void XObjectWithSettings::SetSetting_uint16_t(QSettings& factoryFile, QSettings& userFile,
                                              const QString& setting, uint16_t settingVal)
{
    SetSetting_uint16_t(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}

void XObjectWithSettings::SetSetting_int16_t(QSettings& factoryFile, QSettings& userFile,
                                             const QString& setting, int16_t settingVal)
{
    SetSetting_int16_t(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}

void XObjectWithSettings::SetSetting_uint32_t(QSettings& factoryFile, QSettings& userFile,
                                              const QString& setting, uint32_t settingVal)
{
    SetSetting_uint32_t(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}

// At OEM level the number goes to the user file, as only the factory and developer levels choose
// the factory one.
void XObjectWithSettings::SetSetting_int32_t(QSettings& factoryFile, QSettings& userFile,
                                             const QString& setting, int32_t settingVal)
{
    SetSetting_int32_t(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}

void XObjectWithSettings::SetSetting_float(QSettings& factoryFile, QSettings& userFile,
                                           const QString& setting, float settingVal)
{
    SetSetting_float(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}

void XObjectWithSettings::SetSetting_double(QSettings& factoryFile, QSettings& userFile,
                                            const QString& setting, double settingVal)
{
    SetSetting_double(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}

void XObjectWithSettings::SetSetting_string(QSettings& factoryFile, QSettings& userFile,
                                            const QString& setting, const QString& settingVal)
{
    SetSetting_string(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}

// The text is TRUE or FALSE in either file, so the two-file getter reads both layers alike.
void XObjectWithSettings::SetSetting_bool(QSettings& factoryFile, QSettings& userFile, const QString& setting,
                                          bool settingVal)
{
    SetSetting_bool(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}

void XObjectWithSettings::SetSetting_QDateTime(QSettings& factoryFile, QSettings& userFile,
                                               const QString& setting, const QDateTime& settingVal)
{
    SetSetting_QDateTime(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}

void XObjectWithSettings::SetSetting_doubleVector(QSettings& factoryFile, QSettings& userFile,
                                                  const QString& setting, const DoubleVector& settingVal)
{
    SetSetting_doubleVector(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}

// The level is asked anew on each call, so a group of settings saved while the level changes can
// end up divided between the two files.
void XObjectWithSettings::SetSetting_QVariant(QSettings& factoryFile, QSettings& userFile,
                                              const QString& setting, const QVariant& settingVal)
{
    SetSetting_QVariant(WritesFactoryFile() ? factoryFile : userFile, setting, settingVal);
}
