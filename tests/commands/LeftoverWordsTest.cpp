// Words after the last one a command takes, in process on the simulated
// board: each form is refused with STATUS_BAD_CMD_FORMAT before it acts, so
// the volumes' files, the EEPROM, the identity, the level, the lamps, the
// pins and the operations are as they were.
#include "InstrumentCommandFixture.h"
#include "sim/board/chips/SimEeprom.h"
#include "support/Printers.h"

#include <QCryptographicHash>
#include <QDir>

namespace
{
const FileVolume VOLUMES[] = {fvUSER, fvFACTORY, fvBACKUP, fvDEV};

class LeftoverWordsTest : public InstrumentCommandFixture
{
protected:
    void SetUp() override
    {
        InstrumentCommandFixture::SetUp();
        for (FileVolume volume : VOLUMES)
        {
            ASSERT_TRUE(QDir().mkpath(FileNames::PathInVolume(volume, QString())));
            WriteFile(volume, "keep.txt", Pattern(300, volume));
        }
        WriteFile(fvUSER, "second.bin", Pattern(5000, 9));
    }

    // What a refused command must leave as it was.
    QStringList Snapshot()
    {
        QStringList state;
        for (FileVolume volume : VOLUMES)
        {
            const QDir dir(FileNames::PathInVolume(volume, QString()));
            for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name))
                // The firmware's own log grows with every command.
                if (name != QLatin1String("debuglog"))
                    state << dir.path() + '/' + name + ' ' +
                                 QCryptographicHash::hash(ReadFile(volume, name), QCryptographicHash::Md5)
                                     .toHex();
        }
        const std::vector<uint8_t> eeprom = SimBoard::Eeprom().Image();
        state << QByteArray(reinterpret_cast<const char*>(eeprom.data()), int(eeprom.size())).toHex();
        // Idle operations answer 0x07 however often they are asked.
        for (const char* probe :
             {"ACCESS GET level", "SERIALNUM GET PCB", "ILLUMINATOR GET 5 WHITE", "MOTOR GET POSITION",
              "ODOMETER GET ALL", "HEATER GET 1 ENABLED", "POWER GET", "CALWHITE DONE?", "CALBLACK DONE?",
              "CALSIDESENSOR DONE?", "CALPLAQUE DONE?", "MOTOR DONE?", "CAMERA DONE?", "MEAS DONE?"})
            state << Ask(probe);
        return state;
    }
    // Whether the firmware drove or set up either spare line since `seq`.
    bool SparePinsTouched(uint64_t seq)
    {
        for (const SimTraceEvent& event : SimBoard::World().TraceSince(seq, QStringLiteral("gpio")))
        {
            const int pin = event.data.value("pin").toInt();
            if (pin == 12 || pin == 46)
                return true;
        }
        return false;
    }
};
} // namespace

TEST_F(LeftoverWordsTest, EveryFormIsRefusedBeforeItActs)
{
    SetLevel(eAccessDeveloper);
    const QByteArray payload("payload");
    const struct
    {
        const char* command;
        QByteArray binary;
    } forms[] = {
        {"FILE FORMAT user x", {}},
        {"FILE FORMAT user ! x", {}},
        {"FILE FORMAT user 1 2 3", {}},
        {"FILE FORMAT user !!", {}},
        {"FILE FORMAT FFS x", {}},
        {"FILE FORMAT FFS ! x", {}},
        {"FILE FORMAT factory now", {}},
        {"FILE PUT user a.txt 0 ! X", payload},
        {"FILE PUT user keep.txt 0 ! X", payload},
        {"FILE PUT user keep.txt 0 X", payload},
        {"FILE DELETE user keep.txt x", {}},
        {"FILE BACKUP now", {}},
        {"FILE RESTORE now", {}},
        {"EEPROM WRITE 20 extra", QByteArray("\x55\xAA", 2)},
        {"SERIALNUM SET PCB SN7 extra", {}},
        {"ACCESS SET level user extra words", {}},
        {"SYSTEM UNLOCK extra", QByteArray(32, 'z')},
        {"GPIO SET OUT 1 12 HI extra", {}},
        {"GPIO SET IN 2 14 HI", {}},
        {"ILLUMINATOR SET ILLUM1 WHITE 50 extra", {}},
        {"ILLUMINATOR ENABLE ILLUM1 extra", {}},
        {"ILLUMINATOR ENABLE 5 extra", {}},
        {"CALWHITE RUN FORCE FACTORY extra", {}},
        {"CALBLACK RUN FORCE x y", {}},
        {"CALSIDESENSOR RUN FACTORY FORCE extra", {}},
        {"CALPLAQUE GENERATE FACTORY FORCE extra", {}},
        {"MOTOR SEEK 560 extra", {}},
        {"MOTOR SEEK RELATIVE 20 extra", {}},
        {"MOTOR LEARNWHEEL now", {}},
        {"MEAS RUN FORCE SIMPLE extra", {}},
        {"CAMERA CALIBRATE GAINS FACTORY extra", {}},
        {"POWER SET LOWPOWER extra", {}},
        {"ODOMETER CLEAR extra", {}},
        {"HEATER ENABLE 1 extra", {}},
    };
    // The first look brings up what the probes ask (the factory file, the odometers' save).
    Snapshot();
    const QStringList before = Snapshot();
    ASSERT_TRUE(before.join('\n').contains("/user/keep.txt")) << before.join('\n').toStdString();
    for (const auto& form : forms)
    {
        const uint64_t seq = SimBoard::World().LastTraceSeq();
        EXPECT_EQ(Status(form.command, form.binary), QString("0x03")) << form.command;
        EXPECT_EQ(Snapshot().join('\n'), before.join('\n')) << form.command;
        EXPECT_FALSE(SparePinsTouched(seq)) << form.command;
    }
    EXPECT_FALSE(Exists(fvUSER, "a.txt"));
    // The same commands without their leftovers still act.
    EXPECT_EQ(Status("FILE FORMAT user"), QString("0x00"));
    EXPECT_FALSE(Exists(fvUSER, "keep.txt"));
    EXPECT_FALSE(Exists(fvUSER, "second.bin"));
    EXPECT_TRUE(Exists(fvFACTORY, "keep.txt"));
    EXPECT_EQ(Status("FILE PUT user a.txt 0 !", payload), QString("0x00"));
    EXPECT_EQ(ReadFile(fvUSER, "a.txt"), payload);
    EXPECT_EQ(Status("EEPROM WRITE 20", QByteArray("\x55\xAA", 2)), QString("0x00"));
    EXPECT_EQ(SimBoard::Eeprom().Image()[20], 0x55);
    EXPECT_EQ(Status("ILLUMINATOR SET ILLUM1 WHITE 50"), QString("0x00"));
    EXPECT_EQ(Ask("ILLUMINATOR GET ILLUM1 WHITE"), QString("ILLUMINATOR 0x00 0 50.00"));
}

// Forms whose word the command's own rules take: kept as they are.
TEST_F(LeftoverWordsTest, FormsTheCommandsDefineAreKept)
{
    // A number in the verb's place makes the noun's default row run without arguments.
    EXPECT_EQ(Ask("VERSION -1"), Ask("VERSION"));
    EXPECT_EQ(Ask("CALSTATUS -1"), Ask("CALSTATUS"));
    // A register number is taken by its low 8 bits.
    EXPECT_EQ(Ask("CAMERA GET REGISTER -1"), Ask("CAMERA GET REGISTER 255"));
    EXPECT_EQ(Ask("CAMERA GET REGISTER 256"), Ask("CAMERA GET REGISTER 0"));
    // Each answers as the command's rules say, and what the probe reads stays as it was
    // (the driver on, so that a word taken for "off" would show).
    ASSERT_EQ(Ask("MOTOR SET POWER ON"), QString("MOTOR 0x00"));
    const struct
    {
        const char* form;
        const char* answer;
        const char* probe;
    } kept[] = {
        // An optional second word, accepted without effect: the value.
        {"ODOMETER GET MEASUREMENTS extra", "ODOMETER 0x00 0", "ODOMETER GET MEASUREMENTS"},
        // A word that is no state leaves the driver as it was.
        {"MOTOR SET POWER MAYBE", "MOTOR 0x00", "MOTOR GET POWER"},
        // A last name without its value is passed over.
        {"PARAM SET MOTORRUNSPEED", "PARAM 0x00", "PARAM GET MOTORRUNSPEED"},
        // Any option word after MINMAX is ignored; no tick has recorded a temperature.
        {"HEATER GET 1 MINMAX NOW", "HEATER 0x07", "HEATER GET 1 MINMAX"},
    };
    for (const auto& k : kept)
    {
        const QString before = Ask(k.probe);
        EXPECT_EQ(Ask(k.form), QString(k.answer)) << k.form;
        EXPECT_EQ(Ask(k.probe), before) << k.form;
    }
    EXPECT_EQ(Ask("MOTOR GET POWER"), QString("MOTOR 0x00 ON"));
    EXPECT_EQ(Ask("PARAM GET MOTORRUNSPEED"), QString("PARAM 0x00 5025"));
    EXPECT_EQ(Ask("HEATER GET 1 MINMAX"), QString("HEATER 0x07"));
}
