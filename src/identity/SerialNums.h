#pragma once

// The instrument's identity entries: five texts in "serialnums.ini" of the
// fingerprint volume, the board serial and the stored frame key in two
// checksummed slots of the configuration EEPROM. Each entry is written once
// by the factory; an entry never written reads "ZELxUNKNOWN".

#include "InstrumentIdentity.h"
#include "base/XObject.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <cstdint>
#include <mutex>

typedef QMap<QString, QByteArray> SerialNumList;

typedef enum
{
    SERIAL_NUM_ACCESS_INTERNAL = 0, // the firmware's own reads
    SERIAL_NUM_ACCESS_READ = 1,     // reads for a command
    SERIAL_NUM_ACCESS_WRITE = 2,    // writes for a command; needs the factory level
} SERIAL_NUM_ACCESS_T;

typedef enum
{
    SERIAL_NUM_SPECIAL_AES = 0,
    SERIAL_NUM_SPECIAL_PCB = 1,
    SERIAL_NUM_NOT_SPECIAL = 255, // kept in the INI file
} SERIAL_NUM_SPECIAL_T;

constexpr uint32_t SERIALNUM_START_ADDR = 156;
constexpr int32_t SERIALNUM_STR_SIZE = 16;
constexpr int32_t SERIALNUM_CRC_SIZE = 4;
constexpr int32_t SERIALNUM_TOT_SIZE = 20;
constexpr int32_t SERIALNUM_NUM_SPECIALS = 2;

class SerialNums : public XObject, public InstrumentIdentity
{
public:
    // Declared ahead of Q_OBJECT so that it is the class's first virtual
    // function: the vtable then goes with SerialNums.cpp rather than with the
    // core's meta-object code, and only programs that use the store need the
    // EEPROM's library.
    ~SerialNums() override;

private:
    Q_OBJECT

public:
    static const char* const FILE_NAME;     // "serialnums.ini"
    static const char* const UNKNOWN_VALUE; // "ZELxUNKNOWN"

    // The store, loaded on the first call; a failed load throws its status and
    // the next call tries again.
    static SerialNums* Instance();

    // The entry's bytes, or "ZELxUNKNOWN" when it holds the unset value. A name
    // outside the seven throws STATUS_BAD_CMD_ARG.
    QByteArray GetString(const QString& name, SERIAL_NUM_ACCESS_T access);
    // Stores the entry and saves what changed; a write without factory access
    // throws STATUS_BAD_CMD_ARG.
    void SetString(const QString& name, const QByteArray& value, SERIAL_NUM_ACCESS_T access);
    // Whether the entry holds something other than the unset value; never throws.
    bool IsStringSet(const QString& name);
    // The "INST" entry without letters and white space.
    QString GetInstrumentSerialNumString();
    // That text as a decimal number; 0 when it is not one.
    uint32_t GetInstrumentSerialNum() override;
    // The "AES" entry; false when it is not set. Never calls the cipher layer,
    // which asks this under its own lock.
    bool GetStoredKey(QByteArray* key) override;

    // Empties the store; with resetEeprom the EEPROM slots first get the unset
    // value. FILE FORMAT of the fingerprint volume with "!" calls Clear(true)
    // before it empties the volume; the INI file is the caller's to delete.
    void Clear(bool resetEeprom);

    // The slot's checksum: CRC-16 of ISO 3309 (X.25), as qChecksum computes it.
    static uint16_t SlotChecksum(const QByteArray& data);
    // 16 bytes 0xFF, what an erased EEPROM holds.
    static QByteArray UnsetValue();

private:
    SerialNums();

    void Load();
    void Save();
    void ValidateName(const QString& name, SERIAL_NUM_ACCESS_T access);
    static SERIAL_NUM_SPECIAL_T SpecialHandling(const QString& name);
    QByteArray ReadSpecialSerialNum(int32_t id);
    void WriteSpecialSerialNum(int32_t id, const QByteArray& value);

    QByteArray EntryLocked(const QString& name) const;
    QByteArray GetStringLocked(const QString& name, SERIAL_NUM_ACCESS_T access);
    bool IsStringSetLocked(const QString& name) const;
    QString SettingsPath() const;

    std::mutex m_Mutex;
    SerialNumList m_Numbers;
    // What each EEPROM slot is known to hold (its 16 data bytes); unknown when
    // its checksum failed at loading, so a save never blanks a damaged slot.
    QByteArray m_SlotContents[SERIALNUM_NUM_SPECIALS];
    bool m_SlotKnown[SERIALNUM_NUM_SPECIALS];
};

// Copies the "INST" entry's text into a static buffer and returns it.
extern "C" const char* GetSerialNum();
