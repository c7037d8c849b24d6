// The camera as the firmware process sets it up: the boot's switch to full
// power, the power modes, a camera.ini put by the host, all read back from
// the simulated sensor and capture device.
#include "blackbox/InstrumentHost.h"
#include "support/Wheel.h"

#include <QJsonObject>
#include <QThread>

namespace
{
class CameraManagerBlackBoxTest : public InstrumentHost
{
protected:
    static QJsonObject Camera() { return Control(R"({"op": "camera.get"})"); }
    static int Register(const QJsonObject& camera, int reg)
    {
        return camera.value("registers")
            .toObject()
            .value(QString("0x%1").arg(reg, 2, 16, QChar('0')))
            .toInt();
    }
    // The device files the firmware holds open through the seam.
    static int OpenFiles() { return Control(R"({"op": "os.get"})").value("open_files").toInt(-1); }
    // The switch's own answer once it ended: the last DONE? before "nothing running".
    QString Switch(const char* mode)
    {
        EXPECT_EQ(Command(QString("POWER SET %1").arg(mode)), "POWER 0x00 100 60000");
        QString last;
        for (int i = 0; i < 1000; ++i)
        {
            const QString answer = Command("POWER DONE?");
            if (answer.endsWith("0x07"))
                break;
            last = answer;
            QThread::msleep(20);
        }
        return last;
    }
};
} // namespace

TEST_F(CameraManagerBlackBoxTest, TheBootLeavesTheCameraRunningAndThePowerModesRepeatTheSetUp)
{
    // Provisioned, so that the wheel's homing in each full-power switch succeeds.
    ProvisionedRoot::Write(TempRoot::Path());
    Boot();
    QJsonObject camera = Camera();
    ASSERT_TRUE(camera.value("ok").toBool());
    EXPECT_TRUE(camera.value("configured").toBool());
    EXPECT_TRUE(camera.value("running").toBool());
    // The default window (0, 0, 2608, 1952) past the black boundary, binned by 4.
    EXPECT_EQ(Register(camera, 0x01), 50);
    EXPECT_EQ(Register(camera, 0x02), 10);
    EXPECT_EQ(Register(camera, 0x03), 1951);
    EXPECT_EQ(Register(camera, 0x04), 2607);
    EXPECT_EQ(Register(camera, 0x22), 0x33);
    EXPECT_EQ(Register(camera, 0x23), 0x33);
    EXPECT_EQ(camera.value("width").toInt(), 656);
    EXPECT_EQ(camera.value("height").toInt(), 488);
    EXPECT_TRUE(camera.value("streaming").toBool());
    // 6.25 ms in rows of (2608 + 900) / 88 MHz.
    EXPECT_EQ(Register(camera, 0x08), 0);
    EXPECT_EQ(Register(camera, 0x09), 156);
    // The preview gains and offsets (gain register = 8 x factor, so 10 and 18 as written).
    EXPECT_EQ(Register(camera, 0x2D), 10);
    EXPECT_EQ(Register(camera, 0x2C), 18);
    EXPECT_EQ(Register(camera, 0x64), 46);
    const int descriptors = OpenFiles();
    ASSERT_GT(descriptors, 0);

    EXPECT_EQ(Switch("LOWPOWER"), "POWER 0x00");
    camera = Camera();
    EXPECT_EQ(Register(camera, 0x07) & 0x0002, 0);
    EXPECT_FALSE(camera.value("running").toBool());

    EXPECT_EQ(Switch("FULLPOWER"), "POWER 0x00");
    camera = Camera();
    EXPECT_TRUE(camera.value("configured").toBool());
    EXPECT_TRUE(camera.value("running").toBool());
    EXPECT_EQ(Register(camera, 0x09), 156);
    EXPECT_EQ(camera.value("width").toInt(), 656);
    EXPECT_EQ(OpenFiles(), descriptors) << "the set-up again opens no descriptor it does not close";
    EXPECT_EQ(m_Fw.LogText().count("Camera Manager Init Complete"), 1);
    EXPECT_FALSE(m_Fw.LogText().contains("Couldn't Init Camera"));
}

TEST_F(CameraManagerBlackBoxTest, ABinSkipOfTwoInCameraIniTakesEffectAtTheNextStart)
{
    Boot();
    const QByteArray ini = "[General]\nCAMERA_LEFT=0\nCAMERA_TOP=0\nCAMERA_WIDTH=2608\nCAMERA_HEIGHT=1952\n"
                           "BIN_SKIP=2\n";
    ASSERT_EQ(Ask(*m_Host, "FILE PUT factory camera.ini 0 !", ini), "FILE 0x00");
    Restart();
    const QJsonObject camera = Camera();
    EXPECT_TRUE(camera.value("configured").toBool());
    EXPECT_EQ(Register(camera, 0x22), 0x11);
    EXPECT_EQ(Register(camera, 0x23), 0x11);
    EXPECT_EQ(camera.value("width").toInt(), 1304);
    EXPECT_EQ(camera.value("height").toInt(), 976);
    EXPECT_FALSE(m_Fw.LogText().contains("Couldn't Set Image Borders"));
}
