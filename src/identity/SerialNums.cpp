/*
 * Holds identity entries in one map from name to bytes, filled on first use from base64 values in
 * an INI file and then from two checksummed EEPROM slots. Reads are answered from the map alone. A
 * write changes the map and then saves, which passes on only what differs from the bytes known to
 * be stored. One non-recursive mutex guards the map and the slot records, so the public calls take
 * it and the private helpers they use, except Load, expect it to be held already.
 */
#include "SerialNums.h"

#include "base/Access.h"
#include "base/Debug.h"
#include "base/FileManager.h"
#include "base/FileNames.h"
#include "base/IniFile.h"
#include "base/Singleton.h"
#include "base/StatusCodes.h"
#include "hardware/EEPROM_Manager.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QVariant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

const char* const SerialNums::FILE_NAME = "serialnums.ini";
const char* const SerialNums::UNKNOWN_VALUE = "ZELxUNKNOWN";

namespace
{
struct SpecialRow
{
    const char* name;
    SERIAL_NUM_SPECIAL_T id;
};
// The id is both the slot's place in the EEPROM and the index into m_SlotContents and m_SlotKnown,
// so it has to stay below SERIALNUM_NUM_SPECIALS.
const SpecialRow Specials[] = {{"AES", SERIAL_NUM_SPECIAL_AES}, {"PCB", SERIAL_NUM_SPECIAL_PCB}};

// The two slot entries are listed here as well, because ValidateName knows no other list. The
// names are upper case, as callers convert before they compare.
const char* const EntryNames[] = {"INST", "OEM", "PCB", "MODEL", "WHITE", "GREEN", "AES"};

LazySingleton<SerialNums> s_Store;

// The bytes up to the first NUL, as UTF-8.
QString TextOf(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

// Cut or zero-filled to exactly the slot's data size.
QByteArray SlotData(const QByteArray& value)
{
    // left() returns a shorter value whole, so the fill count below runs from 0 to 16 and is never
    // negative.
    QByteArray data = value.left(SERIALNUM_STR_SIZE);
    data.append(QByteArray(SERIALNUM_STR_SIZE - data.size(), '\0'));
    return data;
}

// For the log: each byte as unpadded hex, so 5 gives "0x5". The cast to uint8_t keeps a byte such
// as 0xFF from being sign-extended.
QString HexList(const QByteArray& bytes)
{
    QStringList parts;
    for (char c : bytes)
        parts.append(QStringLiteral("0x") + QString::number(static_cast<uint8_t>(c), 16));
    return parts.join(QLatin1Char(' '));
}

// Slots lie back to back, 20 bytes each: id 0 starts at 156 and id 1 at 176.
uint32_t SlotAddress(int32_t id)
{
    return SERIALNUM_START_ADDR + static_cast<uint32_t>(SERIALNUM_TOT_SIZE * id);
}
} // namespace

SerialNums* SerialNums::Instance()
{
    // A load that throws leaves no store behind; the next call tries again.
    return s_Store.Get(
        []
        {
            // The unique_ptr deletes the store when Load throws; ownership passes to the singleton
            // only after a complete load.
            std::unique_ptr<SerialNums> created(new SerialNums());
            created->Load();
            return created.release();
        });
}

SerialNums::SerialNums() : XObject(nullptr), m_SlotKnown{false, false} {}

SerialNums::~SerialNums() = default;

QByteArray SerialNums::UnsetValue()
{
    return QByteArray(SERIALNUM_STR_SIZE, static_cast<char>(0xFF));
}

uint16_t SerialNums::SlotChecksum(const QByteArray& data)
{
    return qChecksum(data.constData(), static_cast<uint>(data.size()), Qt::ChecksumIso3309);
}

QString SerialNums::SettingsPath() const
{
    return FileManager::SettingsFilePath(fvFINGERPRINT, FILE_NAME);
}

// Compares case-sensitively, so the name must already be in upper case. An unknown name is refused
// before the access level is looked at, and only the write access needs that level.
void SerialNums::ValidateName(const QString& name, SERIAL_NUM_ACCESS_T access)
{
    bool known = false;
    for (const char* entry : EntryNames)
        known = known || name == QLatin1String(entry);
    if (!known)
        throw STATUS_BAD_CMD_ARG;
    if (access == SERIAL_NUM_ACCESS_WRITE)
        Access::VerifyAccess(eAccessFactory, STATUS_BAD_CMD_ARG);
}

SERIAL_NUM_SPECIAL_T SerialNums::SpecialHandling(const QString& name)
{
    for (const SpecialRow& row : Specials)
        if (name == QLatin1String(row.name))
            return row.id;
    return SERIAL_NUM_NOT_SPECIAL;
}

// A name missing from the map reads the same as one that holds the unset value, so callers need no
// separate test.
QByteArray SerialNums::EntryLocked(const QString& name) const
{
    return m_Numbers.value(name, UnsetValue());
}

QByteArray SerialNums::GetStringLocked(const QString& name, SERIAL_NUM_ACCESS_T access)
{
    const QString upper = name.toUpper();
    ValidateName(upper, access);
    const QByteArray entry = EntryLocked(upper);
    if (entry == UnsetValue())
        return QByteArray(UNKNOWN_VALUE);
    return entry;
}

// Skips ValidateName, which is why it cannot throw for an unknown name: that name simply counts as
// not set.
bool SerialNums::IsStringSetLocked(const QString& name) const
{
    return TextOf(EntryLocked(name.toUpper())) != TextOf(UnsetValue());
}

QByteArray SerialNums::GetString(const QString& name, SERIAL_NUM_ACCESS_T access)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return GetStringLocked(name, access);
}

void SerialNums::SetString(const QString& name, const QByteArray& value, SERIAL_NUM_ACCESS_T access)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const QString upper = name.toUpper();
    ValidateName(upper, access);
    // The map is changed first because Save takes no argument and writes whatever the map holds.
    m_Numbers.insert(upper, value);
    Save();
}

bool SerialNums::IsStringSet(const QString& name)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return IsStringSetLocked(name);
}

// Strips the entry down to what can be parsed as a number: "AB 1234" becomes "1234". An unset
// entry arrives as "ZELxUNKNOWN", which is all letters, and so becomes an empty text.
QString SerialNums::GetInstrumentSerialNumString()
{
    QByteArray inst;
    {
        // The lock covers only the fetch; the text work below runs on a private copy.
        std::lock_guard<std::mutex> lock(m_Mutex);
        inst = GetStringLocked(QStringLiteral("INST"), SERIAL_NUM_ACCESS_INTERNAL);
    }
    QString text = TextOf(inst);
    text.remove(QRegularExpression(QStringLiteral("[a-zA-Z]")));
    QString digits;
    for (const QChar c : text)
        if (!c.isSpace())
            digits.append(c);
    return digits;
}

uint32_t SerialNums::GetInstrumentSerialNum()
{
    // Signed 32-bit decimal; a sign or punctuation inside, or out of range, is no number.
    bool ok = false;
    const int32_t value = GetInstrumentSerialNumString().toInt(&ok, 10);
    // An empty text fails the conversion too, so an unset serial gives 0, as does 3000000000,
    // which is beyond the signed range.
    return ok ? static_cast<uint32_t>(value) : 0;
}

bool SerialNums::GetStoredKey(QByteArray* key)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Tested first so that the "ZELxUNKNOWN" placeholder is never handed out as a key. When the
    // entry is not set, *key stays untouched.
    if (!IsStringSetLocked(QStringLiteral("AES")))
        return false;
    // A null key pointer is allowed and only asks whether a key is stored.
    if (key)
        *key = GetStringLocked(QStringLiteral("AES"), SERIAL_NUM_ACCESS_READ);
    return true;
}

QByteArray SerialNums::ReadSpecialSerialNum(int32_t id)
{
    // The id indexes the two-element slot arrays below, so anything else has to stop here.
    if (id != SERIAL_NUM_SPECIAL_AES && id != SERIAL_NUM_SPECIAL_PCB)
        throw STATUS_BOOM_BAD_INDEX;
    QByteArray slot(SERIALNUM_TOT_SIZE, '\0');
    EEPROM_Manager::Instance()->Read(SlotAddress(id), reinterpret_cast<uint8_t*>(slot.data()),
                                     SERIALNUM_TOT_SIZE);
    const QByteArray data = slot.left(SERIALNUM_STR_SIZE);
    const uint8_t* crc = reinterpret_cast<const uint8_t*>(slot.constData()) + SERIALNUM_STR_SIZE;
    // The checksum field is four bytes, low byte first. Going through uint8_t keeps bytes from
    // 0x80 up from spreading their sign into the higher bits.
    const uint32_t stored = static_cast<uint32_t>(crc[0]) | static_cast<uint32_t>(crc[1]) << 8 |
                            static_cast<uint32_t>(crc[2]) << 16 | static_cast<uint32_t>(crc[3]) << 24;
    const uint32_t computed = SlotChecksum(data);
    // The computed value has 16 bits and the stored one 32, so the upper two stored bytes must be
    // zero. A slot of nothing but 0xFF therefore fails, as 0xFFFFFFFF is out of reach, and is
    // reported as unset.
    if (computed == stored)
    {
        m_SlotContents[id] = data;
        m_SlotKnown[id] = true;
        return data;
    }
    m_SlotKnown[id] = false;
    // Only the PCB slot is dumped: a failed AES slot may still contain bytes of the key.
    if (id == SERIAL_NUM_SPECIAL_PCB)
    {
        Debug(QStringLiteral("ReadSerialNum: Invalid Checksum when reading, expected %1, received %2")
                  .arg(computed)
                  .arg(stored),
              DEBUG_INT);
        Debug(QStringLiteral("Original Array: %1").arg(HexList(slot)), DEBUG_INT);
    }
    return UnsetValue();
}

void SerialNums::WriteSpecialSerialNum(int32_t id, const QByteArray& value)
{
    if (id != SERIAL_NUM_SPECIAL_AES && id != SERIAL_NUM_SPECIAL_PCB)
        throw STATUS_BOOM_BAD_INDEX;
    const QByteArray data = SlotData(value);
    const uint16_t crc = SlotChecksum(data);
    QByteArray slot = data;
    // Same layout as ReadSpecialSerialNum expects: a checksum of 0x1234 is stored as 34 12 00 00.
    slot.append(static_cast<char>(crc & 0xFF));
    slot.append(static_cast<char>(crc >> 8));
    slot.append(2, '\0');
    // The frame key's bytes never reach the log.
    if (id == SERIAL_NUM_SPECIAL_PCB)
    {
        Debug(QStringLiteral("WriteSerialNum: Checksum  %1").arg(crc), DEBUG_INT);
        Debug(QStringLiteral("Padded Array: %1").arg(HexList(slot)), DEBUG_INT);
    }
    // Unknown until the write has gone through: a failed write may leave it half done.
    m_SlotKnown[id] = false;
    EEPROM_Manager::Instance()->Write(SlotAddress(id), reinterpret_cast<uint8_t*>(slot.data()),
                                      SERIALNUM_TOT_SIZE);
    // Recorded only once the write has returned, so that Save can skip this slot while its bytes
    // stay the same.
    m_SlotContents[id] = data;
    m_SlotKnown[id] = true;
}

void SerialNums::Load()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    {
        IniFile ini(SettingsPath());
        IniSettings& settings = ini.Settings();
        for (const QString& key : settings.allKeys())
        {
            const QVariant value = settings.value(key);
            // A value may come back as a byte array or as text; both forms carry base64.
            const QByteArray raw =
                value.type() == QVariant::ByteArray ? value.toByteArray() : value.toString().toUtf8();
            m_Numbers.insert(key, QByteArray::fromBase64(raw));
        }
    }
    // Runs after the file has been read, so the slots win over any "AES" or "PCB" key found there.
    for (const SpecialRow& row : Specials)
        m_Numbers.insert(QLatin1String(row.name), ReadSpecialSerialNum(row.id));

    int position = 0;
    for (auto it = m_Numbers.constBegin(); it != m_Numbers.constEnd(); ++it, ++position)
    {
        // The key's value is kept out of the log. The position still counts it, so the printed
        // numbers can have a gap.
        if (it.key() == QLatin1String("AES"))
            continue;
        Debug(QStringLiteral("numbers[%1] key %2, val %3").arg(position).arg(it.key(), TextOf(it.value())),
              DEBUG_INT);
    }
}

// Expects the mutex to be held. Names absent from the map are not visited, so their file keys and
// slots stay as they are.
void SerialNums::Save()
{
    QDir().mkpath(FileNames::VolumeDir(fvFINGERPRINT));
    {
        // Owner-only, as everything of the fingerprint volume.
        IniFile ini(SettingsPath(), 0600);
        IniSettings& settings = ini.Settings();
        for (auto it = m_Numbers.constBegin(); it != m_Numbers.constEnd(); ++it)
        {
            const SERIAL_NUM_SPECIAL_T id = SpecialHandling(it.key());
            if (id == SERIAL_NUM_NOT_SPECIAL)
            {
                // Unchanged keys stay as they are; a key the file lost comes back.
                const QByteArray encoded = it.value().toBase64();
                const QVariant held = settings.value(it.key());
                // The type is compared as well, so a value held as plain text is replaced by a
                // byte array even if its characters match.
                if (held.type() != QVariant::ByteArray || held.toByteArray() != encoded)
                    settings.setValue(it.key(), QVariant(encoded));
                continue;
            }
            // A slot is rewritten only when its bytes change; one whose checksum
            // failed is never overwritten with the unset value.
            const QByteArray data = SlotData(it.value());
            // Compared after padding, so a short value equals the zero-filled bytes that were
            // written for it.
            if (m_SlotKnown[id] && m_SlotContents[id] == data)
                continue;
            if (!m_SlotKnown[id] && it.value() == UnsetValue())
                continue;
            WriteSpecialSerialNum(id, it.value());
        }
        // The slots have been dealt with by now, so a failure here concerns the file alone. The
        // map keeps the new value, and the next Save compares it with the file again.
        if (!ini.Save())
        {
            Error(QStringLiteral("Couldn't write %1: %2").arg(QLatin1String(FILE_NAME), ini.ErrorString()),
                  STATUS_FILE_WRITE_FAIL, this);
            throw STATUS_FILE_WRITE_FAIL;
        }
    }
}

void SerialNums::Clear(bool resetEeprom)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (resetEeprom)
    {
        Debug(QStringLiteral("numbers.size() %1").arg(m_Numbers.size()), DEBUG_INT);
        for (auto it = m_Numbers.constBegin(); it != m_Numbers.constEnd(); ++it)
        {
            const SERIAL_NUM_SPECIAL_T id = SpecialHandling(it.key());
            Debug(QStringLiteral("id %1").arg(static_cast<int>(id)), DEBUG_INT);
            if (id == SERIAL_NUM_NOT_SPECIAL)
                continue;
            Debug(QStringLiteral("clearing EEPROM"), DEBUG_INT);
            // Writes 16 bytes 0xFF with a matching checksum, so the next load finds a known slot
            // that holds the unset value, not a damaged one.
            WriteSpecialSerialNum(id, UnsetValue());
        }
    }
    // The slot records are kept. A later SetString therefore still knows what the EEPROM holds and
    // rewrites a slot only on a change.
    m_Numbers.clear();
}

namespace
{
// Shared by all calls of GetSerialNum: the pointer stays valid, but the next call overwrites the
// text.
char DeviceSerialNum[256];
}

extern "C" const char* GetSerialNum()
{
    // A C caller cannot take a status: a store that cannot load gives an empty text.
    QByteArray inst;
    try
    {
        inst = SerialNums::Instance()->GetString(QStringLiteral("INST"), SERIAL_NUM_ACCESS_READ);
    }
    catch (STATUS_T)
    {
    }
    const int nul = inst.indexOf('\0');
    // Cut at the first NUL and then to 255 bytes, which leaves room for the terminator.
    const QByteArray text =
        (nul < 0 ? inst : inst.left(nul)).left(static_cast<int>(sizeof DeviceSerialNum) - 1);
    std::memcpy(DeviceSerialNum, text.constData(), static_cast<size_t>(text.size()));
    DeviceSerialNum[text.size()] = '\0';
    return DeviceSerialNum;
}
