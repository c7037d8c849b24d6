// The whole road in one firmware process on the provisioned root: the
// slider's references, the white and side-sensor calibrations without FORCE,
// the 24 patches from the command and some from the measure button, each
// beside the simulated world's truth; the measurement odometer across a
// restart; the button refused while a measurement runs and once the
// calibration has expired.

#include "blackbox/CalibratedHost.h"
#include "sim/board/chips/SimSamples.h"
#include "support/CrcOracle.h"

#include <QDateTime>
#include <QRegularExpression>

namespace
{
QString Repeated(const char* value, int count)
{
    QStringList parts;
    for (int i = 0; i < count; ++i)
        parts.append(QLatin1String(value));
    return parts.join(' ');
}

// Month, day, two-digit year, hour, minute, second, as CLOCK SET and
// TRIMWELL SET WHENCREATED take them.
QString DateWords(const QDateTime& when)
{
    return QString::asprintf("%d %d %d %d %d %d", when.date().month(), when.date().day(),
                             when.date().year() % 100, when.time().hour(), when.time().minute(),
                             when.time().second());
}

class RoadBlackBoxTest : public CalibratedHost
{
protected:
    // The numbers "MEAS GET REFLS" answers after its mode word.
    QStringList ReflsNumbers()
    {
        const QString answer = Command("MEAS GET REFLS");
        EXPECT_TRUE(answer.startsWith("MEAS 0x00")) << answer.toStdString();
        return answer.section(QStringLiteral("SIMPLE"), 1).split(' ', Qt::SkipEmptyParts);
    }
    // A stored and enabled profile that raises every band by a tenth, read on
    // one measurement's curves with the profile enabled, then disabled.
    void ProfileCorrectsTheCurvesRead()
    {
        const QDateTime now = QDateTime::currentDateTime();
        ASSERT_EQ(Command("TRIMWELL SET WHENCREATED " + DateWords(now)), QString("TRIMWELL 0x00"));
        ASSERT_EQ(Command("TRIMWELL SET CORRECTION WHITE " + Repeated("1.1", 31)), QString("TRIMWELL 0x00"));
        ASSERT_EQ(Command("TRIMWELL STORE"), QString("TRIMWELL 0x00"));
        ASSERT_EQ(Command("TRIMWELL SET ENABLED"), QString("TRIMWELL 0x00"));
        ASSERT_EQ(Command("TRIMWELL GET STATE"), QString("TRIMWELL 0x00 LOADED ENABLED ACTIVE"));

        Scene("MEAS", "TCS02");
        const Curve truth = Truth();
        const qint64 started = QDateTime::currentSecsSinceEpoch();
        ASSERT_TRUE(Measure("MEAS RUN SIMPLE"));
        const qint64 measured = QDateTime::currentSecsSinceEpoch();
        const Curve enabled = Refls();
        const QString signature = Command("TRIMWELL GET SIGNATURE").section(' ', 2);
        ASSERT_EQ(Command("TRIMWELL SET DISABLED"), QString("TRIMWELL 0x00"));
        const Curve disabled = Refls();
        ExpectNearTruth(disabled, truth, 0.5, 0.2, "profile disabled");
        for (size_t i = 0; i < 31; ++i)
        {
            ASSERT_GT(disabled[i], 0.1);
            EXPECT_NEAR(enabled[i], 1.1 * disabled[i], 2e-4) << 400 + 10 * i << " nm";
        }

        // The signature of the results read with the profile in use: its
        // fields, the last measurement's time among them, and its check byte.
        const QRegularExpressionMatch match =
            QRegularExpression("^V4S1N[0-9a-f]{2}.{1,19}A([0-9a-f]{8})C([0-9a-f]{8})E([0-9a-f]{4})"
                               "H03e8W0a2bc190X([0-9a-f]{2})$")
                .match(signature);
        ASSERT_TRUE(match.hasMatch()) << signature.toStdString();
        const qint64 vitals = match.captured(1).toLongLong(nullptr, 16);
        EXPECT_GE(vitals, started) << "the measurement's own time";
        EXPECT_LE(vitals, measured);
        EXPECT_EQ(match.captured(2).toLongLong(nullptr, 16), now.toSecsSinceEpoch());
        EXPECT_EQ(match.captured(3).toLongLong(nullptr, 16), now.addDays(32).toSecsSinceEpoch() / 86400);
        // The check byte covers the text before its "X".
        const QByteArray body = signature.left(signature.size() - 3).toLatin1();
        EXPECT_EQ(match.captured(4).toUInt(nullptr, 16), BitwiseCrc(body) & 0xFFu) << signature.toStdString();

        // Nearly black: every band still answers; bands at the floor before
        // the first with signal stay as they are.
        ASSERT_EQ(Command("TRIMWELL SET ENABLED"), QString("TRIMWELL 0x00"));
        // Black up to 540 nm, 0.3 % from 550 nm.
        const QByteArray nearlyBlack = "[" + Repeated("0", 15).replace(' ', ',').toLatin1() + "," +
                                       Repeated("0.003", 16).replace(' ', ',').toLatin1() + "]";
        ASSERT_TRUE(Control(R"({"op": "scene.set", "scene": {"type": "head", "slider": "MEAS", "sample": )" +
                            nearlyBlack + "}}")
                        .value("ok")
                        .toBool());
        ASSERT_TRUE(Measure("MEAS RUN SIMPLE"));
        const QStringList dark = ReflsNumbers();
        ASSERT_EQ(Command("TRIMWELL SET DISABLED"), QString("TRIMWELL 0x00"));
        const QStringList plain = ReflsNumbers();
        ASSERT_EQ(dark.size(), 31) << dark.join(' ').toStdString();
        ASSERT_EQ(plain.size(), 31) << plain.join(' ').toStdString();
        bool signal = false;
        for (int i = 0; i < 31; ++i)
        {
            signal = signal || plain[i].toDouble() > 0.001;
            EXPECT_NEAR(dark[i].toDouble(), (signal ? 1.1 : 1.0) * plain[i].toDouble(), 2e-4)
                << 400 + 10 * i << " nm: " << plain.join(' ').toStdString();
        }
    }

    int MeasurementOdometer()
    {
        const QString answer = Command("ODOMETER GET MEASUREMENTS");
        EXPECT_EQ(answer.section(' ', 1, 1), QString("0x00")) << answer.toStdString();
        return answer.section(' ', 2, 2).toInt();
    }
    // A release of the measure key; true once the measurement it started is
    // seen pending.
    bool PressAndSeePending()
    {
        const QString refused = QStringLiteral("Button measurement refused");
        const int refusals = m_Fw.LogText().count(refused);
        EXPECT_TRUE(Control(R"({"op": "key.press", "code": 28})").value("ok").toBool());
        const bool read = WaitForKeypadRead();
        EXPECT_TRUE(read) << "the keypad did not read the press";
        // The tick that read it triggers the button: a measurement (after a
        // homing, when the instrument was shaken) or a refusal.
        QString answer;
        const bool seen = read && WaitForInWorldTime(
                                      [&]
                                      {
                                          answer = Command("MEAS DONE?");
                                          return answer != QLatin1String("MEAS 0x07") ||
                                                 m_Fw.LogText().count(refused) > refusals;
                                      },
                                      TRIGGER_MS);
        EXPECT_TRUE(seen) << "the press started nothing";
        EXPECT_EQ(answer, QString("MEAS 0x05")) << m_Fw.LogText().right(3000).toStdString();
        return seen && answer == QLatin1String("MEAS 0x05");
    }
    // The refused press's line in the debug log, with its status.
    bool PressRefusedWith(const char* status, int alreadyLogged)
    {
        const QString line = QStringLiteral("Button measurement refused, status ") + status;
        return WaitForInWorldTime([&] { return m_Fw.LogText().count(line) > alreadyLogged; }, TRIGGER_MS);
    }
    // A trigger's checks, a homing of the wheel among them.
    static constexpr double TRIGGER_MS = 30000;
    int Logged(const char* status) const
    {
        return m_Fw.LogText().count(QStringLiteral("Button measurement refused, status ") + status);
    }
    void ExpectSimpleCommandResult(const std::string& what)
    {
        EXPECT_EQ(Command("MEAS GET MODE"), QString("MEAS 0x00 SIMPLE")) << what;
        EXPECT_EQ(Command("MEAS GET TRIGGER"), QString("MEAS 0x00 COMMAND")) << what;
    }
};
} // namespace

TEST_F(RoadBlackBoxTest, CalibratedPatchesFromTheCommandAndTheButtonReadTheirTruth)
{
    BootProvisioned(true);
    EXPECT_EQ(Command("POWER GET"), QString("POWER 0x00 FULLPOWER"));
    // Without FORCE: the slider's references are made first.
    Calibrate(false);
    const QStringList status = Command("CALSTATUS GET").split(' ');
    ASSERT_EQ(status.size(), 4) << status.join(' ').toStdString();
    EXPECT_EQ(status[2], QString("1440"));
    EXPECT_GT(status[3].toDouble(), 20.0) << status[3].toStdString();

    const int odometer = MeasurementOdometer();
    int runs = 0;
    for (const QString& name : SimSamples::PatchNames())
    {
        const QByteArray patch = name.toUtf8();
        SCOPED_TRACE(patch.constData());
        Scene("MEAS", patch.constData());
        const Curve truth = Truth();
        ++runs;
        // Every patch, the ones as bright as the side sensors' strips too, is
        // decided at the measuring position: the sample opening's dark frame
        // shows the strips' edges whatever the sample.
        if (Measure("MEAS RUN SIMPLE"))
            ExpectNearTruth(Refls(), truth, 0.5, 0.2, patch.toStdString());
        // The gloss reading, scaled by the white calibration's on the plaque, follows the sample's own.
        EXPECT_NEAR(Command("GLOSS GET").section(' ', 2, 2).toDouble(),
                    Control(R"({"op": "truth.get"})").value("gloss").toDouble(), 1.0);
    }
    EXPECT_EQ(Command("MEAS GET SLIDER"), QString("MEAS 0x00 MEAS"));

    // From the button, a second press while the measurement runs is refused
    // and leaves it alone.
    ASSERT_EQ(Command("BUTTON SET MEASURE MEASURESIMPLE"), QString("BUTTON 0x00"));
    for (const char* patch : {"TCS04", "step580", "black2"})
    {
        Scene("MEAS", patch);
        const Curve truth = Truth();
        const bool second = std::string(patch) == "step580";
        const int refused = Logged("0x11");
        ++runs;
        if (!PressAndSeePending())
            continue;
        if (second)
        {
            ASSERT_TRUE(Control(R"({"op": "key.press", "code": 28})").value("ok").toBool());
            EXPECT_TRUE(PressRefusedWith("0x11", refused)) << m_Fw.LogText().right(3000).toStdString();
        }
        ASSERT_EQ(Finish("MEAS"), QString("MEAS 0x00")) << patch;
        ExpectNearTruth(Refls(), truth, 0.5, 0.2, std::string("button ") + patch);
        ExpectSimpleCommandResult(patch);
    }
    // In the automatic mode a uniform patch stays simple.
    ASSERT_EQ(Command("BUTTON SET MEASURE MEASUREAUTO"), QString("BUTTON 0x00"));
    Scene("MEAS", "flat50");
    const Curve flat = Truth();
    ++runs;
    if (PressAndSeePending())
    {
        ASSERT_EQ(Finish("MEAS"), QString("MEAS 0x00"));
        ExpectNearTruth(Refls(), flat, 0.5, 0.2, "button auto flat50");
        ExpectSimpleCommandResult("auto");
    }
    ProfileCorrectsTheCurvesRead();
    runs += 2;
    EXPECT_EQ(MeasurementOdometer(), odometer + runs);

    // A day and a second later the monitor's next check expires the
    // calibration: neither the button nor the command starts anything.
    const QDateTime later = QDateTime::currentDateTime().addSecs(24 * 3600 + 1);
    ASSERT_EQ(Command("CLOCK SET " + DateWords(later)), QString("CLOCK 0x00"));
    // The monitor checks every second of the world's.
    EXPECT_TRUE(WaitForInWorldTime(
        [&] { return Command("CALSTATUS GET") == "CALSTATUS 0x00 WHITE SIDESENSOR"; }, 3000))
        << Command("CALSTATUS GET").toStdString();
    const int expired = Logged("0x85");
    ASSERT_TRUE(Control(R"({"op": "key.press", "code": 28})").value("ok").toBool());
    EXPECT_TRUE(PressRefusedWith("0x85", expired));
    EXPECT_EQ(Command("MEAS DONE?"), QString("MEAS 0x07"));
    EXPECT_EQ(Command("MEAS RUN SIMPLE"), QString("MEAS 0x85"));
    EXPECT_EQ(MeasurementOdometer(), odometer + runs);

    // An orderly quit saves the counts.
    Restart();
    EXPECT_EQ(MeasurementOdometer(), odometer + runs);
}
