#include "KernelCalls.h"
#include "drivers/BoardFixture.h"
#include "sim/board/chips/SimEeprom.h"
#include "support/ControlClient.h"

#include <QDir>
#include <QJsonDocument>
#include <QFile>
#include <QJsonArray>

#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/input.h>

#include <mutex>

namespace
{
void WriteConfig(const QByteArray& json)
{
    QDir().mkpath(SimBoard::Folder());
    QFile file(SimBoard::ConfigPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json);
}

// One SMBus byte read of the EEPROM; the byte, or minus errno.
int EepromByte(uint8_t address)
{
    const int fd = OpenPath("/dev/i2c-1", O_RDWR);
    if (fd < 0)
        return fd;
    IoctlResult(fd, I2C_SLAVE_FORCE, reinterpret_cast<void*>(0x50ul));
    union i2c_smbus_data data;
    struct i2c_smbus_ioctl_data request = {I2C_SMBUS_READ, address, I2C_SMBUS_BYTE_DATA, &data};
    const int result = IoctlResult(fd, I2C_SMBUS, &request);
    OSCalls::Close(fd);
    return result < 0 ? result : data.byte;
}
} // namespace

TEST(SimConfigTest, StartUpSettingsHoldFromTheFirstCall)
{
    WriteConfig(R"({"time_scale": 50, "seed": 3, "pins": {"12": 1},
                    "faults": {"eeprom": {"errno": "EIO", "after": 1, "count": 1},
                               "spidev3.0": {"absent": true}}})");
    ASSERT_TRUE(SimBoard::Start());
    EXPECT_DOUBLE_EQ(SimBoard::World().TimeScale(), 50.0);
    EXPECT_TRUE(SimBoard::World().PinLevel(12));
    EXPECT_EQ(OpenPath("/dev/spidev3.0", O_RDWR), -ENOENT);
    EXPECT_GE(EepromByte(0), 0);
    EXPECT_EQ(EepromByte(0), -EIO);
    EXPECT_GE(EepromByte(0), 0); // one failure, then the fault is gone
    SimBoard::Stop();
}

TEST(SimConfigTest, BrokenSettingsAreReportedAndTheBoardStillRuns)
{
    for (const QByteArray& json : {QByteArray("{not json"), QByteArray(R"({"colour": 1})"),
                                   QByteArray(R"({"faults": {"eeprom": {"errno": "EWHAT"}}})")})
    {
        WriteConfig(json);
        EXPECT_FALSE(SimBoard::Start()) << json.constData();
        EXPECT_TRUE(SimBoard::IsRunning());
        EXPECT_GT(OpenPath("/dev/i2c-1", O_RDWR), 0);
        SimBoard::Stop();
    }
}

TEST(SimEepromTest, NewImageIsErasedAndWritesPersist)
{
    ASSERT_TRUE(SimBoard::Start());
    EXPECT_EQ(EepromByte(7), 0xFF);
    const int fd = OpenPath("/dev/i2c-1", O_RDWR);
    ASSERT_GT(fd, 0);
    // A page write wraps inside its 8-byte page.
    uint8_t bytes[] = {0x06, 0xA6, 0xA7, 0xA0};
    struct i2c_msg msg = {0x50, 0, sizeof(bytes), bytes};
    struct i2c_rdwr_ioctl_data request = {&msg, 1};
    EXPECT_EQ(IoctlResult(fd, I2C_RDWR, &request), 1);
    OSCalls::Close(fd);
    SimBoard::Stop();

    ASSERT_TRUE(SimBoard::Start());
    EXPECT_EQ(EepromByte(6), 0xA6);
    EXPECT_EQ(EepromByte(7), 0xA7);
    EXPECT_EQ(EepromByte(0), 0xA0);
    EXPECT_EQ(EepromByte(8), 0xFF);
    SimBoard::Stop();
}

TEST(SimFaultTest, FaultsCountTransfersAndClearThemselves)
{
    ASSERT_TRUE(SimBoard::Start());
    SimFault fault;
    fault.error = EREMOTEIO;
    fault.after = 2;
    fault.count = 2;
    SimBoard::World().SetFault(QStringLiteral("eeprom"), fault);
    std::vector<int> results;
    for (int i = 0; i < 5; ++i)
        results.push_back(EepromByte(0) < 0 ? 1 : 0);
    EXPECT_EQ(results, (std::vector<int>{0, 0, 1, 1, 0}));
    EXPECT_TRUE(SimBoard::World().Faults().isEmpty());
    SimBoard::Stop();
}

class ControlSocketTest : public BoardFixture
{
};

TEST_F(ControlSocketTest, PinsFaultsTracesAndTheEepromImage)
{
    ControlClient control(SimBoard::ControlSocketPath());
    ASSERT_TRUE(control.Connected());
    EXPECT_TRUE(control.Ask(R"({"op": "ping", "id": 7})").value("ok").toBool());
    EXPECT_EQ(control.Ask(R"({"op": "ping", "id": 7})").value("id").toInt(), 7);

    QJsonObject answer = control.Ask(R"({"op": "pin.set", "pin": 15, "level": 1})");
    EXPECT_TRUE(answer.value("ok").toBool());
    EXPECT_EQ(answer.value("level").toInt(), 1);
    EXPECT_TRUE(World().PinLevel(15));
    EXPECT_EQ(control.Ask(R"({"op": "pin.get", "pin": 15})").value("level").toInt(), 1);

    answer =
        control.Ask(R"({"op": "fault.set", "device": "eeprom", "errno": "EIO", "after": 1, "count": 1})");
    EXPECT_TRUE(answer.value("ok").toBool()) << answer.value("error").toString().toStdString();
    EXPECT_EQ(control.Ask(R"({"op": "fault.list"})")
                  .value("faults")
                  .toObject()
                  .value("eeprom")
                  .toObject()
                  .value("errno"),
              QJsonValue("EIO"));
    EXPECT_GE(EepromByte(3), 0);
    EXPECT_EQ(EepromByte(3), -EIO);
    EXPECT_GE(EepromByte(3), 0);

    answer = control.Ask(R"({"op": "fault.set", "device": "eeprom", "absent": true})");
    EXPECT_EQ(EepromByte(3), -ENXIO);
    control.Ask(R"({"op": "fault.clear"})");
    EXPECT_GE(EepromByte(3), 0);

    answer = control.Ask(R"({"op": "trace.get", "kind": "i2c"})");
    const QJsonArray events = answer.value("events").toArray();
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.first().toObject().value("kind").toString(), QStringLiteral("i2c"));
    EXPECT_TRUE(events.first().toObject().contains("t_us"));
    const double last = answer.value("last").toDouble();
    EXPECT_TRUE(control.Ask(QStringLiteral(R"({"op": "trace.get", "since": %1})").arg(last).toUtf8())
                    .value("events")
                    .toArray()
                    .isEmpty());

    std::vector<uint8_t> image(SimEeprom::SIZE, 0);
    image[1] = 0xAB;
    SimBoard::Eeprom().SetImage(image);
    answer = control.Ask(R"({"op": "eeprom.get"})");
    EXPECT_EQ(answer.value("size").toInt(), 256);
    EXPECT_TRUE(answer.value("hex").toString().startsWith("00ab00"));
}

TEST_F(ControlSocketTest, BadRequestsAreAnsweredNotDropped)
{
    ControlClient control(SimBoard::ControlSocketPath());
    ASSERT_TRUE(control.Connected());
    for (const QByteArray& line : {QByteArray("not json"), QByteArray(R"({"op": "explode"})"),
                                   QByteArray(R"({"op": "pin.set", "pin": 999})"),
                                   QByteArray(R"({"op": "fault.set", "device": "eeprom", "errno": "EWHAT"})"),
                                   QByteArray(R"({"op": "fault.set", "errno": "EIO"})"),
                                   QByteArray(R"({"op": "time.set", "scale": 0})")})
    {
        const QJsonObject answer = control.Ask(line);
        EXPECT_FALSE(answer.value("ok").toBool(true)) << line.constData();
        EXPECT_FALSE(answer.value("error").toString().isEmpty()) << line.constData();
    }
    EXPECT_TRUE(control.Ask(R"({"op": "ping"})").value("ok").toBool());
}

TEST_F(ControlSocketTest, OperationsGoToTheModelThatRegisteredThem)
{
    // A model registered "probe.": its operations reach it alone; a refusal and
    // an operation nobody registered answer as every refusal does, without the id.
    std::mutex lock; // the handler runs on the socket's thread
    QStringList seen;
    World().AddControl(QStringLiteral("probe."),
                       [&](const QJsonObject& request, QJsonObject& answer)
                       {
                           std::lock_guard<std::mutex> hold(lock);
                           seen << request.value("op").toString();
                           if (request.value("op") == QJsonValue("probe.bad"))
                               return QStringLiteral("bad probe");
                           answer["echo"] = request.value("op");
                           return QString();
                       });
    ControlClient control(SimBoard::ControlSocketPath());
    ASSERT_TRUE(control.Connected());
    const struct
    {
        const char* request;
        const char* answer;
    } cases[] = {
        {R"({"op": "probe.one", "id": 4})", R"({"echo": "probe.one", "id": 4, "ok": true})"},
        {R"({"op": "probe.bad", "id": 4})", R"({"error": "bad probe", "ok": false})"},
        {R"({"op": "probe", "id": 4})", R"({"error": "unknown op \"probe\"", "ok": false})"},
        {R"({"op": "probes.one"})", R"({"error": "unknown op \"probes.one\"", "ok": false})"},
        {R"({"op": "explode", "id": 1})", R"({"error": "unknown op \"explode\"", "ok": false})"},
        {R"({"op": "eeprom.set", "id": 1})", R"({"error": "unknown op \"eeprom.set\"", "ok": false})"},
        {R"({"op": "usb.nothing", "id": 2})",
         R"({"error": "unknown op \"usb.nothing\"", "id": 2, "ok": false})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(control.Ask(c.request), QJsonDocument::fromJson(c.answer).object()) << c.request;
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(seen, QStringList({"probe.one", "probe.bad"}));
    // The chip's own operation, registered by the chip as the board installed it.
    EXPECT_EQ(control.Ask(R"({"op": "eeprom.get"})").value("size").toInt(), 256);
}

TEST_F(ControlSocketTest, TimeScaleAndKeys)
{
    ControlClient control(SimBoard::ControlSocketPath());
    ASSERT_TRUE(control.Connected());
    QJsonObject answer = control.Ask(R"({"op": "time.set", "scale": 20})");
    EXPECT_DOUBLE_EQ(answer.value("scale").toDouble(), 20.0);
    EXPECT_DOUBLE_EQ(World().TimeScale(), 20.0);

    const int fd = OpenPath("/dev/input/event0", O_RDONLY | O_NONBLOCK);
    ASSERT_GT(fd, 0);
    EXPECT_TRUE(control.Ask(R"({"op": "key.press", "code": 28})").value("ok").toBool());
    struct input_event events[4];
    EXPECT_EQ(OSCalls::Read(fd, events, sizeof(events)), static_cast<ssize_t>(sizeof(events)));
    EXPECT_EQ(events[0].code, 28);
    OSCalls::Close(fd);
}

TEST_F(ControlSocketTest, MalformedRequestsAreRefusedAndChangeNothing)
{
    ControlClient control(SimBoard::ControlSocketPath());
    ASSERT_TRUE(control.Connected());
    ASSERT_TRUE(
        control.Ask(R"({"op": "scene.set", "scene": {"type": "head", "slider": "MEAS", "sample": "TCS05"}})")
            .value("ok")
            .toBool());
    const QJsonObject scene = control.Ask(R"({"op": "scene.get"})");
    const QJsonObject optics = control.Ask(R"({"op": "optics.get"})");
    const struct
    {
        const char* request;
        const char* error; // a part of the refusal
    } cases[] = {
        // The members of the scene given at the top level: once this reset the world to the plaque.
        {R"({"op": "scene.set", "slider": "MEAS", "sample": "patch1"})", "scene.set needs \"scene\""},
        {R"({"op": "scene.set", "scene": {"type": "head"}, "sample": "TCS05"})", "takes no \"sample\""},
        {R"({"op": "scene.set", "scene": "head"})", "must be an object"},
        {R"({"op": "scene.set", "scene": {"type": "head", "sample": "patch1"}})",
         "unknown sample \"patch1\""},
        {R"({"op": "scene.set", "scene": {"type": "head", "sample": {"regions": [{"sample": "nosuch", "share": 1}]}}})",
         "unknown sample \"nosuch\""},
        {R"({"op": "scene.update", "scene": {"sample": "nosuch"}})", "unknown sample \"nosuch\""},
        {R"({"op": "scene.set", "scene": {"type": "heads"}})", "unknown scene type \"heads\""},
        {R"({"op": "scene.set", "scene": {"slider": "MEAS"}})", "a plaque scene takes no \"slider\""},
        {R"({"op": "scene.update", "scene": {"silder": "CAL"}})", "takes no \"silder\""},
        {R"({"op": "scene.update"})", "needs \"scene\""},
        {R"({"op": "scene.reset"})", "unknown op \"scene.reset\""},
        {R"({"op": "optics.set", "cwl": 1.3})", "cwl"},
        {R"({"op": "pin.get"})", "pin.get needs \"pin\""},
        {R"({"op": "ping", "pong": 1})", "ping takes no \"pong\" (its members: none)"},
        {R"({"op": "wheel.get", "angle": 3})", "wheel.get takes no \"angle\""},
    };
    for (const auto& c : cases)
    {
        const QJsonObject answer = control.Ask(c.request);
        EXPECT_FALSE(answer.value("ok").toBool(true)) << c.request;
        EXPECT_TRUE(answer.value("error").toString().contains(QLatin1String(c.error)))
            << c.request << ": " << answer.value("error").toString().toStdString();
    }
    EXPECT_EQ(control.Ask(R"({"op": "scene.get"})"), scene);
    EXPECT_EQ(control.Ask(R"({"op": "optics.get"})"), optics);
    // The well-formed request still works.
    EXPECT_TRUE(
        control.Ask(R"({"op": "scene.update", "scene": {"slider": "CAL"}, "id": 3})").value("ok").toBool());
}
