// The APERTURE commands and the DEBUG aperture words over TCP against the
// firmware on the simulated board: the default 12 mm plate in the default
// 328 x 328 preview at 23 raw pixels per mm, custom circles and their limits,
// rectangles, masks and their round trip, the instrument on its back, and the
// mask file of the dev volume.
#include "base/FileNames.h"
#include "blackbox/InstrumentHost.h"
#include "support/WaitFor.h"

#include <QFile>
#include <QFileInfo>

namespace
{
int BitsSet(const QByteArray& bytes)
{
    int bits = 0;
    for (const char byte : bytes)
        bits += __builtin_popcount(static_cast<uint8_t>(byte));
    return bits;
}

class ApertureBlackBoxTest : public InstrumentHost
{
protected:
    QByteArray Mask(const char* word = "MASK")
    {
        const SCP answer = AskPacket(*m_Host, QStringLiteral("APERTURE GET %1").arg(word));
        EXPECT_EQ(answer.GetStatus(), STATUS_OK) << word;
        return answer.GetBinary();
    }
    QString SetMask(const QByteArray& mask) { return Ask(*m_Host, "APERTURE SET MASK", mask); }
    std::unique_ptr<CommandClient> Connect(const char* levelCommand)
    {
        auto client = std::make_unique<CommandClient>();
        EXPECT_TRUE(client->Connect("127.0.0.1", m_Fw.TcpPort()));
        if (levelCommand != nullptr)
        {
            EXPECT_EQ(Ask(*client, levelCommand), QString("ACCESS 0x00"));
        }
        return client;
    }
};
} // namespace

TEST_F(ApertureBlackBoxTest, TheDefaultPlateCirclesAndTheirLimits)
{
    Boot();
    auto user = Connect(nullptr);
    EXPECT_EQ(Ask(*user, "APERTURE GET CURRENT"), "APERTURE 0x00 DIAMETER 12.0000");
    EXPECT_EQ(Command("APERTURE GET"), "APERTURE 0x00 DIAMETER 12.0000");
    EXPECT_EQ(Command("APERTURE GET MINRECTANGULARPIXELS"), "APERTURE 0x00 415");
    QByteArray mask = Mask();
    EXPECT_EQ(mask.size(), 13448);
    EXPECT_EQ(BitsSet(mask), 59796);

    EXPECT_EQ(Command("APERTURE SET DIAMETER 6"), "APERTURE 0x00");
    EXPECT_EQ(Command("APERTURE GET CURRENT"), "APERTURE 0x00 DIAMETER 6.0000 164 164");
    EXPECT_EQ(BitsSet(Mask()), 14980);
    EXPECT_EQ(Command("APERTURE SET DIAMETER 2"), "APERTURE 0x00");
    EXPECT_EQ(BitsSet(Mask()), 1684);
    EXPECT_EQ(Command("APERTURE SET DIAMETER 12"), "APERTURE 0x00");
    EXPECT_EQ(Command("APERTURE GET DIAMETER"), "APERTURE 0x00 12.0000");

    const struct
    {
        const char* command;
        const char* answer;
    } forms[] = {
        // 69 pixels off the centre plus a 69-pixel radius is the 138 of 6 mm at 23 per mm.
        {"APERTURE SET DIAMETER 6 233 164", "APERTURE 0x00"},
        {"APERTURE SET DIAMETER 6 234 164", "APERTURE 0x67"},
        {"APERTURE SET DIAMETER 1.999", "APERTURE 0x67"},
        {"APERTURE SET DIAMETER 12.001", "APERTURE 0x67"},
        {"APERTURE SET DIAMETER 6 100", "APERTURE 0x02"},
        {"APERTURE SET DIAMETER 6 100 100 100", "APERTURE 0x02"},
        {"APERTURE SET DIAMETER", "APERTURE 0x03"},
        {"APERTURE SET", "APERTURE 0x03"},
        {"APERTURE SET CIRCLE 6", "APERTURE 0x02"},
        // 20 x 20 is under the 415 pixels of a 1 mm circle; (0, 0) is outside the area.
        {"APERTURE SET RECTANGLE 154 154 20 20", "APERTURE 0x67"},
        {"APERTURE SET RECTANGLE 0 0 30 30", "APERTURE 0x67"},
        {"APERTURE SET RECTANGLE 150 150 30 0", "APERTURE 0x67"},
        {"APERTURE SET RECTANGLE 150 150 30 30 1", "APERTURE 0x03"},
        {"APERTURE SET MASK 1", "APERTURE 0x03"},
        {"APERTURE GET CURRENT 1", "APERTURE 0x03"},
        {"APERTURE GET SIZE", "APERTURE 0x02"},
        {"APERTURE GET 12MMBOXGRAYSCALE", "APERTURE 0x02"},
    };
    for (const auto& form : forms)
        EXPECT_EQ(Command(form.command), form.answer) << form.command;
    // Only the accepted circle was queued.
    EXPECT_EQ(Command("APERTURE GET CURRENT"), "APERTURE 0x00 DIAMETER 6.0000 233 164");

    // The 12 mm circle's box, 139 grayscale pixels wide about the preview's
    // centre (80 + 82, 39 + 82).
    auto developer = Connect("ACCESS SET LEVEL DEVELOPER test-dev-pw");
    EXPECT_EQ(Ask(*developer, "APERTURE GET 12MMBOXGRAYSCALE"), "APERTURE 0x00 93 52 139 139");
    EXPECT_EQ(Ask(*developer, "APERTURE GET 12MMBOXBAYER"), "APERTURE 0x00 186 104 278 278");
}

TEST_F(ApertureBlackBoxTest, RectanglesAndMasks)
{
    Boot();
    EXPECT_EQ(Command("APERTURE SET RECTANGLE 150 150 30 30"), "APERTURE 0x00");
    EXPECT_EQ(Command("APERTURE GET CURRENT"), "APERTURE 0x00 RECTANGLE 150 150 30 30");
    EXPECT_EQ(Command("APERTURE GET RECTANGLE"), "APERTURE 0x00 150 150 30 30");
    EXPECT_EQ(Command("APERTURE GET DIAMETER"), "APERTURE 0x65");
    EXPECT_EQ(BitsSet(Mask()), 30 * 30);

    EXPECT_EQ(Command("APERTURE SET DIAMETER 6 200 130"), "APERTURE 0x00");
    const QByteArray circle = Mask();
    EXPECT_EQ(BitsSet(circle), 14980);
    EXPECT_EQ(SetMask(circle), "APERTURE 0x00");
    const SCP current = AskPacket(*m_Host, "APERTURE GET CURRENT");
    EXPECT_EQ(current.GetArgsStringList(), QStringList{"MASK"});
    EXPECT_EQ(current.GetBinary(), circle);
    EXPECT_EQ(Command("APERTURE GET DIAMETER"), "APERTURE 0x65");
    EXPECT_EQ(Command("APERTURE GET RECTANGLE"), "APERTURE 0x65");

    // One byte short; every pixel of the window, far outside the 12 mm box.
    EXPECT_EQ(SetMask(circle.left(13447)), "APERTURE 0x60");
    EXPECT_EQ(SetMask(QByteArray(13448, '\xFF')), "APERTURE 0x67");
    EXPECT_EQ(Mask(), circle);
}

TEST_F(ApertureBlackBoxTest, OnItsBackVerticalPositionsAreMirroredAboutThePreviewCentre)
{
    Boot();
    Pose("BACK");
    EXPECT_EQ(Command("APERTURE SET DIAMETER 4 200 150"), "APERTURE 0x00");
    EXPECT_EQ(Command("APERTURE GET CURRENT"), "APERTURE 0x00 DIAMETER 4.0000 200 150");
    // Upright again, the camera's own rows show: 2 x 164 - 150.
    Pose("NORMAL");
    EXPECT_EQ(Command("APERTURE GET CURRENT"), "APERTURE 0x00 DIAMETER 4.0000 200 178");

    // A rectangle keeps the host's height and lands on the mirrored rows.
    Pose("BACK");
    EXPECT_EQ(Command("APERTURE SET RECTANGLE 150 100 30 40"), "APERTURE 0x00");
    EXPECT_EQ(Command("APERTURE GET RECTANGLE"), "APERTURE 0x00 150 189 30 40");
}

TEST_F(ApertureBlackBoxTest, DebugSavesAndLoadsItsOwnApertureMaskInTheDevVolume)
{
    Boot();
    auto developer = Connect("ACCESS SET LEVEL DEVELOPER test-dev-pw");
    // No file yet: the file manager's status.
    EXPECT_EQ(Ask(*developer, "DEBUG RUN APERTURE_LOAD"), "DEBUG 0xB4");
    EXPECT_EQ(Ask(*developer, "DEBUG RUN APERTURE_SAVE"), "DEBUG 0x00");
    EXPECT_EQ(Ask(*developer, "DEBUG RUN APERTURE_SAVE 1"), "DEBUG 0x03");

    const QString path = FileNames::PathInVolume(fvDEV, "aperture.bin");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray saved = file.readAll();
    file.close();
    EXPECT_EQ(saved.size(), 13448);
    EXPECT_EQ(BitsSet(saved), 59796);
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther), 0);
    EXPECT_TRUE(QFileInfo(path).permissions() & QFileDevice::ReadOther);

    EXPECT_EQ(Ask(*developer, "DEBUG RUN APERTURE_LOAD"), "DEBUG 0x00");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(saved.left(100));
    file.close();
    EXPECT_EQ(Ask(*developer, "DEBUG RUN APERTURE_LOAD"), "DEBUG 0x60");
    // The manager's aperture is another one.
    EXPECT_EQ(Command("APERTURE GET CURRENT"), "APERTURE 0x00 DIAMETER 12.0000");
}

TEST_F(ApertureBlackBoxTest, LowPowerRefusesBothVerbs)
{
    Boot();
    ASSERT_EQ(Command("POWER SET LOWPOWER"), "POWER 0x00 100 60000");
    ASSERT_TRUE(WaitFor([&] { return Command("POWER GET") == "POWER 0x00 LOWPOWER"; }, 20000));
    EXPECT_EQ(Command("APERTURE GET"), "APERTURE 0x5F");
    EXPECT_EQ(Command("APERTURE SET DIAMETER 6"), "APERTURE 0x5F");
}
