// The factory data store, the FILTER and LUT commands and the gloss reading
// from a host, against the firmware process on the simulated board: an empty
// factory folder, values across restarts, damaged factory files at boot, and
// the gloss reading's lamps on the board's trace.
#include "blackbox/InstrumentHost.h"

#include <QJsonArray>
#include <QSettings>

namespace
{
// The fixture leaves the boot to each case, so that a case can first put its own files into the
// factory folder.
class FactoryBlackBoxTest : public InstrumentHost
{
protected:
    // Call it while no firmware runs, so that the next Boot() finds the file. A failed ASSERT
    // leaves only this helper, not the calling case. The file is closed when the helper returns,
    // which completes the write.
    static void WriteFactoryFile(const char* name, const QByteArray& bytes)
    {
        QDir().mkpath(TempRoot::Path() + "/factory");
        QFile file(TempRoot::Path() + "/factory/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // A whole file through FILE GET, packet by packet.
    QByteArray FileGet(const QString& volume, const QString& name)
    {
        // The request with "!" opens the transfer; the ones without it fetch the packets. The
        // first argument of each packet counts those still to come, and 0 ends the loop. The guard
        // stops a transfer that never gets to 0.
        EXPECT_EQ(Command(QString("FILE GET %1 %2 !").arg(volume, name)), QString("FILE 0x00"));
        QByteArray bytes;
        for (int guard = 0; guard < 1000; ++guard)
        {
            SCP answer = AskPacket(*m_Host, QString("FILE GET %1 %2").arg(volume, name));
            if (!answer.IsStatusOk())
            {
                ADD_FAILURE() << answer.GetStatusString().toStdString();
                break;
            }
            bytes += answer.GetBinary();
            if (answer.GetArgInt(0) == 0)
                break;
        }
        return bytes;
    }
    // The 'f' format with no decimals writes the mark as a plain whole number; the default format
    // would turn a large one into an exponent and lose digits.
    static QJsonArray Events(double since)
    {
        return Control(QStringLiteral(R"({"op": "trace.get", "since": %1})").arg(since, 0, 'f', 0).toUtf8())
            .value("events")
            .toArray();
    }
    // Only the "last" field is used, as the mark to hand to Events(); the events in the answer are
    // ignored.
    static double LastEvent()
    {
        return Control(R"({"op": "trace.get", "kind": "violation"})").value("last").toDouble();
    }
    // Gives the channel of a two-byte transfer on bus 0, chip select 0, and -1 for every other
    // event. The channel is the upper half of the first byte: 0x10 gives 1. The cast to uint8_t
    // keeps a byte such as 0x90 from turning negative where char is signed; it gives 9.
    static int AdcChannel(const QJsonObject& event)
    {
        if (event.value("kind").toString() != "spi" || event.value("bus").toInt() != 0 ||
            event.value("cs").toInt() != 0)
            return -1;
        const QByteArray tx = QByteArray::fromHex(
            event.value("transfers").toArray().at(0).toObject().value("tx").toString().toLatin1());
        return tx.size() == 2 ? uint8_t(tx[0]) >> 4 : -1;
    }
};
} // namespace

TEST_F(FactoryBlackBoxTest, AnEmptyFactoryFolderGivesTheDefaultsAndEveryKey)
{
    Boot();
    QStringList cwl;
    for (int wl = 400; wl <= 700; wl += 10)
        cwl << QString("%1.0000").arg(wl);
    EXPECT_EQ(Command("FILTER GET CWL ALL"), "FILTER 0x00 " + cwl.join(' '));
    EXPECT_EQ(Command("FILTER GET FLEXPROFILE 400"), "FILTER 0x00 1.0073");
    EXPECT_EQ(Command("FILTER GET CALEXPOSURE 460"), "FILTER 0x00 0.0300");
    EXPECT_EQ(Command("FILTER GET MEASILLUMINTENSITYBLUE2 500"), "FILTER 0x00 100.0000");
    // 500 and 510 are neighbouring steps, so this pair pins the place where the default drops from
    // 100 to 0.
    EXPECT_EQ(Command("FILTER GET MEASILLUMINTENSITYBLUE2 510"), "FILTER 0x00 0.0000");
    EXPECT_EQ(Command("FILTER GET CRUDBCRA 700"), "FILTER 0x00 89.7900");
    // 405 lies between two steps of 10 and is refused, not rounded to a neighbour.
    EXPECT_EQ(Command("FILTER GET CWL 405"), "FILTER 0xFE");
    EXPECT_EQ(Command("FILTER GET CWL BIAS"), "FILTER 0x00");
    EXPECT_EQ(Command("FILTER GET BOGUS 550"), "FILTER 0x02");
    EXPECT_EQ(Command("LUT SET rgb"), "LUT 0x00");
    EXPECT_EQ(Command("LUT SET XYZ"), "LUT 0x02");
    EXPECT_EQ(Command("LUT SET"), "LUT 0x03");

    const QByteArray ini = FileGet("factory", "factorymanager.ini");
    // Counts the lines with "=", which leaves out section headings and blank lines. The folder was
    // empty before the boot, so every key counted was written by the firmware.
    int keys = 0;
    for (const QByteArray& line : ini.split('\n'))
        if (line.contains('='))
            ++keys;
    EXPECT_EQ(keys, 840);
    // The line breaks on both sides make the whole line match: neither a longer key with this
    // ending nor a value such as 10 would pass.
    EXPECT_TRUE(ini.contains("\nFIRST_USE_FLAG=1\n"));
    EXPECT_TRUE(ini.contains("\nCAL_WHITE_SCALEBIAS=1\n"));

    // Comes last, because the commands above need the level this gives up.
    EXPECT_EQ(Command("ACCESS SET level user"), "ACCESS 0x00");
    EXPECT_EQ(Command("FILTER GET CWL 550"), "FILTER 0x01");
}

TEST_F(FactoryBlackBoxTest, FilterValuesSurviveARestartAsTheyWereSaved)
{
    Boot();
    EXPECT_EQ(Command("FILTER SET MEASEXPOSURE 550 0.03"), "FILTER 0x00");
    EXPECT_EQ(Command("FILTER SET MEASEXPOSURE ALL 0.03"), "FILTER 0x02");
    EXPECT_EQ(Command("FILTER SET MEASEXPOSURE 550 0.03 0.04"), "FILTER 0x02");
    QStringList values;
    // Item 9, for 490, is 120 and the other thirty are 50. The list is refused as a whole: 400
    // stands before the odd item and still reads 35.0000, not 50.
    for (int k = 0; k < 31; ++k)
        values << (k == 9 ? "120" : "50");
    EXPECT_EQ(Command("FILTER SET MEASILLUMINTENSITYWHITE2 ALL " + values.join(' ')), "FILTER 0x02");
    EXPECT_EQ(Command("FILTER GET MEASILLUMINTENSITYWHITE2 400"), "FILTER 0x00 35.0000");
    // This value is taken and read back at once, but after the restart it is 1.0000 again, unlike
    // MEASEXPOSURE, which is kept.
    EXPECT_EQ(Command("FILTER SET FOVSSCALSCALEMEAS 550 2.5"), "FILTER 0x00");
    EXPECT_EQ(Command("FILTER GET FOVSSCALSCALEMEAS 550"), "FILTER 0x00 2.5000");
    Restart();
    EXPECT_EQ(Command("FILTER GET MEASEXPOSURE 550"), "FILTER 0x00 0.0300");
    EXPECT_EQ(Command("FILTER GET MEASILLUMINTENSITYWHITE2 480"), "FILTER 0x00 35.0000");
    EXPECT_EQ(Command("FILTER GET FOVSSCALSCALEMEAS 550"), "FILTER 0x00 1.0000");
}

TEST_F(FactoryBlackBoxTest, DamagedFactoryFilesAreLoggedAndTheBootCompletes)
{
    WriteFactoryFile("lutrgb.bin", QByteArray(24575, '\x07'));
    // A count of 1 and a frame header that promises more than the file holds.
    QByteArray bias(4, '\0');
    // The count takes four bytes, lowest first, so setting byte 0 of four zeros makes it 1.
    bias[0] = 1;
    bias += QByteArray::fromHex("4000000000000000010000000400000004000000") + QByteArray(10, '\0');
    WriteFactoryFile("biasframe.bin", bias);
    Boot();
    const QString errors = Command("ERROR GET");
    EXPECT_TRUE(errors.contains("0x02 - STATUS_BAD_CMD_ARG - LoadLUT_RGB: Couldn't load file " +
                                TempRoot::Path() + "/factory/lutrgb.bin"))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains("Couldn't load frame file " + TempRoot::Path() + "/factory/biasframe.bin"))
        << errors.toStdString();
    // A filter value still answers, so the two damaged files did not keep the rest of the store
    // from being set up.
    EXPECT_EQ(Command("FILTER GET CWL 700"), "FILTER 0x00 700.0000");
}

TEST_F(FactoryBlackBoxTest, GlossLightsOnlyLampTwoWhiteAndLeavesEveryLampOff)
{
    Boot();
    // A gloss reading waits while an operation runs.
    WaitForBootOperations();
    Control(R"({"op": "adc.set", "gloss_dark_volts": 0.05, "gloss_full_volts": 0.66667})");
    EXPECT_EQ(Command("ACCESS SET level user"), "ACCESS 0x00");
    EXPECT_EQ(Command("GLOSS GET"), "GLOSS 0x85");
    // Taken just before the reading, so that lamps lit and conversions made earlier, during the
    // boot, stay out of the events examined.
    const double mark = LastEvent();
    const QStringList answer = Command("GLOSS GET counts").split(' ');
    ASSERT_EQ(answer.size(), 3);
    EXPECT_EQ(answer[1], "0x00");
    EXPECT_NEAR(answer[2].toDouble(), 0.5, 0.0006);
    EXPECT_EQ(Command("GLOSS GET RAW"), "GLOSS 0x02");
    EXPECT_EQ(Command("GLOSS GET COUNTS EXTRA"), "GLOSS 0x03");
    EXPECT_EQ(Command("ACCESS SET level factory test-fac-pw"), "ACCESS 0x00");
    EXPECT_EQ(Command("ILLUMINATOR GET ALL WHITE"), "ILLUMINATOR 0x00 0 0.00 0 0.00 0 0.00");

    // Only lamp 2 lit; the first of the lit read's run of gloss conversions
    // (the monitor's sweep converts channel 1 once, between others) 10 ms later.
    const QJsonArray events = Events(mark);
    // -1 stands for "not seen yet"; the two ASSERT_GE checks after the loop catch a lamp or a read
    // that never showed up.
    double litAt = -1, litReadAt = -1;
    for (int i = 0; i < events.size(); ++i)
    {
        const QJsonObject event = events[i].toObject();
        if (event.value("kind") == "gpio" && event.value("level").toInt() == 1)
        {
            const int pin = event.value("pin").toInt();
            EXPECT_TRUE(pin != 91 && pin != 13) << "lamp on pin " << pin;
            if (pin == 63 && litAt < 0)
                litAt = event.value("sim_us").toDouble();
        }
        // A conversion of channel 1 counts only if the next conversion is of channel 1 too; events
        // that are no conversions are passed over. With channels 1, 4, 1, 1 the first is skipped,
        // as 4 follows it, and the third is taken.
        if (litAt >= 0 && litReadAt < 0 && AdcChannel(event) == 1)
            for (int j = i + 1; j < events.size(); ++j)
            {
                const int next = AdcChannel(events[j].toObject());
                if (next >= 0)
                {
                    if (next == 1)
                        litReadAt = event.value("sim_us").toDouble();
                    break;
                }
            }
    }
    ASSERT_GE(litAt, 0);
    ASSERT_GE(litReadAt, 0);
    // Both times are microseconds of the simulated clock, so 10000 is 10 ms whatever the speed of
    // the test machine.
    EXPECT_GE(litReadAt - litAt, 10000);

    // A converter failure part-way: its status, and the lamps off.
    Control(R"({"op": "fault.set", "device": "spidev0.0", "errno": "EIO", "after": 150, "count": 1})");
    EXPECT_EQ(Command("GLOSS GET COUNTS"), "GLOSS 0x48");
    // Asked of the board over the control socket, so it shows the state of the lamps themselves
    // and not what the firmware believes.
    for (const QJsonValue& lamp : Control(R"({"op": "lamps.get"})").value("lamps").toArray())
        EXPECT_FALSE(lamp.toObject().value("enable").toBool()) << lamp.toObject().value("lamp").toInt();

    // While an operation runs, the lamps are its own.
    EXPECT_TRUE(Command("MOTOR HOME").startsWith("MOTOR 0x05"));
    // Has to follow MOTOR HOME at once, while the homing still runs. The reading is refused with
    // 0x11, not queued.
    EXPECT_EQ(Command("GLOSS GET COUNTS"), "GLOSS 0x11");
}

// A factory file that cannot be parsed is named in the error log and kept
// beside it, byte for byte, before the boot's first save replaces it.
TEST_F(FactoryBlackBoxTest, ADamagedFactoryIniIsReportedAndKeptBeforeItIsSaved)
{
    const struct
    {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"a syntax error", QByteArray("[General]\nFIRST_USE_FLAG=1\n[broken\nCWL_400=401\n")},
        // A first use: the boot saves the store at once.
        {"control bytes", QByteArray("[General]\nFIRST_USE_FLAG=0\nCWL_400=4\x01\x02\x03\n")},
    };
    const QString path = TempRoot::Path() + "/factory/factorymanager.ini";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Without this the second round could find the copy kept in the first and pass on it.
        QFile::remove(path + ".damaged");
        WriteFactoryFile("factorymanager.ini", c.bytes);
        Boot();
        EXPECT_TRUE(Command("ERROR GET").contains("Factory data file " + path + " is damaged"))
            << Command("ERROR GET").toStdString();
        QFile kept(path + ".damaged");
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), c.bytes);
        // Empties the log, so that the message looked for in the next round can only come from
        // that round's boot.
        ASSERT_EQ(Command("ERROR CLEAR"), "ERROR 0x00");
        // The firmware has to be stopped before the next round writes its damaged file, or that
        // file would not be the one a boot reads.
        m_Host.reset();
        ASSERT_EQ(m_Fw.Terminate(), 0);
    }
    // The file the firmware saved is sound: nothing more is reported or kept.
    ASSERT_TRUE(QFile::remove(path + ".damaged"));
    // Boots on the file the last round left behind, with no WriteFactoryFile in between.
    Boot();
    EXPECT_FALSE(Command("ERROR GET").contains("is damaged"));
    EXPECT_FALSE(QFile::exists(path + ".damaged"));
}
