/*
 * Checks the simulated board from both of its sides: device calls such as opening /dev/i2c-1 and
 * running ioctls on it, and JSON requests sent over the control socket. What is set on one side is
 * looked for on the other, so a fault set by request has to show as a failed EEPROM read. The
 * plain TEST cases start and stop the board themselves, since they check start-up settings, the
 * EEPROM image kept between two runs, or faults set on the world directly. The ControlSocketTest
 * cases run on BoardFixture and talk through a ControlClient. A refused request must come back
 * with a reason, leave the state as it was and keep the connection usable.
 */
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
// Call this before SimBoard::Start(), which is where the settings are taken in. The ASSERT leaves
// only this helper, not the test that called it, and it needs the void return type. The file is
// flushed and closed when `file` goes out of scope, so the settings are on disk once the call
// returns.
void WriteConfig(const QByteArray& json)
{
    // The folder may not exist yet, as no board need have run before, and the open below does not
    // create folders. Opening with WriteOnly empties an existing file, so nothing of a longer
    // earlier text stays behind the new one.
    QDir().mkpath(SimBoard::Folder());
    QFile file(SimBoard::ConfigPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json);
}

// One SMBus byte read of the EEPROM; the byte, or minus errno.
int EepromByte(uint8_t address)
{
    // OpenPath and IoctlResult hand back minus errno, which is passed on as it is. A caller can
    // therefore tell a device that would not open from a transfer that failed by the number alone.
    const int fd = OpenPath("/dev/i2c-1", O_RDWR);
    if (fd < 0)
        return fd;
    // The SMBus request below carries the register but no chip address, so the address 0x50 has to
    // be set on this descriptor first. This call does not count as a transfer for a fault: with
    // "after" 1, the first EepromByte() passes whole and the second one fails.
    IoctlResult(fd, I2C_SLAVE_FORCE, reinterpret_cast<void*>(0x50ul));
    union i2c_smbus_data data;
    struct i2c_smbus_ioctl_data request = {I2C_SMBUS_READ, address, I2C_SMBUS_BYTE_DATA, &data};
    const int result = IoctlResult(fd, I2C_SMBUS, &request);
    OSCalls::Close(fd);
    // A byte is 0 to 255, so it can't be mistaken for an error, and an erased cell comes back as
    // 255, not as -1. `data` is filled only by a transfer that worked, hence the test of `result`
    // first.
    return result < 0 ? result : data.byte;
}
} // namespace

// The settings are written before Start() and looked at with no control request between, so
// whatever holds here came from the file. The two faults act at different points: an absent
// spidev3.0 fails when it is opened, while the EEPROM's fault leaves /dev/i2c-1 open to use and
// fails a transfer.
TEST(SimConfigTest, StartUpSettingsHoldFromTheFirstCall)
{
    WriteConfig(R"({"time_scale": 50, "seed": 3, "pins": {"12": 1},
                    "faults": {"eeprom": {"errno": "EIO", "after": 1, "count": 1},
                               "spidev3.0": {"absent": true}}})");
    ASSERT_TRUE(SimBoard::Start());
    EXPECT_DOUBLE_EQ(SimBoard::World().TimeScale(), 50.0);
    EXPECT_TRUE(SimBoard::World().PinLevel(12));
    EXPECT_EQ(OpenPath("/dev/spidev3.0", O_RDWR), -ENOENT);
    // With "after" 1 and "count" 1 the first read passes, the second gives -EIO and the third
    // passes again. The first read passing also shows that starting the board used up none of the
    // fault's count.
    EXPECT_GE(EepromByte(0), 0);
    EXPECT_EQ(EepromByte(0), -EIO);
    EXPECT_GE(EepromByte(0), 0); // one failure, then the fault is gone
    SimBoard::Stop();
    QFile::remove(SimBoard::ConfigPath()); // the next case's board starts without it
}

// Three ways to be wrong: text that is not JSON, a member nobody knows, and a known member with an
// unknown errno name. Start() returning false reports the settings and does not mean that there is
// no board, so Stop() is still due after it.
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
    QFile::remove(SimBoard::ConfigPath());
}

// The board is run twice on one image: the first run finds it erased and writes to it, the second
// must find the bytes again.
TEST(SimEepromTest, NewImageIsErasedAndWritesPersist)
{
    ASSERT_TRUE(SimBoard::Start());
    EXPECT_EQ(EepromByte(7), 0xFF);
    const int fd = OpenPath("/dev/i2c-1", O_RDWR);
    ASSERT_GT(fd, 0);
    // A page write wraps inside its 8-byte page.
    uint8_t bytes[] = {0x06, 0xA6, 0xA7, 0xA0};
    // The first byte of the message is the address to start at, the rest are data. From 0x06, A6
    // goes to 6 and A7 to 7, the last cell of the page 0 to 7; A0 then lands on 0, not on 8.
    struct i2c_msg msg = {0x50, 0, sizeof(bytes), bytes};
    struct i2c_rdwr_ioctl_data request = {&msg, 1};
    // I2C_RDWR returns the number of messages carried out, not of bytes, so one message of four
    // bytes gives 1.
    EXPECT_EQ(IoctlResult(fd, I2C_RDWR, &request), 1);
    OSCalls::Close(fd);
    SimBoard::Stop();

    ASSERT_TRUE(SimBoard::Start());
    EXPECT_EQ(EepromByte(6), 0xA6);
    EXPECT_EQ(EepromByte(7), 0xA7);
    EXPECT_EQ(EepromByte(0), 0xA0);
    // Cell 8 begins the next page. Still erased, it shows that the write wrapped and did not run
    // on, which the value in cell 0 alone would not prove.
    EXPECT_EQ(EepromByte(8), 0xFF);
    SimBoard::Stop();
}

// The fault is set on the world directly, without the socket. Each EepromByte() is one transfer:
// reads 0 and 1 pass (after = 2), reads 2 and 3 fail (count = 2), and read 4 passes because the
// fault is used up.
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
    // A spent fault is taken out of the list, not kept there with a count of zero, so nobody has
    // to clear it.
    EXPECT_TRUE(SimBoard::World().Faults().isEmpty());
    SimBoard::Stop();
}

// Adds nothing to BoardFixture; it gives the cases below a suite name of their own.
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
    // The count runs from the moment the fault is set: one read passes, one fails, and the third
    // passes since the fault has gone. That leaves the EEPROM without a fault before the next one
    // is set.
    EXPECT_GE(EepromByte(3), 0);
    EXPECT_EQ(EepromByte(3), -EIO);
    EXPECT_GE(EepromByte(3), 0);

    answer = control.Ask(R"({"op": "fault.set", "device": "eeprom", "absent": true})");
    // A chip that is absent does not answer on its bus, so the transfer fails with ENXIO while
    // /dev/i2c-1 itself still opens. For spidev3.0, a device file of its own, absent means ENOENT
    // at the open.
    EXPECT_EQ(EepromByte(3), -ENXIO);
    control.Ask(R"({"op": "fault.clear"})");
    EXPECT_GE(EepromByte(3), 0);

    // The EEPROM reads above are what puts i2c events in the trace; without them the list would be
    // empty and the ASSERT below would stop the case.
    answer = control.Ask(R"({"op": "trace.get", "kind": "i2c"})");
    const QJsonArray events = answer.value("events").toArray();
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.first().toObject().value("kind").toString(), QStringLiteral("i2c"));
    EXPECT_TRUE(events.first().toObject().contains("t_us"));
    // `last` marks where this answer ended, and "since" asks for what came after it. The second
    // request names no kind, so a newer event of another kind would show as well; the empty list
    // means that the event at `last` is not given twice and that the requests themselves are not
    // traced.
    const double last = answer.value("last").toDouble();
    EXPECT_TRUE(control.Ask(QStringLiteral(R"({"op": "trace.get", "since": %1})").arg(last).toUtf8())
                    .value("events")
                    .toArray()
                    .isEmpty());

    std::vector<uint8_t> image(SimEeprom::SIZE, 0);
    // A single odd byte at address 1 fixes both the order and the form of the dump: two lower-case
    // digits a byte from address 0, thus "00ab00". The other bytes are 0, unlike an erased chip's
    // 0xFF, so the image must be the one set here.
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
        // The default of true makes an answer without "ok" fail the check; with the usual default
        // of false, an empty object would pass for a refusal.
        EXPECT_FALSE(answer.value("ok").toBool(true)) << line.constData();
        EXPECT_FALSE(answer.value("error").toString().isEmpty()) << line.constData();
    }
    // Asked on the same connection as the bad lines, so it fails if one of them made the server
    // close it or lose its place between lines.
    EXPECT_TRUE(control.Ask(R"({"op": "ping"})").value("ok").toBool());
}

TEST_F(ControlSocketTest, OperationsGoToTheModelThatRegisteredThem)
{
    // A model registered "probe.": its operations reach it alone; a refusal and
    // an operation nobody registered answer as every refusal does, without the id.
    std::mutex lock; // the handler runs on the socket's thread
    QStringList seen;
    // The name ends in a dot and is matched as a prefix: "probe.one" comes here, while "probe" and
    // "probes.one" do not. An empty string returned means the request was done; any other is the
    // text of the refusal. What the handler puts in `answer` goes out beside the "ok" and "id"
    // that the server adds.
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
    // Whole objects are compared, so a member too many fails as surely as one missing, while order
    // and spacing don't count. This is what pins down that a refusal leaves out the id, except for
    // "usb.nothing", whose refusal carries it.
    for (const auto& c : cases)
        EXPECT_EQ(control.Ask(c.request), QJsonDocument::fromJson(c.answer).object()) << c.request;
    // Ask no "probe." operation from here on: its handler would wait on the socket's thread for
    // `lock`, which this thread holds until the case ends. The "eeprom.get" below does not go
    // through that handler.
    std::lock_guard<std::mutex> hold(lock);
    // The refused "probe.bad" is listed too, since the handler notes an operation before it judges
    // it.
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
    // The press is asked for and answered before the read, so its events are already waiting;
    // O_NONBLOCK turns a missing event into a failure, not a hang. One press without further
    // members must fill all four places of the buffer.
    EXPECT_EQ(OSCalls::Read(fd, events, sizeof(events)), static_cast<ssize_t>(sizeof(events)));
    EXPECT_EQ(events[0].code, 28);
    OSCalls::Close(fd);
}

// The board is first put into a state that differs from its start, then a picture of it is taken,
// every bad request is sent, and the picture is taken again. A request that was refused but had
// already changed something shows in the second comparison even though its answer looked right.
TEST_F(ControlSocketTest, MalformedRequestsAreRefusedAndChangeNothing)
{
    ControlClient control(SimBoard::ControlSocketPath());
    ASSERT_TRUE(control.Connected());
    ASSERT_TRUE(
        control.Ask(R"({"op": "scene.set", "scene": {"type": "head", "slider": "MEAS", "sample": "TCS05"}})")
            .value("ok")
            .toBool());
    // A fault, a pose and a key reader, so that a request that changed them would show.
    ASSERT_TRUE(
        control.Ask(R"({"op": "fault.set", "device": "eeprom", "errno": "EIO"})").value("ok").toBool());
    ASSERT_TRUE(control.Ask(R"({"op": "accel.set", "pose": "NORMAL"})").value("ok").toBool());
    const int keypad = OpenPath("/dev/input/event0", O_RDONLY | O_NONBLOCK);
    ASSERT_GT(keypad, 0);
    const QJsonObject scene = control.Ask(R"({"op": "scene.get"})");
    const QJsonObject optics = control.Ask(R"({"op": "optics.get"})");
    // The states that the bad requests below aim at, beside the scene and the optics. A new kind
    // of request in the table needs its own reading here, or a change it makes would go unseen.
    const QStringList others = {R"({"op": "fault.list"})",         R"({"op": "accel.get"})",
                                R"({"op": "usb.state"})",          R"({"op": "time.get"})",
                                R"({"op": "pin.get", "pin": 14})", R"({"op": "camera.get"})"};
    std::vector<QJsonObject> before;
    for (const QString& request : others)
        before.push_back(control.Ask(request.toUtf8()));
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
        // A device the board does not have: the fault would be listed and meet nothing.
        {R"({"op": "fault.set", "device": "../../etc/passwd", "absent": true})",
         "no device \"../../etc/passwd\" on the board"},
        {R"({"op": "fault.set", "device": "eprom", "errno": "EIO"})", "no device \"eprom\""},
        {R"({"op": "fault.set", "device": "gpio160", "errno": "EIO"})", "no device \"gpio160\""},
        {R"({"op": "fault.set", "device": "eeprom", "absent": "yes"})", "absent must be true or false"},
        {R"({"op": "fault.set", "device": "eeprom", "errno": "EIO", "after": 1.5})",
         "after must be a whole number"},
        {R"({"op": "fault.set", "device": "eeprom", "errno": "EIO", "count": "2"})",
         "count must be a whole number"},
        {R"({"op": "fault.set", "device": "eeprom", "errno": 70000})", "unknown errno"},
        // Not a string: this once cleared every fault.
        {R"({"op": "fault.clear", "device": 5})", "device must be a string"},
        {R"({"op": "fault.clear", "device": "eprom"})", "no device \"eprom\""},
        // Once taken as the default key, 28.
        {R"({"op": "key.press", "code": "enter"})", "code must be a whole number from 0 to 767"},
        {R"({"op": "key.press", "code": 28.5})", "code must be a whole number"},
        {R"({"op": "key.press", "code": 28, "repeat": "3"})", "repeat must be a whole number from 0 to 64"},
        {R"({"op": "key.press", "code": 28, "release": "no"})", "release must be true or false"},
        {R"({"op": "usb.event", "event": "SETUP", "setup": "x"})", "setup must be an object"},
        {R"({"op": "usb.event", "event": "SETUP", "setup": {"bRequest": 300}})",
         "bRequest must be a whole number from 0 to 255"},
        {R"({"op": "usb.event", "event": "SETUP", "setup": {"wLength": "2"}})",
         "wLength must be a whole number"},
        {R"({"op": "usb.event", "event": "SETUP", "setup": {"wLenght": 2}})", "setup takes no \"wLenght\""},
        {R"({"op": "usb.event", "event": "SUSPEND", "setup": {}})", "only a SETUP takes \"setup\""},
        {R"({"op": "usb.event", "event": 2.5})", "event must be"},
        {R"({"op": "trace.get", "since": "x"})", "since must be a whole number"},
        {R"({"op": "trace.get", "since": -1})", "since must be a whole number"},
        {R"({"op": "trace.get", "kind": 3})", "kind must be a string"},
        {"", "empty request"},
        {"   ", "empty request"},
        {R"({"op": "pin.get", "pin": 14.5})", "pin must be a number from 0 to 159"},
        {R"({"op": "pin.set", "pin": 14, "level": 0.5})", "level must be 0 or 1"},
        {R"({"op": "pin.set", "pin": 14, "level": "1"})", "level must be 0 or 1"},
        {R"({"op": "pwm.get", "chip": 1.5})", "chip must be 0, 1 or 2"},
        {R"({"op": "time.set", "scale": 1e300})", "scale must be a number from 0.001 to"},
        {R"({"op": "time.set", "scale": "20"})", "scale must be a number"},
        // A pose with a bad shake: the pose is not taken either.
        {R"({"op": "accel.set", "pose": "BACK", "shake_ms": -1})", "shake_ms must be 0 to 600000"},
        {R"({"op": "accel.set", "pose": "BACK", "alert": "on"})", "alert must be true or false"},
        {R"({"op": "camera.set", "buffers": 1000000000})", "buffers must be 0 to 32"},
        {R"({"op": "camera.set", "noise": "x"})", "noise must be 0 or 1"},
        {R"({"op": "camera.set", "render_delay_ms": 60001})", "render_delay_ms must be 0 to 60000"},
        {R"({"op": "camera.set", "nack": 5})", "nack must be an object"},
        {R"({"op": "camera.oracle", "width": "all", "height": 20})", "width must be a whole number"},
        {R"({"op": "adc.set", "channel": 0, "volts": 5, "model": "no"})", "model must be true or false"},
        {R"({"op": "scene.set", "scene": {"type": "patches", "patches": "x"}})", "patches must be a list"},
        {R"({"op": "scene.set", "scene": {"type": "patches", "patches": [{"x_mm": "a", "y_mm": 0, "w_mm": 1, "h_mm": 1, "reflectance": 0.5}]}})",
         "x_mm must be a number"},
    };
    // All requests go over one connection and the state is compared only after the last, so a
    // difference found there does not say which request made it.
    for (const auto& c : cases)
    {
        const QJsonObject answer = control.Ask(c.request);
        EXPECT_FALSE(answer.value("ok").toBool(true)) << c.request;
        EXPECT_TRUE(answer.value("error").toString().contains(QLatin1String(c.error)))
            << c.request << ": " << answer.value("error").toString().toStdString();
    }
    EXPECT_EQ(control.Ask(R"({"op": "scene.get"})"), scene);
    EXPECT_EQ(control.Ask(R"({"op": "optics.get"})"), optics);
    for (size_t i = 0; i < static_cast<size_t>(others.size()); ++i)
    {
        // The copy in `before` loses the running members as well, so both sides are compared
        // without them. Removing a member that an answer does not have does nothing, which lets
        // one loop serve all of these answers.
        QJsonObject now = control.Ask(others[static_cast<int>(i)].toUtf8());
        for (const char* running : {"sim_us", "held_us"}) // the clock runs on
        {
            now.remove(running);
            before[i].remove(running);
        }
        EXPECT_EQ(now, before[i]) << others[static_cast<int>(i)].toStdString();
    }
    struct input_event key;
    // The keypad was opened before the bad requests, so a press wrongly taken would wait here.
    // Read gives -1 and leaves the reason in errno, unlike OpenPath, so errno has to be looked at
    // before another call can change it.
    EXPECT_EQ(OSCalls::Read(keypad, &key, sizeof(key)), -1); // no key was pressed
    EXPECT_EQ(errno, EAGAIN);
    OSCalls::Close(keypad);
    // The well-formed request still works.
    EXPECT_TRUE(
        control.Ask(R"({"op": "scene.update", "scene": {"slider": "CAL"}, "id": 3})").value("ok").toBool());
}

TEST_F(ControlSocketTest, EveryDeviceOfTheBoardTakesAFault)
{
    ControlClient control(SimBoard::ControlSocketPath());
    ASSERT_TRUE(control.Connected());
    // The names a fault may be set on. gpio0 and gpio159 are the two ends of the pin range;
    // gpio160, one past it, is refused in the case above.
    for (const char* device :
         {"gpio",      "gpio0",   "gpio14",        "gpio159",          "pwmchip0",      "pwmchip1",
          "pwmchip2",  "trigger", "spidev0.0",     "spidev0.1",        "spidev3.0",     "spidev3.1",
          "spidev3.2", "i2c-1",   "eeprom",        "motor-controller", "lamp1",         "lamp2",
          "lamp3",     "adc",     "camera-sensor", "video0",           "accelerometer", "event0",
          "usb-ep0",   "usb-ep1", "usb-ep2"})
    {
        const QByteArray name(device);
        const QJsonObject answer =
            control.Ask(R"({"op": "fault.set", "errno": "EIO", "count": 1, "device": ")" + name + "\"}");
        EXPECT_TRUE(answer.value("ok").toBool())
            << device << ": " << answer.value("error").toString().toStdString();
        // The fault has to be listed under the very name it was set with. It is then cleared by
        // that name before the next device's turn, so the empty list at the end shows that every
        // clear met its own fault.
        EXPECT_TRUE(control.Ask(R"({"op": "fault.list"})").value("faults").toObject().contains(device))
            << device;
        EXPECT_TRUE(control.Ask(R"({"op": "fault.clear", "device": ")" + name + "\"}").value("ok").toBool())
            << device;
    }
    EXPECT_TRUE(control.Ask(R"({"op": "fault.list"})").value("faults").toObject().isEmpty());
}

TEST_F(ControlSocketTest, AnOracleRectangleIsClippedToTheImage)
{
    ControlClient control(SimBoard::ControlSocketPath());
    ASSERT_TRUE(control.Connected());
    // Without "left" and "top", and larger than the image, this rectangle gives the mean of the
    // whole image to compare with, and the image's true size.
    const QJsonObject whole = control.Ask(R"({"op": "camera.oracle", "width": 4096, "height": 4096})");
    ASSERT_TRUE(whole.value("ok").toBool()) << whole.value("error").toString().toStdString();
    const int width = whole.value("image_width").toInt();
    const int height = whole.value("image_height").toInt();
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);
    // Once a walk over the asked rectangle: no answer, and the socket answered nothing after it.
    const QJsonObject huge = control.Ask(
        R"({"op": "camera.oracle", "left": -100000, "top": 0, "width": 100000000, "height": 100000000})");
    // From -100000 and 100000000 wide, the rectangle ends at column 99900000, so it covers the
    // image on both sides. Clipped, it holds the same pixels as `whole`, hence the same mean.
    ASSERT_TRUE(huge.value("ok").toBool()) << huge.value("error").toString().toStdString();
    EXPECT_DOUBLE_EQ(huge.value("mean").toDouble(), whole.value("mean").toDouble());
    // The image's columns are 0 to width - 1, so a left edge at `width` is the first one with
    // nothing under it. There is no mean of no pixels, so this is refused, not answered with 0.
    const QJsonObject beyond = control.Ask(
        QStringLiteral(R"({"op": "camera.oracle", "left": %1, "top": 0, "width": 100000000, "height": 2})")
            .arg(width)
            .toUtf8());
    EXPECT_FALSE(beyond.value("ok").toBool(true));
    EXPECT_TRUE(beyond.value("error").toString().contains("holds no pixel"))
        << beyond.value("error").toString().toStdString();
    EXPECT_TRUE(control.Ask(R"({"op": "ping"})").value("ok").toBool());
}

// A fault's errno: a name of the table or a whole number from 1 to 4095. Any
// other is refused, names what it takes, and leaves the fault in force as it was.
TEST_F(ControlSocketTest, AFaultsErrnoIsANameOrAWholeNumberFrom1To4095)
{
    ControlClient control(SimBoard::ControlSocketPath());
    ASSERT_TRUE(control.Connected());
    // Numbers are listed by name where the table has one (5 as EIO, 121 as EREMOTEIO) and as
    // digits where it has none (4095). Names are taken in either case, but digits in quotes are no
    // name. 5.000001 checks that a fraction is refused, not rounded to 5.
    const struct
    {
        const char* errnoValue; // as JSON
        const char* listed;     // what fault.list shows; nullptr: refused
    } cases[] = {
        {R"("EIO")", "EIO"}, {R"("enxio")", "ENXIO"}, {"5", "EIO"},      {"1", "EPERM"},
        {"4095", "4095"},    {"121", "EREMOTEIO"},    {"0", nullptr},    {"-5", nullptr},
        {"4096", nullptr},   {"5000", nullptr},       {"1.5", nullptr},  {"5.000001", nullptr},
        {"1e300", nullptr},  {"-1e300", nullptr},     {"true", nullptr}, {R"("EWHAT")", nullptr},
        {R"("5")", nullptr}, {R"("")", nullptr},      {"null", nullptr}, {"[5]", nullptr},
    };
    for (const auto& c : cases)
    {
        // The fault in force before: EBUSY after 2 transfers, 3 times.
        ASSERT_TRUE(
            control
                .Ask(R"({"op": "fault.set", "device": "eeprom", "errno": "EBUSY", "after": 2, "count": 3})")
                .value("ok")
                .toBool());
        const QJsonObject before = control.Ask(R"({"op": "fault.list"})");
        const QJsonObject answer = control.Ask(
            QByteArray(R"({"op": "fault.set", "device": "eeprom", "errno": )") + c.errnoValue + "}");
        const QJsonObject listed =
            control.Ask(R"({"op": "fault.list"})").value("faults").toObject().value("eeprom").toObject();
        if (c.listed)
        {
            EXPECT_TRUE(answer.value("ok").toBool())
                << c.errnoValue << ": " << answer.value("error").toString().toStdString();
            // toString() gives an empty string for a JSON number, so this also holds fault.list to
            // a string for 4095.
            EXPECT_EQ(listed.value("errno").toString(), QString(c.listed)) << c.errnoValue;
        }
        else
        {
            EXPECT_FALSE(answer.value("ok").toBool(true)) << c.errnoValue;
            EXPECT_TRUE(answer.value("error").toString().contains("errno must be a name (EIO, ENXIO,"))
                << c.errnoValue << ": " << answer.value("error").toString().toStdString();
            // The whole list is compared, "after" and "count" included. No transfer runs in
            // between, so the counts can't have moved by themselves, and a refusal that had taken
            // even a part of the request would show.
            EXPECT_EQ(control.Ask(R"({"op": "fault.list"})"), before) << c.errnoValue;
        }
    }
    // The same rule for the start-up settings' faults.
    for (const auto& c : cases)
    {
        // A new fault for each case, so that nothing parsed earlier can stand in for a value that
        // was not set. ParseFault() must accept exactly the values that the socket accepts, and
        // FaultToJson() must name them in the same way.
        SimFault fault;
        QString error;
        const QJsonObject object =
            QJsonDocument::fromJson(QByteArray(R"({"errno": )") + c.errnoValue + "}").object();
        EXPECT_EQ(SimBoard::ParseFault(object, &fault, &error), c.listed != nullptr) << c.errnoValue;
        if (c.listed)
        {
            EXPECT_EQ(SimBoard::FaultToJson(fault).value("errno").toString(), QString(c.listed))
                << c.errnoValue;
        }
    }
}
