// Whole measurements in process on a provisioned root: the firmware booted as
// main boots it, the three calibrations completed from the simulated
// factory's cubes run through the pipelines, then MEAS commands against the
// simulated world's truth.

#include "core/ParamManager.h"
#include "core/StartUpSteps.h"
#include "core/instrument/HeaterManager.h"
#include "core/instrument/IlluminatorManager.h"
#include "core/instrument/MotorManager.h"
#include "core/instrument/OdometerManager.h"
#include "measure/CalDataManager.h"
#include "measure/CalcDataSet.h"
#include "measure/CalcPipeline.h"
#include "measure/ImageCubeHandler.h"
#include "measure/Measure.h"
#include "measure/ProcessMask.h"
#include "sim/board/SimBoard.h"
#include "sim/board/SimControlServer.h"
#include "support/Commands.h"
#include "support/ProvisionedFactory.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace
{
QJsonObject Control(const QString& op, QJsonObject request = QJsonObject())
{
    request.insert(QStringLiteral("op"), op);
    // As the control socket runs it: under the world's lock.
    const QJsonObject answer = SimControlServer::Handle(request);
    EXPECT_TRUE(answer.value("ok").toBool()) << op.toStdString() << ": "
                                             << answer.value("error").toString().toStdString();
    return answer;
}

// The head with the slider at the measuring port and the sample under it.
void SetSample(const QString& sample)
{
    Control(QStringLiteral("scene.set"),
            QJsonObject{{"scene", QJsonObject{{"type", "head"}, {"slider", "MEAS"}, {"sample", sample}}}});
}

CalcDataSet RunOf(uint32_t mask)
{
    CalcDataSet set;
    set.m_ProcessMask = mask;
    set.m_MeasVitals = MeasVitals::GetCurrentVitals();
    set.m_pImageCubeHandler = ImageCubeHandler::Instance();
    return set;
}

// A factory cube into the image cube and every position through the pipeline with `mask`.
void ReExecute(const char* file, uint32_t mask)
{
    ImageCubeHandler* handler = ImageCubeHandler::Instance();
    handler->ClearCubeMeas();
    QFile cube(TempRoot::Path() + QStringLiteral("/factory/") + QLatin1String(file));
    ASSERT_TRUE(cube.open(QIODevice::ReadOnly)) << file;
    handler->m_ImageCubeMeas.InjectData(cube.readAll());
    CalcPipeline pipeline;
    for (uint32_t pass :
         {mask & ~ProcessMask::STEP_APERTURE_AVERAGE, mask & ProcessMask::STEP_APERTURE_AVERAGE})
    {
        for (int32_t p = 0; pass != 0 && p <= eFilterWheel700; ++p)
        {
            if (handler->m_ImageCubeMeas.m_MeasImages[p].IsWavelengthInUse())
                ASSERT_EQ(pipeline.Calc(static_cast<eFilterWheel>(p), pass, &handler->m_ImageCubeMeas),
                          STATUS_OK)
                    << file << " position " << p;
        }
    }
}

std::string Hex(STATUS_T status)
{
    return QStringLiteral("0x%1").arg(static_cast<uint8_t>(status), 2, 16, QLatin1Char('0')).toStdString();
}

class MeasurementRunTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ProvisionedRoot::WriteFactoryCubes(TempRoot::Path());
        qputenv("ZEL_TCP_PORT", "0");
        StartUp::WireLayers();
        StartUp::Boot();
        ASSERT_TRUE(WaitFor([] { return HeaterManager::Instance()->InTolerance(); }, 60000));
        // The simulated lamps' regulation crosses its tolerance now and then
        // while runs follow each other; that verdict is the calibration data's
        // own suite's, and must not expire these calibrations mid-test.
        ParamManager::Instance()->SetInt(QStringLiteral("DISABLEHEATERTOL"), 1);
        // The wheel as a learned unit has it: its home offset is the simulated wheel's own.
        MotorManager* wheel = MotorManager::Instance();
        wheel->SetMotorHomeOffset(Control(QStringLiteral("wheel.get")).value("home_offset").toInt());
        wheel->Home();
        FillCalibrations();
    }

    static void FillCalibrations()
    {
        CalDataManager* cal = CalDataManager::Instance();
        ReExecute("mastercalwhitecube.bin", ProcessMask::DEFAULT_CAL_WHITE);
        cal->CompleteCalWhite(RunOf(ProcessMask::DEFAULT_CAL_WHITE));
        cal->CompleteCalFovssWhite(RunOf(ProcessMask::DEFAULT_CAL_WHITE));
        ReExecute("mastercalblackcube.bin", ProcessMask::DEFAULT_CAL_WHITE & ~ProcessMask::CAL_WHITE);
        cal->CompleteCalFovssBlack(RunOf(ProcessMask::DEFAULT_CAL_WHITE & ~ProcessMask::CAL_WHITE));
        ReExecute("mastercalwhitecube.bin", ProcessMask::DEFAULT_CAL_SIDE_SENSOR);
        cal->CompleteCalSideSensor(RunOf(ProcessMask::DEFAULT_CAL_SIDE_SENSOR));
        ReExecute("calblackcube.bin", ProcessMask::DEFAULT_CAL_BLACK);
        cal->CompleteCalBlack(RunOf(ProcessMask::DEFAULT_CAL_BLACK));
        ImageCubeHandler::Instance()->ClearCubeMeas();
        ASSERT_TRUE(cal->CalValid());
    }

    SCP Ask(const QString& text) { return Dispatch(m_Source, text.toUtf8()).m_SCP; }
    QStringList Args(const QString& text)
    {
        SCP answer = Ask(text);
        EXPECT_EQ(Hex(answer.GetStatus()), "0x00") << text.toStdString();
        return answer.GetArgsStringList();
    }
    // The final status once the operation ends (consumed).
    STATUS_T Done(int timeoutMs = 60000)
    {
        STATUS_T status = STATUS_OP_PENDING;
        EXPECT_TRUE(WaitFor(
            [&]
            {
                status = Ask(QStringLiteral("MEAS DONE?")).GetStatus();
                return status != STATUS_OP_PENDING;
            },
            timeoutMs, 20));
        return status;
    }
    // Starts a measurement and waits for its final status.
    STATUS_T Measure(const QString& run = QStringLiteral("MEAS RUN FORCE SIMPLE"))
    {
        EXPECT_EQ(Hex(Ask(run).GetStatus()), "0x05");
        return Done();
    }
    static DoubleVector Values(const QStringList& args, int first)
    {
        DoubleVector values;
        for (int i = first; i < args.size(); ++i)
            values.push_back(args.at(i).toDouble());
        return values;
    }

    QUuid m_Source = QUuid::createUuid();
};
} // namespace

TEST_F(MeasurementRunTest, AForcedSimpleMeasurementAnswersItsResultsInEveryForm)
{
    SetSample(QStringLiteral("flat50"));
    SCP started = Ask(QStringLiteral("MEAS RUN FORCE SIMPLE"));
    ASSERT_EQ(Hex(started.GetStatus()), "0x05");
    EXPECT_EQ(started.GetArgsStringList(), (QStringList{"1000", "20000"}));
    const STATUS_T status = Done();
    ASSERT_EQ(Hex(status), "0x00");
    // Consumed once.
    EXPECT_EQ(Hex(Ask(QStringLiteral("MEAS DONE?")).GetStatus()), "0x07");

    const QStringList refls = Args(QStringLiteral("MEAS GET REFLS"));
    ASSERT_EQ(refls.size(), 32);
    EXPECT_EQ(refls.first(), QStringLiteral("\n  SIMPLE"));
    QStringList wavelengths = Args(QStringLiteral("MEAS GET WAVELENGTHS"));
    ASSERT_EQ(wavelengths.size(), 31);
    EXPECT_EQ(wavelengths.first(), "400.0000");
    EXPECT_EQ(wavelengths.last(), "700.0000");
    EXPECT_EQ(Args(QStringLiteral("MEAS GET MODE")), QStringList{"SIMPLE"});
    EXPECT_EQ(Args(QStringLiteral("MEAS GET TRIGGER")), QStringList{"COMMAND"});
    EXPECT_EQ(Args(QStringLiteral("MEAS GET SLIDER")), QStringList{"OTHER"});

    // 690 nm is never measured; the bias position holds its averaged unlit frame.
    EXPECT_EQ(Args(QStringLiteral("MEAS GET NUMBEROFFRAMES 690")), QStringList{"0"});
    EXPECT_EQ(Args(QStringLiteral("MEAS GET NUMBEROFFRAMES BIAS")), QStringList{"1"});
    EXPECT_EQ(Args(QStringLiteral("MEAS GET NUMBEROFFRAMES 550")), QStringList{"2"});

    // The frame index rule: unlit first, then lit; past the count refused.
    SCP lit = Ask(QStringLiteral("MEAS GET RAWIMAGE 550 1"));
    ASSERT_EQ(Hex(lit.GetStatus()), "0x00");
    SCP unlit = Ask(QStringLiteral("MEAS GET RAWIMAGE 550 0"));
    ASSERT_EQ(Hex(unlit.GetStatus()), "0x00");
    const ImageCubeMeasurement& cube = ImageCubeHandler::Instance()->m_ImageCubeMeas;
    QByteArray litBytes, unlitBytes;
    cube.m_MeasImages[eFilterWheel550].m_pCameraImages[0].GetFrameImageData(litBytes);
    cube.m_LampOffImages[eFilterWheel550].m_pCameraImages[0].GetFrameImageData(unlitBytes);
    EXPECT_NE(cube.m_MeasImages[eFilterWheel550].m_pCameraImages[0].m_LampState, 0u);
    EXPECT_TRUE(lit.GetBinary() == litBytes);
    EXPECT_TRUE(unlit.GetBinary() == unlitBytes);
    EXPECT_EQ(Hex(Ask(QStringLiteral("MEAS GET RAWIMAGE 550 2")).GetStatus()), "0x02");
    EXPECT_EQ(Hex(Ask(QStringLiteral("MEAS GET RAWIMAGE 550 -1")).GetStatus()), "0x02");
    EXPECT_EQ(Hex(Ask(QStringLiteral("MEAS GET RAWFRAME 550 2")).GetStatus()), "0x02");
    EXPECT_EQ(Hex(Ask(QStringLiteral("MEAS GET RAWIMAGE OPEN")).GetStatus()), "0x02");

    // All frames of a position: the count, then the lit frame and the unlit one.
    SCP all = Ask(QStringLiteral("MEAS GET RAWFRAME 550"));
    ASSERT_EQ(Hex(all.GetStatus()), "0x00");
    const QByteArray bytes = all.GetBinary();
    const int frameSize = 64 + 2 * 652 * 488;
    ASSERT_EQ(bytes.size(), 4 + 2 * frameSize);
    EXPECT_EQ(static_cast<uint8_t>(bytes.at(0)), 2);
    QByteArray litFrame;
    cube.m_MeasImages[eFilterWheel550].m_pCameraImages[0].GetFrame(litFrame);
    EXPECT_TRUE(bytes.mid(4, frameSize) == litFrame);
    SCP one = Ask(QStringLiteral("MEAS GET RAWFRAME 550 0"));
    ASSERT_EQ(one.GetBinary().size(), 4 + frameSize);
    EXPECT_TRUE(one.GetBinary().mid(4) == bytes.mid(4 + frameSize));

    // Modes the results do not have.
    EXPECT_EQ(Hex(Ask(QStringLiteral("MEAS GET SMART")).GetStatus()), "0x06");
    EXPECT_EQ(Hex(Ask(QStringLiteral("MEAS GET DCE")).GetStatus()), "0x06");
    // Two reads give the same curve: nothing accumulates.
    EXPECT_EQ(Args(QStringLiteral("MEAS GET REFLS")), refls);
}

TEST_F(MeasurementRunTest, PatchesMatchTheirTruthAtEveryBand)
{
    // The 24 patches of the simulated world.
    QStringList patches{"flat5",   "flat50",  "flat95", "cubic",  "ramp",
                        "step580", "peak530", "black2", "bluered"};
    for (int n = 1; n <= 15; ++n)
        patches.append(QStringLiteral("TCS%1").arg(n, 2, 10, QLatin1Char('0')));
    for (const QString& patch : patches)
    {
        SetSample(patch);
        ASSERT_EQ(Hex(Measure()), "0x00") << patch.toStdString();
        const DoubleVector measured = Values(Args(QStringLiteral("MEAS GET REFLS")), 1);
        const QJsonArray truth = Control(QStringLiteral("truth.get")).value("curve").toArray();
        ASSERT_EQ(measured.size(), 31);
        ASSERT_EQ(truth.size(), 31);
        for (int i = 0; i < 31; ++i)
            EXPECT_NEAR(measured[i], truth.at(i).toDouble(), 0.5)
                << patch.toStdString() << " at " << 400 + 10 * i << " nm";
    }
}

TEST_F(MeasurementRunTest, RunArgumentsBuildTheMaskOrAreRefusedBeforeAnythingStarts)
{
    SetSample(QStringLiteral("flat50"));
    const uint32_t meas =
        static_cast<uint32_t>(ParamManager::Instance()->GetInt(QStringLiteral("PROCESSMASKMEAS")));
    const struct
    {
        const char* command;
        const char* status;
        uint32_t mask; // of the data set once it ran
    } cases[] = {
        {"MEAS RUN FORCE SIMPLE", "0x05", meas | 0x90},
        {"MEAS RUN SIMPLE FORCE", "0x05", meas | 0x90},
        {"MEAS RUN FORCE", "0x05", meas | 0x80},
        {"MEAS RUN FORCE SMART", "0x05", meas | 0xA0},
        {"MEAS RUN FORCE DCE", "0x05", meas | 0xC0},
        // Without FORCE the slider is looked at: this root has no slider references,
        // so it cannot decide (STATUS_BAD_CAMERA_FRAME, 0xBA).
        {"MEAS RUN SIMPLE", "0xba", 0},
        {"MEAS", "0xba", 0},
        // A second word after MEAS is the verb.
        {"MEAS FORCE SIMPLE", "0x01", 0},
        {"MEAS RUN SIMPLE OTHER", "0xba", 0},
        {"MEAS RUN SMART", "0x02", 0},
        {"MEAS RUN FORCE BOGUS", "0x02", 0},
        {"MEAS RUN FORCE SIMPLE EXTRA", "0x03", 0},
        {"MEAS RUN SIMPLE FORCE X", "0x03", 0},
    };
    for (const auto& c : cases)
    {
        SCP answer = Ask(QLatin1String(c.command));
        EXPECT_EQ(Hex(answer.GetStatus()), c.status) << c.command;
        const STATUS_T status = Done();
        if (c.mask == 0)
        {
            // Nothing ran: no final status waits.
            EXPECT_EQ(Hex(status), "0x07") << c.command;
            continue;
        }
        EXPECT_EQ(Hex(status), "0x00") << c.command;
        EXPECT_EQ(Measure::Instance()->GetResults().m_ProcessMask, c.mask) << c.command;
        // Until the multi-colour calculation exists every result is simple.
        EXPECT_EQ(Args(QStringLiteral("MEAS GET MODE")), QStringList{"SIMPLE"}) << c.command;
    }
}

TEST_F(MeasurementRunTest, AMotorFailureMidWalkEndsItWithTheMotorsStatusAndTheHardwareAtRest)
{
    SetSample(QStringLiteral("flat50"));
    const uint32_t counted = OdometerManager::Instance()->Get(ODOMETER_MEAS);
    // Setting a knob restarts the world's count of lit positions.
    Control(QStringLiteral("optics.set"), QJsonObject{{"lamp_drift", 0}});
    ASSERT_EQ(Hex(Ask(QStringLiteral("MEAS RUN FORCE SIMPLE")).GetStatus()), "0x05");
    // Once ten positions are lit the motor controller stops answering for a moment.
    ASSERT_TRUE(WaitFor(
        [] { return Control(QStringLiteral("optics.get")).value("positions_lit").toInt() >= 10; }, 60000, 1));
    Control(QStringLiteral("fault.set"),
            QJsonObject{{"device", "spidev0.1"}, {"errno", "EIO"}, {"count", 2}});
    const STATUS_T status = Done();
    EXPECT_EQ(Hex(status), Hex(STATUS_MOTOR_CONTROLLER_ERROR));
    EXPECT_LT(Control(QStringLiteral("optics.get")).value("positions_lit").toInt(), 30);
    EXPECT_EQ(IlluminatorManager::Instance()->GetLampOnMask(), 0u);
    EXPECT_EQ(OdometerManager::Instance()->Get(ODOMETER_MEAS), counted + 1);
    // A failed run keeps no results, and the next one works.
    EXPECT_EQ(Hex(Ask(QStringLiteral("MEAS GET REFLS")).GetStatus()), Hex(STATUS_MOTOR_CONTROLLER_ERROR));
    Control(QStringLiteral("fault.clear"));
    Ask(QStringLiteral("MOTOR HOME"));
    EXPECT_EQ(Hex(Measure()), "0x00");
}

TEST_F(MeasurementRunTest, TheTruthHoldsUnderTheWorldsDisturbancesAndWithoutThreads)
{
    const struct
    {
        const char* name;
        QJsonObject optics;
        int threaded;
    } cases[] = {
        {"lamps 10 % down after calibration", QJsonObject{{"lamp_drift", -0.1}}, 1},
        {"strong ambient light", QJsonObject{{"ambient_per_s", 2000}}, 1},
        {"one exposure doubled", QJsonObject{{"double_exposure_frame", 5}}, 1},
        {"pipelines in line", QJsonObject{{"lamp_drift", 0}}, 0},
    };
    ParamManager* params = ParamManager::Instance();
    for (const auto& c : cases)
    {
        params->SetInt(QStringLiteral("USETHREADEDPROCESSING"), c.threaded);
        for (const char* patch : {"TCS09", "step580"})
        {
            SetSample(QLatin1String(patch));
            Control(QStringLiteral("optics.set"), c.optics);
            ASSERT_EQ(Hex(Measure()), "0x00") << c.name;
            const DoubleVector measured = Values(Args(QStringLiteral("MEAS GET REFLS")), 1);
            const QJsonArray truth = Control(QStringLiteral("truth.get")).value("curve").toArray();
            ASSERT_EQ(measured.size(), 31);
            for (int i = 0; i < 31; ++i)
                EXPECT_NEAR(measured[i], truth.at(i).toDouble(), 0.5)
                    << c.name << ", " << patch << " at " << 400 + 10 * i << " nm";
        }
        Control(QStringLiteral("optics.set"),
                QJsonObject{{"lamp_drift", 0}, {"ambient_per_s", 120}, {"double_exposure_frame", 0}});
    }
    params->SetInt(QStringLiteral("USETHREADEDPROCESSING"), 1);
}

TEST_F(MeasurementRunTest, AShakeMidWalkEndsItWithTheShakeErrorAndTheNextRunHomesFirst)
{
    SetSample(QStringLiteral("flat50"));
    Control(QStringLiteral("optics.set"), QJsonObject{{"lamp_drift", 0}});
    ASSERT_EQ(Hex(Ask(QStringLiteral("MEAS RUN FORCE SIMPLE")).GetStatus()), "0x05");
    ASSERT_TRUE(WaitFor(
        [] { return Control(QStringLiteral("optics.get")).value("positions_lit").toInt() >= 5; }, 60000, 1));
    Control(QStringLiteral("accel.set"), QJsonObject{{"shake_ms", 2000}});
    EXPECT_EQ(Hex(Done()), Hex(STATUS_INSTRUMENT_SHAKE_ERROR));
    EXPECT_EQ(Hex(Ask(QStringLiteral("MEAS GET REFLS")).GetStatus()), Hex(STATUS_INSTRUMENT_SHAKE_ERROR));
    Control(QStringLiteral("accel.set"), QJsonObject{{"shake_ms", 0}});
    // The shake is still on record: the next trigger homes the wheel and measures.
    EXPECT_EQ(Hex(Measure()), "0x00");
}

TEST_F(MeasurementRunTest, AStallAtTheTenthPositionEndsTheRunWithTheMotorsStatusAndTheWheelHomed)
{
    SetSample(QStringLiteral("step580"));
    const uint32_t counted = OdometerManager::Instance()->Get(ODOMETER_MEAS);
    // The walk's first ten moves (bias, 400 to 560 nm) turn the wheel; from
    // the tenth position (580 nm) to 700 nm the motor stalls, and it runs
    // again as the wheel should pass its origin on the way to 410 nm.
    Control(QStringLiteral("wheel.set"), QJsonObject{{"stall_after", 10}, {"stall_moves", 7}});
    ASSERT_EQ(Hex(Ask(QStringLiteral("MEAS RUN FORCE SIMPLE")).GetStatus()), "0x05");
    EXPECT_EQ(Hex(Done(5000)), Hex(STATUS_MOTOR_CONTROLLER_ERROR));
    for (const QJsonValue lamp : Control(QStringLiteral("lamps.get")).value("lamps").toArray())
    {
        EXPECT_EQ(lamp.toObject().value("white").toDouble(), 0.0);
        EXPECT_EQ(lamp.toObject().value("blue").toDouble(), 0.0);
    }
    const QJsonObject wheel = Control(QStringLiteral("wheel.get"));
    EXPECT_EQ(wheel.value("angle").toInt(), 0);
    EXPECT_FALSE(wheel.value("stalled").toBool());
    EXPECT_EQ(OdometerManager::Instance()->Get(ODOMETER_MEAS), counted + 1);
    EXPECT_EQ(Hex(Ask(QStringLiteral("MEAS GET REFLS")).GetStatus()), Hex(STATUS_MOTOR_CONTROLLER_ERROR));

    // The next run needs nothing done by hand, and every frame is its filter's again.
    ASSERT_EQ(Hex(Measure()), "0x00");
    const DoubleVector measured = Values(Args(QStringLiteral("MEAS GET REFLS")), 1);
    const QJsonArray truth = Control(QStringLiteral("truth.get")).value("curve").toArray();
    ASSERT_EQ(measured.size(), 31);
    for (int i = 0; i < 31; ++i)
        EXPECT_NEAR(measured[i], truth.at(i).toDouble(), 0.5) << 400 + 10 * i << " nm";
}
