// The firmware process boots with the camera's devices missing, and the
// simulated camera takes its start-up settings and answers its controls.
#include "blackbox/FirmwareProcess.h"
#include "support/ControlClient.h"
#include "support/TempRoot.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace
{
// Replaces the whole simulator configuration under the temp root, creating its directory on first
// use. The cases share that root, so truncating keeps a previous case's text from trailing behind
// a shorter one.
void WriteConfig(const QByteArray& bytes)
{
    QDir().mkpath(TempRoot::Path() + "/sim");
    QFile file(TempRoot::Path() + "/sim/config.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Needs a running firmware process, since the socket it asks lies under the same temp root that
// process was started on.
QJsonObject Control(const QByteArray& line)
{
    return ControlClient::AskOnce(ControlClient::SocketPath(TempRoot::Path()), line);
}
} // namespace

TEST(CameraBlackBoxTest, BootCompletesWithTheCameraDevicesMissing)
{
    struct Case
    {
        const char* config;
        int noise;
        const char* scene;
    };
    // The first configuration names neither noise nor scene, so its 1 and "plaque" are the
    // simulator's defaults; the second sets both, so 0 and "uniform" show that the file was read.
    for (const Case& c : {Case{R"({"faults": {"i2c-1": {"absent": true}}})", 1, "plaque"},
                          Case{R"({"faults": {"video0": {"absent": true}}, "noise": 0,
                                  "scene": {"type": "uniform", "reflectance": 0.5}})",
                               0, "uniform"}})
    {
        SCOPED_TRACE(c.config);
        WriteConfig(c.config);
        // Constructed per case, after the configuration is written, so each boot starts with its
        // own missing device.
        FirmwareProcess firmware(TempRoot::Path());
        ASSERT_TRUE(firmware.StartAndWaitForBoot()) << firmware.LogText().toStdString();
        EXPECT_TRUE(firmware.LogText().contains("Frame Aquisition Init Complete"));
        EXPECT_TRUE(firmware.LogText().contains("FrameAcquisition Thread is Running"));
        const QJsonObject camera = Control(R"({"op": "camera.get"})");
        EXPECT_TRUE(camera.value("ok").toBool());
        EXPECT_EQ(camera.value("pulses").toInt(), 0);
        EXPECT_EQ(camera.value("noise").toInt(), c.noise);
        EXPECT_EQ(Control(R"({"op": "scene.get"})").value("scene").toObject().value("type").toString(),
                  QString(c.scene));
        // An exit code of 0 shows that shutdown, too, copes with the missing device.
        EXPECT_EQ(firmware.Terminate(), 0);
    }
}
