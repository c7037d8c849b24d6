// A second host's homings and moves while an operation counts on the wheel:
// the learning, a measurement and a white calibration run on a calibrated
// unit while the other host sends every command that moves the wheel. Each
// is refused and moves nothing, and each operation ends with the world's
// truth: the learned offset is the wheel's true one, the curves the sample's.

#include "blackbox/CalibratedHost.h"

#include <QElapsedTimer>
#include <QSettings>

#include <cstdlib>
#include <memory>
#include <string>

namespace
{
class WheelGuardBlackBoxTest : public CalibratedHost
{
protected:
    void SetUp() override
    {
        CalibratedHost::SetUp();
        BootProvisioned(true);
        Calibrate();
        ASSERT_FALSE(HasFatalFailure());
        m_Other = std::make_unique<CommandClient>();
        ASSERT_TRUE(m_Other->Connect("127.0.0.1", m_Fw.TcpPort())) << m_Other->ErrorString().toStdString();
        ASSERT_EQ(Ask(*m_Other, "ACCESS SET level developer test-dev-pw"), QString("ACCESS 0x00"));
    }
    static int WorldOffset() { return Control(R"({"op": "wheel.get"})").value("home_offset").toInt(); }
    static int Angle() { return Control(R"({"op": "wheel.get"})").value("angle").toInt(); }

    std::unique_ptr<CommandClient> m_Other;
};

TEST_F(WheelGuardBlackBoxTest, NoHomingOrMoveFromAnotherHostWhileAnOperationCountsOnTheWheel)
{
    struct Mover
    {
        const char* command;
        // The answer while the learning runs; while the measurement or the
        // calibration runs the other one is also right when the wheel is
        // between steps of that operation's walk (the busy check's 0x4A).
        const char* duringLearning;
        const char* duringOthers;
        const char* alsoDuringOthers;
    };
    // The busy check answers the wheel's own operations with 0x4A.
    const Mover movers[] = {
        {"MOTOR HOME SENSOR", "MOTOR 0x11", "MOTOR 0x11", nullptr},
        {"MOTOR HOME NOPOLL", "MOTOR 0x11", "MOTOR 0x11", nullptr},
        {"MOTOR HOME TEST", "MOTOR 0x11", "MOTOR 0x11", nullptr},
        {"MOTOR HOME", "MOTOR 0x4A", "MOTOR 0x11", nullptr},
        {"MOTOR SEEK 560", "MOTOR 0x4A", "MOTOR 0x11", "MOTOR 0x4A"},
        {"MOTOR SEEK RELATIVE 25", "MOTOR 0x4A", "MOTOR 0x11", "MOTOR 0x4A"},
        {"MOTOR LEARNWHEEL", "MOTOR 0x4A", "MOTOR 0x11", "MOTOR 0x4A"},
        {"DEBUG RUN MOTOR_HOME", "DEBUG 0x11", "DEBUG 0x11", nullptr},
        {"DEBUG RUN MOTOR_HOME_SENSOR", "DEBUG 0x11", "DEBUG 0x11", nullptr},
    };
    enum Operation
    {
        eLearning,
        eMeasurement,
        eWhiteCalibration
    };
    struct Case
    {
        const char* name;
        Operation operation;
        int delayMs; // after the start, before the first mover
        int trueOffset;
    };
    const int provisioned = ProvisionedRoot::HOME_OFFSET;
    const Case cases[] = {
        {"learning, 100 ms", eLearning, 100, provisioned + 5},
        {"learning, 200 ms", eLearning, 200, provisioned - 3},
        {"learning, 300 ms", eLearning, 300, provisioned},
        {"measurement, 100 ms", eMeasurement, 100, provisioned},
        {"measurement, 200 ms", eMeasurement, 200, provisioned},
        {"measurement, 300 ms", eMeasurement, 300, provisioned},
        {"white calibration, 100 ms", eWhiteCalibration, 100, provisioned},
        {"white calibration, 200 ms", eWhiteCalibration, 200, provisioned},
        {"white calibration, 300 ms", eWhiteCalibration, 300, provisioned},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(
            Control(QStringLiteral(R"({"op": "wheel.set", "home_offset": %1})").arg(c.trueOffset).toUtf8())
                .value("ok")
                .toBool());
        const char* noun = c.operation == eLearning      ? "MOTOR"
                           : c.operation == eMeasurement ? "MEAS"
                                                         : "CALWHITE";
        // The learning and the white calibration look at the plaque.
        if (c.operation == eMeasurement)
            Scene("MEAS", "TCS09");
        else
            Scene("CAL");
        const QString started = RunOnceWarm(c.operation == eLearning      ? "MOTOR LEARNWHEEL"
                                            : c.operation == eMeasurement ? "MEAS RUN FORCE SIMPLE"
                                                                          : "CALWHITE RUN FORCE");
        QElapsedTimer since;
        since.start();
        ASSERT_EQ(started.section(' ', 0, 1), QString(noun) + " 0x05");
        QThread::msleep(static_cast<unsigned long>(c.delayMs));
        for (const Mover& mover : movers)
        {
            const QString answer = Ask(*m_Other, mover.command);
            // Only an answer given while the operation still runs says anything.
            ASSERT_EQ(Command(QString(noun) + " DONE?"), QString(noun) + " 0x05")
                << mover.command << " answered " << answer.toStdString() << " after " << since.elapsed()
                << " ms";
            if (c.operation == eLearning)
                EXPECT_EQ(answer, QString(mover.duringLearning)) << mover.command;
            else if (!mover.alsoDuringOthers || answer != QLatin1String(mover.alsoDuringOthers))
                EXPECT_EQ(answer, QString(mover.duringOthers)) << mover.command;
        }
        ASSERT_EQ(Finish(noun), QString(noun) + " 0x00");
        if (c.operation == eLearning)
        {
            const int learned = Command("MOTOR GET HOMEOFFSET").split(' ').last().toInt();
            EXPECT_LE(std::abs(learned - WorldOffset()), 1) << learned;
            QSettings file(TempRoot::Path() + QStringLiteral("/factory/motorpositions.ini"),
                           QSettings::IniFormat);
            EXPECT_EQ(file.value(QStringLiteral("HOME_OFFSET")).toInt(), learned);
            // Homed with it: the open slot within a step.
            const int angle = Angle();
            EXPECT_TRUE(angle <= 1 || angle >= 3199) << angle;
        }
        Scene("MEAS", "TCS09");
        // A new white wants the side sensor's calibration after it.
        if (c.operation == eWhiteCalibration)
        {
            ASSERT_EQ(RunOnceWarm("CALSIDESENSOR RUN FORCE"), QString("CALSIDESENSOR 0x05 1000 45000"));
            ASSERT_EQ(Finish("CALSIDESENSOR"), QString("CALSIDESENSOR 0x00"));
        }
        // The measurement of the case, or the first after the learning or the
        // calibration, reads the sample's truth.
        if (c.operation != eMeasurement && !Measure())
            continue;
        ExpectNearTruth(Refls(), Truth(), 0.5, 0.2, c.name);
    }
    // Nothing of the refusals is left: the wheel moves for this host again.
    EXPECT_EQ(Ask(*m_Other, "MOTOR HOME NOPOLL"), QString("MOTOR 0x00"));
    const int angle = Angle();
    EXPECT_TRUE(angle <= 1 || angle >= 3199) << angle;
}
} // namespace
