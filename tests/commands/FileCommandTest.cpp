/*
 * Plays the host's side of the file commands and checks the answers, the volumes and what is left
 * on disk. A download is set up by a request with "!" and fetched by repeated requests without it,
 * while the first packet of an upload carries both the "!" and data. In both directions the number
 * counts the packets still to come and ends at 0. Transfer state belongs to the source and lasts
 * from one command to the next, so the order of requests matters. Further tests cover access per
 * volume, listings, space figures, formatting with its effect on the serial numbers, and backup.
 */
#include "CommandFixture.h"

#include "commands/CmdHandler_File.h"
#include "identity/SerialNums.h"
#include "sim/board/SimBoard.h"
#include "sim/board/chips/SimEeprom.h"

#include <QDir>
#include <QFile>

#include <cstring>
#include <vector>

namespace
{
class FileCommandTest : public CommandFixture
{
protected:
    // Sets a download up and fetches every packet; returns the counts answered.
    std::vector<int> Download(const QString& volume, const QString& name, QByteArray* bytes,
                              std::vector<int>* sizes = nullptr, const QUuid* source = nullptr)
    {
        std::vector<int> counts;
        // The set-up answers neither a count nor data; the first packet comes with the next
        // request.
        EXPECT_EQ(Ask(QString("FILE GET %1 %2 !").arg(volume, name), QByteArray(), source),
                  QString("FILE 0x00"));
        bytes->clear();
        // The bound ends the loop even if the answered count never reaches 0.
        for (int guard = 0; guard < 100000; ++guard)
        {
            SCP answer = Send(QString("FILE GET %1 %2").arg(volume, name), QByteArray(), source);
            if (!answer.IsStatusOk())
            {
                ADD_FAILURE() << "packet answered " << answer.GetStatusString().toStdString();
                break;
            }
            // The packet answered with count 0 still carries data, so its bytes are added before
            // the loop ends.
            counts.push_back(answer.GetArgInt(0));
            if (sizes != nullptr)
                sizes->push_back(answer.GetBinary().size());
            *bytes += answer.GetBinary();
            if (counts.back() == 0)
                break;
        }
        return counts;
    }

    // Sends the bytes in packets of the given size, counting down to 0.
    void Upload(const QString& volume, const QString& name, const QByteArray& bytes, int packetSize,
                const QUuid* source = nullptr)
    {
        // Rounds up: 1025 bytes in packets of 256 give (1025 + 255) / 256 = 5. An empty file still
        // needs one packet, or nothing would be sent and no file created.
        const int packets = bytes.isEmpty() ? 1 : (bytes.size() + packetSize - 1) / packetSize;
        for (int k = 0; k < packets; ++k)
        {
            // With five packets the texts end in "4 !", "3", "2", "1" and "0"; the "!" goes with
            // the first packet only, because a second one would start the transfer afresh.
            const QString text =
                QString("FILE PUT %1 %2 %3%4").arg(volume, name).arg(packets - 1 - k).arg(k == 0 ? " !" : "");
            ASSERT_EQ(Ask(text, bytes.mid(k * packetSize, packetSize), source), QString("FILE 0x00")) << k;
        }
    }
};
} // namespace

TEST_F(FileCommandTest, DownloadPacketCountsAtTheBoundaries)
{
    SetPacketSize(300);
    // The first count is the size divided by the packet size, rounded down: 1000 / 300 gives 3, so
    // four packets follow, the last with the remaining 100 bytes. At 900 the remainder is 0 and
    // the last packet is empty; its count of 0 is still what tells the host that the file is
    // complete.
    const struct
    {
        int size;
        std::vector<int> counts;
        std::vector<int> sizes;
    } cases[] = {
        {1000, {3, 2, 1, 0}, {300, 300, 300, 100}},
        {900, {3, 2, 1, 0}, {300, 300, 300, 0}}, // exactly k packets: a last empty one
        {901, {3, 2, 1, 0}, {300, 300, 300, 1}}, // k packets and one byte
        {600, {2, 1, 0}, {300, 300, 0}},
        {299, {0}, {299}},
        {1, {0}, {1}},
        {0, {0}, {0}},
    };
    for (const auto& c : cases)
    {
        // Seeding with the size gives each case its own content, so bytes left from the file
        // before would not pass.
        const QByteArray content = Pattern(c.size, c.size);
        WriteFile(fvUSER, "f.bin", content);
        QByteArray got;
        std::vector<int> sizes;
        EXPECT_EQ(Download("user", "f.bin", &got, &sizes), c.counts) << c.size;
        EXPECT_EQ(sizes, c.sizes) << c.size;
        EXPECT_EQ(got, content) << c.size;
        // Every packet went: one more request is out of sequence.
        EXPECT_EQ(Ask("FILE GET user f.bin"), QString("FILE 0xB3")) << c.size;
    }
}

TEST_F(FileCommandTest, DownloadRequestsOutOfSequence)
{
    // 25 bytes in packets of 10 make three packets, counted 2, 1 and 0. Status 0xB3 marks a
    // request out of sequence and 0xB4 a file that is not there.
    SetPacketSize(10);
    WriteFile(fvUSER, "a.bin", Pattern(25));
    WriteFile(fvUSER, "b.bin", Pattern(25));
    WriteFile(fvBACKUP, "a.bin", Pattern(25));
    EXPECT_EQ(Ask("FILE GET user a.bin"), QString("FILE 0xB3")); // no set-up yet
    EXPECT_EQ(Ask("FILE GET user a.bin !"), QString("FILE 0x00"));
    EXPECT_EQ(Ask("FILE GET user b.bin"), QString("FILE 0xB3"));   // another file
    EXPECT_EQ(Ask("FILE GET backup a.bin"), QString("FILE 0xB3")); // the same name elsewhere
    EXPECT_EQ(Ask("FILE GET user a.bin ?"), QString("FILE 0x02"));
    // A set-up that fails does not displace the running transfer of a.bin, which goes on with
    // count 2 below.
    EXPECT_EQ(Ask("FILE GET user missing.bin !"), QString("FILE 0xB4"));
    // The refusals left the transfer where it was.
    EXPECT_EQ(Ask("FILE GET user a.bin"), QString("FILE 0x00 2"));
    // The name is lower-cased before it is compared with the transfer's, so this request continues
    // a.bin.
    EXPECT_EQ(Ask("FILE GET user A.BIN"), QString("FILE 0x00 1"));
}

TEST_F(FileCommandTest, DownloadIsFrozenAtItsSetUp)
{
    SetPacketSize(100);
    const QByteArray content = Pattern(250);
    WriteFile(fvUSER, "grow.bin", content);
    EXPECT_EQ(Ask("FILE GET user grow.bin !"), QString("FILE 0x00"));
    // A new packet size and a longer file shift nothing of the transfer under way.
    SetPacketSize(7);
    // Size and packet size stay at 250 and 100, which gives counts 2, 1, 0 with 100, 100 and 50
    // bytes. Working from the new values of 750 and 7 would start at 107.
    WriteFile(fvUSER, "grow.bin", content + Pattern(500, 3));
    QByteArray got;
    for (int expected : {2, 1, 0})
    {
        SCP answer = Send("FILE GET user grow.bin");
        ASSERT_TRUE(answer.IsStatusOk());
        EXPECT_EQ(answer.GetArgInt(0), expected);
        got += answer.GetBinary();
    }
    EXPECT_EQ(got, content);

    // A file that shrank below its size at the set-up cannot fill the packet.
    SetPacketSize(100);
    WriteFile(fvUSER, "shrink.bin", content);
    EXPECT_EQ(Ask("FILE GET user shrink.bin !"), QString("FILE 0x00"));
    EXPECT_EQ(Ask("FILE GET user shrink.bin"), QString("FILE 0x00 2"));
    // The first packet took bytes 0 to 99. The next needs 100 to 199, but the file now ends at
    // 150, so it is refused and not sent short.
    WriteFile(fvUSER, "shrink.bin", content.left(150));
    EXPECT_EQ(Ask("FILE GET user shrink.bin"), QString("FILE 0xB0"));
    QFile::remove(FileNames::PathInVolume(fvUSER, "shrink.bin"));
    // The file is looked up again for each packet, so its removal shows at once. That the answer
    // is not 0xB3 means the refusal before it left the transfer in place.
    EXPECT_EQ(Ask("FILE GET user shrink.bin"), QString("FILE 0xB4"));
}

TEST_F(FileCommandTest, PacketSizeFollowsTheConnection)
{
    // The limits are 100 bytes for TCP and 40 for other connections. The same 100-byte file
    // therefore starts at count 2 over USB (40, 40, 20) and at count 1 over TCP (100, then an
    // empty packet).
    SetPacketSize(100, 40);
    WriteFile(fvUSER, "f.bin", Pattern(100));
    EXPECT_EQ(Send("FILE GET user f.bin !", QByteArray(), nullptr, eCommConnectionUSB).GetStatusString(),
              QString("0x00"));
    SCP usb = Send("FILE GET user f.bin", QByteArray(), nullptr, eCommConnectionUSB);
    EXPECT_EQ(usb.GetArgInt(0), 2);
    EXPECT_EQ(usb.GetBinary().size(), 40);
    // A second source keeps this download apart from the USB one, which is still unfinished.
    const QUuid tcp = QUuid::createUuid();
    EXPECT_EQ(Ask("FILE GET user f.bin !", QByteArray(), &tcp), QString("FILE 0x00"));
    SCP answer = Send("FILE GET user f.bin", QByteArray(), &tcp);
    EXPECT_EQ(answer.GetArgInt(0), 1);
    EXPECT_EQ(answer.GetBinary().size(), 100);
}

TEST_F(FileCommandTest, UploadsRoundTripByteForByte)
{
    SetPacketSize(256);
    const struct
    {
        const char* name;
        // The sizes cover whole packets, one byte more, less than one packet, and nothing.
        int size;
    } cases[] = {{"exact.bin", 256 * 4}, {"plusone.bin", 256 * 4 + 1}, {"small.bin", 5}, {"empty.bin", 0}};
    for (const auto& c : cases)
    {
        const QByteArray content = Pattern(c.size, 7);
        Upload("user", c.name, content, 256);
        EXPECT_EQ(ReadFile(fvUSER, c.name), content) << c.name;
        QByteArray back;
        Download("user", c.name, &back);
        EXPECT_EQ(back, content) << c.name;
    }
    // Binary with the framing's own bytes in it survives.
    QByteArray awkward("a|b \x7E\x7F\0 |", 10);
    // The length of 10 takes in the zero inside the text and the one that ends the literal. Cut
    // into fours, the second packet ends in a space and the third begins with "|", so the
    // framing's separator is split across packets and must not be mistaken for the real one.
    Upload("user", "awkward.bin", awkward, 4);
    EXPECT_EQ(ReadFile(fvUSER, "awkward.bin"), awkward);
    // A file that has landed may not be writable by other users of the system.
    EXPECT_EQ(QFile(FileNames::PathInVolume(fvUSER, "awkward.bin")).permissions() & QFileDevice::WriteOther,
              0);
}

TEST_F(FileCommandTest, UploadOutOfSequenceLeavesNoPartialFile)
{
    WriteFile(fvUSER, "doc.txt", "the old text");
    EXPECT_EQ(Ask("FILE PUT user doc.txt 1", "x"), QString("FILE 0xB3")); // no "!" first
    // Two more packets are announced, so the transfer now expects 1 and then 0. Each refusal below
    // must leave that expectation, and the bytes gathered so far, as they are.
    EXPECT_EQ(Ask("FILE PUT user doc.txt 2 !", "one"), QString("FILE 0x00"));
    EXPECT_EQ(Ask("FILE PUT user doc.txt 1", "two"), QString("FILE 0x00"));
    EXPECT_EQ(Ask("FILE PUT user doc.txt 1", "again"), QString("FILE 0xB3")); // no count down
    EXPECT_EQ(Ask("FILE PUT user other.txt 0", "x"), QString("FILE 0xB3"));   // another file
    EXPECT_EQ(Ask("FILE PUT backup doc.txt 0", "x"), QString("FILE 0xB3"));   // another volume
    EXPECT_EQ(Ask("FILE PUT user doc.txt 0 ?", "x"), QString("FILE 0x03"));
    // Nothing of the transfer is in place, and the volume shows no temporary file.
    EXPECT_EQ(ReadFile(fvUSER, "doc.txt"), QByteArray("the old text"));
    EXPECT_FALSE(Exists(fvUSER, "other.txt"));
    // The upload is still open here, so its temporary file exists while the listing is made and
    // has to be left out of it.
    const QString listed = Ask("FILE LIST user");
    EXPECT_TRUE(listed.contains("\n  doc.txt")) << listed.toStdString();
    EXPECT_FALSE(listed.contains("tmp")) << listed.toStdString();
    // The host resends the expected packet and the file lands whole.
    EXPECT_EQ(Ask("FILE PUT user doc.txt 0", "three"), QString("FILE 0x00"));
    EXPECT_EQ(ReadFile(fvUSER, "doc.txt"), QByteArray("onetwothree"));
    // -1 would be the next number down from 0, so the finished transfer must be gone and not just
    // waiting for one more.
    EXPECT_EQ(Ask("FILE PUT user doc.txt -1", "x"), QString("FILE 0xB3")); // the transfer is over
    // With "!" the sequence plays no part, and the negative count itself is refused.
    EXPECT_EQ(Ask("FILE PUT user doc.txt -1 !", "x"), QString("FILE 0x02"));
    // A new "!" drops an unfinished transfer and its temporary file.
    EXPECT_EQ(Ask("FILE PUT user doc.txt 5 !", "aa"), QString("FILE 0x00"));
    // A count of 0 together with "!" starts and completes a file in a single packet.
    EXPECT_EQ(Ask("FILE PUT user doc.txt 0 !", "bb"), QString("FILE 0x00"));
    EXPECT_EQ(ReadFile(fvUSER, "doc.txt"), QByteArray("bb"));
    // Names beginning with a dot are hidden on Unix-like systems, so QDir leaves them out unless
    // Hidden is asked for.
    EXPECT_EQ(QDir(FileNames::VolumeDir(fvUSER)).entryList(QDir::Files | QDir::Hidden).filter(".tmp-"),
              QStringList());
}

TEST_F(FileCommandTest, NamesPassTheOneValidator)
{
    // Developer level reaches each volume, so the name is the only ground left for a refusal.
    SetLevel(eAccessDeveloper);
    WriteFile(fvUSER, "ok.bin", "x");
    for (const char* name :
         {"a/b", "..", ".", "../ok.bin", "x/../../secrets.ini", "a*b", "a\\b", "a-b", "-rf", ".hidden"})
    {
        // The bad name is reported even for a packet request without a set-up, which would
        // otherwise answer 0xB3, so names are checked before the sequence. As "-" is refused too,
        // these commands cannot name one of the ".tmp-" files.
        for (const QString& text : {QString("FILE GET user %1 !"), QString("FILE GET user %1"),
                                    QString("FILE PUT user %1 0 !"), QString("FILE DELETE user %1")})
            EXPECT_EQ(Status(text.arg(name), "payload"), QString("0xB7")) << text.arg(name).toStdString();
    }
    EXPECT_EQ(Status("FILE GET nosuch ok.bin !"), QString("0x02"));
    // Upper-case names are lower-cased, as every file of a volume is.
    EXPECT_EQ(Ask("FILE PUT user MiXed_1.Bin 0 !", "m"), QString("FILE 0x00"));
    EXPECT_EQ(ReadFile(fvUSER, "mixed_1.bin"), QByteArray("m"));
    EXPECT_EQ(Ask("FILE DELETE user MIXED_1.BIN"), QString("FILE 0x00"));
    EXPECT_EQ(Ask("FILE DELETE user mixed_1.bin"), QString("FILE 0xB4"));
}

TEST_F(FileCommandTest, VolumeAccessTable)
{
    // Least level per volume for DELETE, GET, PUT, LIST, INFO, FORMAT:
    // u any, f factory, d developer.
    const struct
    {
        const char* volume;
        // One letter per command, in the order of the commands array below. "fuuuuf" for backup
        // means factory level to delete or format and any level for the four between.
        const char* levels;
    } table[] = {
        {"user", "uuuuuu"},        {"factory", "ffffff"},   {"fingerprint", "dddddf"},
        {"dev", "ffffff"},         {"version", "dddddd"},   {"backup", "fuuuuf"},
        {"diagnostics", "ffuuff"}, {"analytics", "ffuuff"}, {"selftest", "ffuuff"},
    };
    const char* const commands[] = {"FILE DELETE %1 t.bin", "FILE GET %1 t.bin !", "FILE PUT %1 t.bin 0 !",
                                    "FILE LIST %1",         "FILE INFO %1",        "FILE FORMAT %1"};
    const struct
    {
        eAccessLevel level;
        // The letters a level satisfies, its own and the lower ones. OEM gains nothing over user
        // here.
        const char* reaches;
    } levels[] = {{eAccessUser, "u"}, {eAccessOEM, "u"}, {eAccessFactory, "uf"}, {eAccessDeveloper, "ufd"}};
    for (const auto& l : levels)
    {
        SetLevel(l.level);
        for (const auto& row : table)
        {
            for (int op = 0; op < 6; ++op)
            {
                // For example, DELETE on fingerprint needs "d"; factory reaches "uf", so the
                // search finds nothing and the command must answer 0x01.
                const bool allowed = std::strchr(l.reaches, row.levels[op]) != nullptr;
                const QString text = QString(commands[op]).arg(row.volume);
                // The payload goes with each command, though only PUT has a use for it. An allowed
                // command need only answer something other than 0x01, because it may still fail
                // for another reason: DELETE comes first in the row and may find no t.bin.
                const QString status = Status(text, "x");
                if (allowed)
                    EXPECT_NE(status, QString("0x01")) << text.toStdString() << " at " << l.level;
                else
                    EXPECT_EQ(status, QString("0x01")) << text.toStdString() << " at " << l.level;
            }
        }
    }
}

TEST_F(FileCommandTest, AccessRefusalChangesNothing)
{
    // Written past the command layer, since the source stays at user level and could not put the
    // file there itself.
    WriteFile(fvFACTORY, "cal.bin", "factory data");
    EXPECT_EQ(Ask("FILE DELETE factory cal.bin"), QString("FILE 0x01"));
    EXPECT_EQ(Ask("FILE PUT factory cal.bin 0 !", "x"), QString("FILE 0x01"));
    EXPECT_EQ(Ask("FILE FORMAT factory"), QString("FILE 0x01"));
    EXPECT_EQ(ReadFile(fvFACTORY, "cal.bin"), QByteArray("factory data"));
}

TEST_F(FileCommandTest, ListPagesAndVolumes)
{
    // The backup volume: any level lists it, and no log file lives there.
    for (int i = 0; i < 40; ++i)
        WriteFile(fvBACKUP, QString("f%1.bin").arg(i, 2, 10, QChar('0')), Pattern(i));
    SCP page0 = Send("FILE LIST backup");
    const QStringList entries0 = page0.GetArgString(0).split("\n  ", Qt::SkipEmptyParts);
    // A page holds 32 names, and "..." follows as a 33rd entry when more files remain.
    ASSERT_EQ(entries0.size(), 33);
    EXPECT_EQ(entries0.first(), QString("f00.bin"));
    EXPECT_EQ(entries0.at(31), QString("f31.bin"));
    EXPECT_EQ(entries0.last(), QString("..."));
    // The arguments may come in another order and the volume in upper case. "?" adds the sizes:
    // file 32 was written with 32 bytes, hence "f32.bin: 32". The second page holds the remaining
    // 40 - 32 = 8 files and no "...".
    const QStringList entries1 =
        Send("FILE LIST 1 ? BACKUP").GetArgString(0).split("\n  ", Qt::SkipEmptyParts);
    ASSERT_EQ(entries1.size(), 8);
    EXPECT_EQ(entries1.first(), QString("f32.bin: 32"));
    // A page past the end or below zero gives an empty list and no error, while an argument that
    // is not a number leaves the page at 0.
    EXPECT_EQ(Ask("FILE LIST backup 2"), QString("FILE 0x00"));
    EXPECT_EQ(Ask("FILE LIST backup -1"), QString("FILE 0x00"));
    EXPECT_EQ(Send("FILE LIST backup nonumber").GetArgString(0), page0.GetArgString(0));

    // Without a volume the answer names volumes instead of files. "!" adds dev, fingerprint and
    // version at developer level, but not at factory level. The backup volume is not named,
    // although any level can list it.
    EXPECT_EQ(Ask("FILE LIST"), QString("FILE 0x00 \n  user"));
    EXPECT_EQ(Ask("FILE LIST !"), QString("FILE 0x00 \n  user"));
    SetLevel(eAccessFactory);
    EXPECT_EQ(Ask("FILE LIST !"), QString("FILE 0x00 \n  factory\n  user"));
    SetLevel(eAccessDeveloper);
    EXPECT_EQ(Ask("FILE LIST"), QString("FILE 0x00 \n  factory\n  user"));
    EXPECT_EQ(Ask("FILE LIST !"), QString("FILE 0x00 \n  dev\n  fingerprint\n  version\n  factory\n  user"));
}

TEST_F(FileCommandTest, InfoShowsWhatTheLevelReaches)
{
    WriteFile(fvUSER, "u.bin", Pattern(10));
    WriteFile(fvBACKUP, "b.bin", Pattern(5));
    WriteFile(fvFINGERPRINT, "s.ini", Pattern(3));
    WriteFile(fvDEV, "d.bin", Pattern(2));
    // The user volume holds the debug log too, which grows as it likes.
    const QStringList user = Send("FILE INFO").GetArgString(0).split("\n  ", Qt::SkipEmptyParts);
    // At user level three lines are left: the total, and the two volumes whose INFO is open to any
    // level.
    ASSERT_EQ(user.size(), 3) << user.join('|').toStdString();
    EXPECT_TRUE(user.at(0).startsWith("Total Space: "));
    EXPECT_TRUE(user.at(1).startsWith("user: "));
    EXPECT_EQ(user.at(2), QString("backup: 5"));
    EXPECT_EQ(Ask("FILE INFO backup"), QString("FILE 0x00 \n  backup: 5"));
    EXPECT_EQ(Ask("FILE INFO fingerprint !"), QString("FILE 0x01"));
    SetLevel(eAccessDeveloper);
    const QStringList plain = Send("FILE INFO ffs").GetArgString(0).split("\n  ", Qt::SkipEmptyParts);
    // One line for the total and seven volumes: of the nine, fingerprint and dev are held back
    // until "!" asks for them, even at a level that may see them.
    EXPECT_EQ(plain.size(), 1 + 7);
    EXPECT_FALSE(plain.join(',').contains("fingerprint"));
    EXPECT_FALSE(plain.join(',').contains("dev:"));
    const QStringList all = Send("FILE INFO FFS !").GetArgString(0).split("\n  ", Qt::SkipEmptyParts);
    ASSERT_EQ(all.size(), 1 + 9);
    // Index 0 is the total, so the volumes start at 1, and fingerprint and dev take places 3 and
    // 4.
    EXPECT_EQ(all.at(3), QString("fingerprint: 3"));
    EXPECT_EQ(all.at(4), QString("dev: 2"));
}

TEST_F(FileCommandTest, FormatEmptiesVolumesAsTheLevelAllows)
{
    const FileVolume all[] = {fvUSER,   fvFACTORY,     fvFINGERPRINT, fvDEV,     fvVERSION,
                              fvBACKUP, fvDIAGNOSTICS, fvANALYTICS,   fvSELFTEST};
    for (FileVolume v : all)
        WriteFile(v, "keep.bin", "k");
    // Below factory level FFS empties the user volume only.
    EXPECT_EQ(Ask("FILE FORMAT FFS !"), QString("FILE 0x00"));
    // The comparison gives the expected state per volume: the file is gone from the user volume
    // and still present in the other eight. The command answers success although it skipped them.
    for (FileVolume v : all)
        EXPECT_EQ(Exists(v, "keep.bin"), v != fvUSER) << v;
    EXPECT_EQ(Ask("FILE FORMAT fingerprint !"), QString("FILE 0x01"));
    EXPECT_TRUE(Exists(fvFINGERPRINT, "keep.bin"));

    SetLevel(eAccessFactory);
    EXPECT_EQ(Ask("FILE FORMAT ffs"), QString("FILE 0x00"));
    // Factory level may format fingerprint and backup by name, yet FFS without "!" spares both.
    // Version stays because it needs developer level.
    for (FileVolume v : all)
        EXPECT_EQ(Exists(v, "keep.bin"), v == fvFINGERPRINT || v == fvVERSION || v == fvBACKUP) << v;
    EXPECT_EQ(Ask("FILE FORMAT version"), QString("FILE 0x01"));
    EXPECT_EQ(Ask("FILE FORMAT fingerprint"), QString("FILE 0x00"));
    EXPECT_FALSE(Exists(fvFINGERPRINT, "keep.bin"));
    // An unknown volume is a bad argument, 0x02, while leaving the volume out answers 0x03.
    EXPECT_EQ(Ask("FILE FORMAT nosuch"), QString("FILE 0x02"));
    EXPECT_EQ(Ask("FILE FORMAT"), QString("FILE 0x03"));
}

TEST_F(FileCommandTest, FormatWithTheMarkerClearsTheIdentity)
{
    // The board has to run first, because the PCB number is kept in its EEPROM and not only in the
    // fingerprint volume.
    ASSERT_TRUE(SimBoard::Start());
    SerialNums* store = SerialNums::Instance();
    store->SetString("INST", "1234", SERIAL_NUM_ACCESS_INTERNAL);
    store->SetString("PCB", "AB12", SERIAL_NUM_ACCESS_INTERNAL);
    ASSERT_TRUE(Exists(fvFINGERPRINT, SerialNums::FILE_NAME));
    // Reads the 16 bytes at offset 176 straight from the chip's image, past the number store, so
    // the test sees what the device holds. The QByteArray copies the bytes before the local image
    // goes away.
    const auto pcbSlot = []
    {
        const std::vector<uint8_t> image = SimBoard::Eeprom().Image();
        return QByteArray(reinterpret_cast<const char*>(image.data()) + 176, 16);
    };
    ASSERT_TRUE(pcbSlot().startsWith("AB12"));

    // Without "!" the volume goes and the numbers stay.
    SetLevel(eAccessFactory);
    EXPECT_EQ(Ask("FILE FORMAT fingerprint"), QString("FILE 0x00"));
    EXPECT_FALSE(Exists(fvFINGERPRINT, SerialNums::FILE_NAME));
    EXPECT_EQ(store->GetString("PCB", SERIAL_NUM_ACCESS_INTERNAL), QByteArray("AB12"));

    // Storing a number brings back the file that the first format removed; otherwise its absence
    // after the marked format would prove nothing.
    store->SetString("INST", "1234", SERIAL_NUM_ACCESS_INTERNAL);
    EXPECT_EQ(Ask("FILE FORMAT fingerprint !"), QString("FILE 0x00"));
    EXPECT_FALSE(Exists(fvFINGERPRINT, SerialNums::FILE_NAME));
    // The marked format resets the EEPROM slot as well as the file, and the store then answers its
    // placeholder for both numbers.
    EXPECT_EQ(pcbSlot(), SerialNums::UnsetValue());
    for (const char* name : {"INST", "PCB"})
        EXPECT_EQ(store->GetString(name, SERIAL_NUM_ACCESS_INTERNAL), QByteArray("ZELxUNKNOWN")) << name;

    // A new number makes the slot differ from its unset value again, so the check after FFS shows
    // that this format cleared it too.
    store->SetString("PCB", "CD34", SERIAL_NUM_ACCESS_INTERNAL);
    WriteFile(fvDEV, "d.bin", "d");
    EXPECT_EQ(Ask("FILE FORMAT FFS !"), QString("FILE 0x00"));
    EXPECT_EQ(pcbSlot(), SerialNums::UnsetValue());
    EXPECT_FALSE(Exists(fvDEV, "d.bin"));
    EXPECT_FALSE(Exists(fvFINGERPRINT, SerialNums::FILE_NAME));
}

TEST_F(FileCommandTest, BackupAndRestoreCopyTheFactoryVolume)
{
    WriteFile(fvFACTORY, "a.ini", "A1");
    WriteFile(fvFACTORY, "b.bin", Pattern(1000));
    // This file exists only in the backup. It must survive the backup and reach the factory volume
    // on restore: both commands copy files over and do not delete what the other side lacks.
    WriteFile(fvBACKUP, "extra.bin", "E");
    // At user level the copy is refused; the same command passes once factory level is set.
    EXPECT_EQ(Ask("FILE BACKUP"), QString("FILE 0x01"));
    SetLevel(eAccessFactory);
    EXPECT_EQ(Ask("FILE BACKUP"), QString("FILE 0x00"));
    EXPECT_EQ(ReadFile(fvBACKUP, "a.ini"), QByteArray("A1"));
    EXPECT_EQ(ReadFile(fvBACKUP, "b.bin"), Pattern(1000));
    EXPECT_EQ(ReadFile(fvBACKUP, "extra.bin"), QByteArray("E"));
    // Changed after the backup, so that the restore has something to undo.
    WriteFile(fvFACTORY, "a.ini", "changed");
    EXPECT_EQ(Ask("FILE RESTORE"), QString("FILE 0x00"));
    EXPECT_EQ(ReadFile(fvFACTORY, "a.ini"), QByteArray("A1"));
    EXPECT_EQ(ReadFile(fvFACTORY, "extra.bin"), QByteArray("E"));
}

TEST_F(FileCommandTest, TwoSourcesTransferAtOnce)
{
    SetPacketSize(100);
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const QByteArray one = Pattern(450, 1);
    const QByteArray two = Pattern(730, 2);
    WriteFile(fvUSER, "one.bin", one);
    WriteFile(fvUSER, "two.bin", two);
    // Interleaved downloads of two files, and of the same file, each keep their own place.
    EXPECT_EQ(Ask("FILE GET user one.bin !", QByteArray(), &a), QString("FILE 0x00"));
    EXPECT_EQ(Ask("FILE GET user two.bin !", QByteArray(), &b), QString("FILE 0x00"));
    QByteArray gotA, gotB;
    // 450 bytes make five packets of 100 and 730 make eight, so the first source finishes while
    // the second is still fetching.
    for (int k = 0; k < 8; ++k)
    {
        if (k < 5)
            gotA += Send("FILE GET user one.bin", QByteArray(), &a).GetBinary();
        gotB += Send("FILE GET user two.bin", QByteArray(), &b).GetBinary();
    }
    EXPECT_EQ(gotA, one);
    EXPECT_EQ(gotB, two);

    // Interleaved uploads of the same name: each lands whole, the last one wins.
    EXPECT_EQ(Ask("FILE PUT user same.bin 1 !", "a1", &a), QString("FILE 0x00"));
    // The second source opens the same name while the first upload is unfinished. Each gathers its
    // own bytes, so neither "!" drops the other's transfer.
    EXPECT_EQ(Ask("FILE PUT user same.bin 2 !", "b1", &b), QString("FILE 0x00"));
    EXPECT_EQ(Ask("FILE PUT user same.bin 1", "b2", &b), QString("FILE 0x00"));
    EXPECT_EQ(Ask("FILE PUT user same.bin 0", "a2", &a), QString("FILE 0x00"));
    // The first source has finished and its content is in place, while the second still has a
    // packet to send and replaces the file with that one.
    EXPECT_EQ(ReadFile(fvUSER, "same.bin"), QByteArray("a1a2"));
    EXPECT_EQ(Ask("FILE PUT user same.bin 0", "b3", &b), QString("FILE 0x00"));
    EXPECT_EQ(ReadFile(fvUSER, "same.bin"), QByteArray("b1b2b3"));

    // A source that has gone loses its transfers.
    EXPECT_EQ(Ask("FILE PUT user gone.bin 1 !", "g", &a), QString("FILE 0x00"));
    // Forgetting the source ends the transfer and removes its temporary file, so the packet that
    // would have completed it is out of sequence.
    FileTransfers_ForgetSource(a);
    EXPECT_EQ(Ask("FILE PUT user gone.bin 0", "g", &a), QString("FILE 0xB3"));
    EXPECT_EQ(QDir(FileNames::VolumeDir(fvUSER)).entryList(QDir::Files | QDir::Hidden).filter(".tmp-"),
              QStringList());
}

namespace
{
// Bytes this process has read through read() and its kin, from the kernel's own count.
qint64 BytesReadByProcess()
{
    // Linux provides this file. The rchar figure counts bytes handed over by read calls even when
    // they come from the page cache, so repeated reads of a cached file still show. -1 means that
    // no figure could be had.
    QFile io("/proc/self/io");
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
    {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}
} // namespace

TEST_F(FileCommandTest, LargeDownloadReadsTheFileOnce)
{
    // 50 MiB is exactly 100 packets of 512 KiB, so the counts run from 100 down to 0: 101 packets,
    // the last one empty.
    const int size = 50 * 1024 * 1024;
    const int packet = 512 * 1024;
    SetPacketSize(packet);
    WriteFile(fvUSER, "big.bin", Pattern(size));
    // The counter runs from the start of the process, so only the difference across the download
    // is of use.
    const qint64 before = BytesReadByProcess();
    if (before < 0)
        GTEST_SKIP() << "no /proc/self/io";
    QByteArray got;
    got.reserve(size);
    const std::vector<int> counts = Download("user", "big.bin", &got);
    // The bound below is 54 MiB. Reading from the start of the file up to each packet's end would
    // come to about 2.5 GiB, so such a change cannot hide in the margin.
    const qint64 read = BytesReadByProcess() - before;
    EXPECT_EQ(counts.size(), size_t(size / packet + 1));
    EXPECT_EQ(got.size(), size);
    // Each packet reads its own chunk: the file once, plus a little for the rest of the process.
    EXPECT_LT(read, qint64(size) + 4 * 1024 * 1024) << read;
}
