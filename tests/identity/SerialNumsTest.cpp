/*
 * Exercises the serial-number store through its singleton and checks where each value lands: PCB
 * and AES in checksummed EEPROM slots, names such as INST, OEM and GREEN as Base64 entries in
 * serialnums.ini. The tests go through Write and Read, then look at the EEPROM bytes and the file
 * directly, so an error shared by the store's own writer and reader still shows. The start-up test
 * runs the other way round: it prepares the file and the slots before its first call on the store.
 */
#include "identity/SerialNums.h"
#include "IdentityFixture.h"
#include "base/Access.h"
#include "base/FileNames.h"
#include "identity/InstrumentModel.h"
#include "base/StatusCodes.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <sys/stat.h>

namespace
{
// Byte offsets into the EEPROM. A slot takes 20 bytes, 16 of data and a 4-byte checksum word, so
// the two are adjacent (156 + 20 = 176) and a 40-byte read from SLOT_AES covers both.
constexpr int SLOT_AES = 156;
constexpr int SLOT_PCB = 176;

class SerialNumsStore : public IdentityFixture
{
protected:
    static SerialNums* Store() { return SerialNums::Instance(); }
    static QString IniPath()
    {
        return FileNames::PathInVolume(fvFINGERPRINT, QStringLiteral("serialnums.ini"));
    }
    // SERIAL_NUM_ACCESS_WRITE is refused below the factory level, so the level is raised just
    // around the call. Dropping back to user matters to NamesAndAccess, which expects a direct
    // write after this helper to be refused.
    static void Write(const char* name, const QByteArray& value)
    {
        Access::SetAccessIgnorePassword(eAccessFactory);
        Store()->SetString(QLatin1String(name), value, SERIAL_NUM_ACCESS_WRITE);
        Access::SetAccessIgnorePassword(eAccessUser);
    }
    // A name without a value gives the text ZELxUNKNOWN rather than an empty array; a name the
    // store doesn't know raises STATUS_BAD_CMD_ARG.
    static QByteArray Read(const char* name)
    {
        return Store()->GetString(QLatin1String(name), SERIAL_NUM_ACCESS_INTERNAL);
    }
};
} // namespace

TEST_F(SerialNumsStore, SlotChecksumIsTheX25Crc)
{
    // 0x906E is the published check value of CRC-16/X-25 for these nine digits. The fixture's own
    // Crc16X25 must meet it too, since the random comparison below uses it as the reference.
    EXPECT_EQ(SerialNums::SlotChecksum("123456789"), 0x906E);
    EXPECT_EQ(Crc16X25("123456789"), 0x906E);
    // An erased slot's word: A9 2D 00 00.
    EXPECT_EQ(SlotImage(SerialNums::UnsetValue()).mid(16), QByteArray("\xA9\x2D\x00\x00", 4));
    // The fixed seed makes a failing block come up again on the next run.
    std::mt19937 rng(7);
    for (int i = 0; i < 20; ++i)
    {
        const QByteArray data = ToArray(RandomBytes(rng, 16));
        EXPECT_EQ(SerialNums::SlotChecksum(data), Crc16X25(data));
    }
}

TEST_F(SerialNumsStore, BlankInstrumentReadsUnknown)
{
    for (const char* name : {"INST", "OEM", "PCB", "MODEL", "WHITE", "GREEN", "AES"})
    {
        EXPECT_EQ(Read(name), QByteArray("ZELxUNKNOWN")) << name;
        EXPECT_FALSE(Store()->IsStringSet(QLatin1String(name))) << name;
    }
    // The filler shows that a failed lookup leaves the caller's buffer alone instead of clearing
    // it.
    QByteArray key("untouched");
    EXPECT_FALSE(Store()->GetStoredKey(&key));
    EXPECT_EQ(key, QByteArray("untouched"));
    EXPECT_EQ(Store()->GetInstrumentSerialNum(), 0u);
    EXPECT_EQ(GetModelId(), 2);
    // Nothing was written: the erased EEPROM stays erased.
    EXPECT_EQ(EepromBytes(SLOT_AES, 40), QByteArray(40, '\xFF'));
}

TEST_F(SerialNumsStore, SlotsHoldTheBytesAndTheirChecksum)
{
    const QByteArray key = ToArray(RandomBytes(m_Rng, 16));
    Write("PCB", "AB12");
    Write("AES", key);
    // The four characters are padded with twelve zero bytes to fill the 16-byte data part, and the
    // checksum covers the padding as well.
    EXPECT_EQ(EepromBytes(SLOT_PCB, 20), SlotImage(QByteArray("AB12") + QByteArray(12, '\0')));
    EXPECT_EQ(EepromBytes(SLOT_AES, 20), SlotImage(key));
    // In this run the entry is what was written; the slot's fill comes back after a restart.
    EXPECT_EQ(Read("PCB"), QByteArray("AB12"));
    QByteArray stored;
    ASSERT_TRUE(Store()->GetStoredKey(&stored));
    EXPECT_EQ(stored, key);
    // Neither slot lands in the INI file.
    QSettings ini(IniPath(), QSettings::IniFormat);
    EXPECT_FALSE(ini.contains("AES"));
    EXPECT_FALSE(ini.contains("PCB"));
}

TEST_F(SerialNumsStore, IniEntriesAreBase64ByteArraysInAPrivateFile)
{
    Write("INST", "SN 001234");
    Write("MODEL", "ZEL520");
    QFileInfo info(IniPath());
    ASSERT_TRUE(info.exists());
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(IniPath()).constData(), &st), 0);
    // The mask drops the file-type bits from st_mode, leaving the permissions: read and write for
    // the owner, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile file(IniPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // QSettings wraps a QByteArray value as @ByteArray(...) in the INI text. Searching the raw
    // text pins that form, which a read through QSettings would hide.
    EXPECT_TRUE(text.contains("INST=@ByteArray(" + QByteArray("SN 001234").toBase64() + ")"))
        << text.constData();
    EXPECT_TRUE(text.contains("MODEL=@ByteArray(" + QByteArray("ZEL520").toBase64() + ")"))
        << text.constData();
    // Untouched slots stay erased.
    EXPECT_EQ(EepromBytes(SLOT_AES, 40), QByteArray(40, '\xFF'));
    EXPECT_EQ(GetModelId(), 1);
}

TEST_F(SerialNumsStore, StartLoadsTheFileAndTheSlots)
{
    // What an earlier run left: a byte-array value, a hand-written plain Base64
    // value, a lower-case key, a valid board-serial slot and a damaged key slot.
    {
        // The inner scope matters: QSettings writes its changes out when it is destroyed, so the
        // file is complete before the store is asked for anything.
        QSettings ini(IniPath(), QSettings::IniFormat);
        ini.setValue("INST", QVariant(QByteArray("SN 4711").toBase64()));
        ini.setValue("MODEL", QString::fromLatin1(QByteArray("QUILLBRAMBLE").toBase64()));
        ini.setValue("oem", QVariant(QByteArray("lower").toBase64()));
    }
    const QByteArray pcb = QByteArray("AB12") + QByteArray(12, '\0');
    SetEepromBytes(SLOT_PCB, SlotImage(pcb));
    QByteArray damaged = SlotImage(ToArray(RandomBytes(m_Rng, 16)));
    // One flipped data bit leaves the stored checksum word as it was, so the two no longer agree
    // and the slot must count as unset.
    damaged[3] = static_cast<char>(damaged.at(3) ^ 0x01);
    SetEepromBytes(SLOT_AES, damaged);

    EXPECT_EQ(Read("INST"), QByteArray("SN 4711"));
    EXPECT_EQ(Store()->GetInstrumentSerialNum(), 4711u);
    EXPECT_EQ(GetModelId(), 3);
    // Loaded from the slot, the value has all 16 bytes, zero fill included; compare the bare AB12
    // read back in the run that wrote it.
    EXPECT_EQ(Read("PCB"), pcb);
    EXPECT_EQ(Read("OEM"), QByteArray("ZELxUNKNOWN")); // "oem" loads but is never reached
    EXPECT_FALSE(Store()->IsStringSet("AES"));
    EXPECT_EQ(Read("AES"), QByteArray("ZELxUNKNOWN"));

    // A later save rewrites neither the unchanged slot nor, with blanks, the damaged one.
    Write("GREEN", "g1");
    // The comparison is with the damaged bytes, so a save that replaced them with a blank slot
    // image would fail here.
    EXPECT_EQ(EepromBytes(SLOT_AES, 20), damaged);
    EXPECT_EQ(EepromBytes(SLOT_PCB, 20), SlotImage(pcb));
    QSettings ini(IniPath(), QSettings::IniFormat);
    EXPECT_EQ(QByteArray::fromBase64(ini.value("GREEN").toByteArray()), QByteArray("g1"));
    EXPECT_TRUE(ini.contains("oem"));
}

TEST_F(SerialNumsStore, SaveRestoresKeysTheFileLost)
{
    Write("INST", "1001");
    ASSERT_TRUE(QFile::remove(IniPath()));
    // Writing OEM has to bring INST back as well: the save puts out the entries held in memory,
    // not just the one that changed.
    Write("OEM", "o");
    QSettings ini(IniPath(), QSettings::IniFormat);
    EXPECT_EQ(QByteArray::fromBase64(ini.value("INST").toByteArray()), QByteArray("1001"));
    EXPECT_EQ(QByteArray::fromBase64(ini.value("OEM").toByteArray()), QByteArray("o"));
}

TEST_F(SerialNumsStore, ClearResetsTheSlotsAndEmptiesTheStore)
{
    Write("PCB", "AB12");
    Write("AES", ToArray(RandomBytes(m_Rng, 16)));
    Write("INST", "77");
    Store()->Clear(true);
    // A cleared slot is not an erased one: it holds the unset value with a valid checksum word,
    // where an erased slot is all 0xFF.
    EXPECT_EQ(EepromBytes(SLOT_AES, 20), SlotImage(SerialNums::UnsetValue()));
    EXPECT_EQ(EepromBytes(SLOT_PCB, 20), SlotImage(SerialNums::UnsetValue()));
    for (const char* name : {"INST", "PCB", "AES"})
        EXPECT_EQ(Read(name), QByteArray("ZELxUNKNOWN")) << name;
    // With no key stored, a null output pointer is accepted and the answer is simply false.
    EXPECT_FALSE(Store()->GetStoredKey(nullptr));
    EXPECT_EQ(Store()->GetInstrumentSerialNum(), 0u);
}

TEST_F(SerialNumsStore, NamesAndAccess)
{
    Write("INST", "5");
    // A lower-case request finds the upper-case entry, whereas an entry stored in lower case, like
    // "oem" in the start-up test, is not found.
    EXPECT_EQ(Store()->GetString("inst", SERIAL_NUM_ACCESS_READ), QByteArray("5"));
    EXPECT_EQ(StatusOf([] { Read("SERIAL"); }), STATUS_BAD_CMD_ARG);
    EXPECT_EQ(StatusOf([] { Store()->SetString("SERIAL", "x", SERIAL_NUM_ACCESS_INTERNAL); }),
              STATUS_BAD_CMD_ARG);
    // Writing for a command needs the factory level.
    EXPECT_EQ(StatusOf([] { Store()->SetString("OEM", "x", SERIAL_NUM_ACCESS_WRITE); }), STATUS_BAD_CMD_ARG);
    EXPECT_EQ(Read("OEM"), QByteArray("ZELxUNKNOWN"));
    // Asking whether an unknown name is set answers false; reading or writing the same name raises
    // an error.
    EXPECT_FALSE(Store()->IsStringSet("SERIAL"));
    // An empty entry is set; the unset value is not.
    Write("WHITE", "");
    EXPECT_TRUE(Store()->IsStringSet("WHITE"));
    Write("GREEN", SerialNums::UnsetValue());
    EXPECT_FALSE(Store()->IsStringSet("GREEN"));
}

TEST_F(SerialNumsStore, InstrumentSerialFromTheDigits)
{
    // Letters, spaces and tabs drop out, but a hyphen stays: "SN 0012-34" gives "0012-34", which
    // is no number, so the value is 0. 99999999999 is above the 32-bit limit of 4294967295 and
    // also gives 0. Text ends at an embedded zero byte, so the last case gives 12. Its literal is
    // split in two because "\034" would be read as a single octal escape, and the length 5 is
    // passed so that the zero byte doesn't end the array.
    const struct
    {
        QByteArray inst;
        const char* digits;
        uint32_t number;
    } cases[] = {
        {"SN 001234", "001234", 1234},
        {"SN 0012-34", "0012-34", 0},
        {"ab\t12 34", "1234", 1234},
        {"SN", "", 0},
        {"99999999999", "99999999999", 0},
        {QByteArray("12\0"
                    "34",
                    5),
         "12", 12},
    };
    for (const auto& c : cases)
    {
        Write("INST", c.inst);
        EXPECT_EQ(Store()->GetInstrumentSerialNumString(), QString::fromLatin1(c.digits))
            << c.inst.constData();
        EXPECT_EQ(Store()->GetInstrumentSerialNum(), c.number) << c.inst.constData();
    }
}

TEST_F(SerialNumsStore, ModelTable)
{
    for (const char* name : {"ZEL510", "ZEL520", "BASE", "QUILLBRAMBLE"})
        EXPECT_TRUE(IsModelValid(QLatin1String(name))) << name;
    // Matching is exact: neither case nor a leading space is forgiven, and the empty name is not a
    // model.
    for (const char* name : {"zel520", " ZEL520", "ZEL530", ""})
        EXPECT_FALSE(IsModelValid(QLatin1String(name))) << name;
}
