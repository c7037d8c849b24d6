// Whole measurements in process on a provisioned root: the firmware booted as
// main boots it, the three calibrations completed from the simulated
// factory's cubes run through the pipelines, then MEAS commands against the
// simulated world's truth.

#include "base/ErrorLog.h"
#include "base/FileNames.h"
#include "base/OperatorTask.h"
#include "base/ParamManager.h"
#include "camera/CameraManager.h"
#include "factory/FactoryDataManager.h"
#include "image/ImageHelper.h"
#include "instrument/HeaterManager.h"
#include "instrument/IlluminatorManager.h"
#include "instrument/MotorManager.h"
#include "instrument/OdometerManager.h"
#include "measure/CalBlack.h"
#include "measure/CalDataManager.h"
#include "measure/CalPlaque.h"
#include "measure/CalSideSensor.h"
#include "measure/CalWhite.h"
#include "measure/CalcDataSet.h"
#include "measure/CalcPipeline.h"
#include "measure/ImageCubeHandler.h"
#include "measure/MeasRecalculate.h"
#include "measure/Measure.h"
#include "measure/ProcessMask.h"
#include "sim/board/SimBoard.h"
#include "sim/board/SimControlServer.h"
#include "sim/board/chips/SimSamples.h"
#include "support/ColourDifference.h"
#include "support/Commands.h"
#include "support/FactoryCalibrations.h"
#include "support/InProcessBoot.h"
#include "support/ProvisionedFactory.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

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

std::string Hex(STATUS_T status)
{
    return QStringLiteral("0x%1").arg(static_cast<uint8_t>(status), 2, 16, QLatin1Char('0')).toStdString();
}

// Polls `done` without handling the calling thread's events; false after a minute.
bool WaitWithoutEvents(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done())
    {
        if (timer.elapsed() > 60000)
            return false;
        QThread::msleep(2);
    }
    return true;
}

class MeasurementRunTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { Provision(SimOptics::Knobs()); }

    // The factory data made with the filters of `knobs` (centres and widths),
    // the simulated optics given the same ones, the firmware booted and calibrated.
    static void Provision(const SimOptics::Knobs& knobs)
    {
        ProvisionedRoot::WriteFactoryCubes(TempRoot::Path(), knobs);
        InProcessBoot::Run();
        ASSERT_TRUE(WaitFor([] { return HeaterManager::Instance()->InTolerance(); }, 60000));
        // The boot's own factory learn uses the cube, the wheel and the camera
        // that the fixture drives directly below: it ends first. This wait
        // handles none of this thread's events, so each case's first run still
        // starts before the queued work of the boot (the aperture's rebuild for
        // the camera's geometry, the heaters' first tick) has run, as a host's
        // run may the moment TCP answers.
        ASSERT_TRUE(WaitWithoutEvents([] { return !OperatorTask::Instance()->GetOperationInProgress(); }));
        // The simulated lamps' regulation crosses its tolerance now and then
        // while runs follow each other; that verdict is the calibration data's
        // own suite's, and must not expire these calibrations mid-test.
        ParamManager::Instance()->SetInt(QStringLiteral("DISABLEHEATERTOL"), 1);
        // The wheel as a learned unit has it: its home offset is the simulated wheel's own.
        MotorManager* wheel = MotorManager::Instance();
        wheel->SetMotorHomeOffset(Control(QStringLiteral("wheel.get")).value("home_offset").toInt());
        wheel->Home();
        Control(QStringLiteral("optics.set"),
                QJsonObject{{"cwl_offset_nm", knobs.cwlOffsetNm}, {"bandwidth_nm", knobs.bandwidthNm}});
        FillCalibrations();
    }

    static void FillCalibrations()
    {
        ASSERT_EQ(Hex(FactoryCalibrations::Fill()), "0x00");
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
    // Measures the sample in the scene: every band within 0.5 % absolute of
    // the world's truth and the colour within 0.2 CIEDE2000 (D65, 10 degrees).
    void ExpectMeasuredNearTruth(const std::string& what)
    {
        ASSERT_EQ(Hex(Measure()), "0x00") << what;
        const DoubleVector measured = Values(Args(QStringLiteral("MEAS GET REFLS")), 1);
        const QJsonArray truth = Control(QStringLiteral("truth.get")).value("curve").toArray();
        ASSERT_EQ(measured.size(), 31u) << what;
        ASSERT_EQ(truth.size(), 31) << what;
        std::array<double, 31> measuredCurve{};
        std::array<double, 31> truthCurve{};
        for (int i = 0; i < 31; ++i)
        {
            measuredCurve[static_cast<size_t>(i)] = measured[static_cast<size_t>(i)];
            truthCurve[static_cast<size_t>(i)] = truth.at(i).toDouble();
            EXPECT_NEAR(measuredCurve[static_cast<size_t>(i)], truthCurve[static_cast<size_t>(i)], 0.5)
                << what << " at " << 400 + 10 * i << " nm";
        }
        EXPECT_LE(ColourDifference::DeltaE2000(measuredCurve, truthCurve), 0.2) << what;
    }

    // The lit and unlit frame counts of every cube position.
    static QString FramesHeld()
    {
        const ImageCubeMeasurement& cube = ImageCubeHandler::Instance()->m_ImageCubeMeas;
        QString counts;
        for (int32_t p = 0; p < ImageCubeMeasurement::NUM_CUBE_POSITIONS; ++p)
            counts += QStringLiteral("%1/%2 ")
                          .arg(cube.m_MeasImages[p].m_NumRawFrameImages)
                          .arg(cube.m_LampOffImages[p].m_NumRawFrameImages);
        return counts;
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

// The patches with the pipelines on the pool (1) and in line (0).
class PatchTruthTest : public MeasurementRunTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(PatchTruthTest, PatchesMatchTheirTruthAtEveryBand)
{
    ParamManager::Instance()->SetInt(QStringLiteral("USETHREADEDPROCESSING"), GetParam());
    for (const QString& patch : SimSamples::PatchNames())
    {
        SetSample(patch);
        ExpectMeasuredNearTruth(patch.toStdString());
    }
}

INSTANTIATE_TEST_SUITE_P(Threading, PatchTruthTest, ::testing::Values(1, 0));

// The simulated sensor's response bends; the factory's "lutrgb.bin" undoes it.
// With the identity table in its place the same unit reads a mid grey
// measurably further off its truth, and with its own table back as it should.
TEST_F(MeasurementRunTest, TheLinearityTableUndoesTheSensorsResponse)
{
    // The mean of the bands' errors: the frames' noise averages out, a bent response does not.
    const auto meanError = [this]
    {
        EXPECT_EQ(Hex(Measure()), "0x00");
        const DoubleVector measured = Values(Args(QStringLiteral("MEAS GET REFLS")), 1);
        const QJsonArray truth = Control(QStringLiteral("truth.get")).value("curve").toArray();
        EXPECT_EQ(measured.size(), 31u);
        double sum = 0.0;
        for (int i = 0; i < 31 && i < static_cast<int>(measured.size()); ++i)
            sum += measured[static_cast<size_t>(i)] - truth.at(i).toDouble();
        return sum / 31;
    };
    SetSample(QStringLiteral("flat50"));
    const double withTable = meanError();

    FactoryDataManager* factory = FactoryDataManager::Instance();
    const QByteArray table = factory->GetLUT_RGB();
    QByteArray identity(table.size(), '\0');
    for (int c = 0; c < 3; ++c)
        for (int n = 0; n < FactoryDataManager::LUT_ENTRIES; ++n)
            PutFrameField<uint16_t>(reinterpret_cast<uint8_t*>(identity.data()) +
                                        2 * (FactoryDataManager::LUT_ENTRIES * c + n),
                                    static_cast<uint16_t>(n));
    ASSERT_NE(table, identity) << "the factory made no linearity table";
    factory->SetLUT_RGB(identity);
    FillCalibrations();
    const double withoutTable = meanError();
    // Darker than the plaque, the grey loses less to the bend than the white does: it reads high.
    EXPECT_LT(std::abs(withTable), 0.08);
    EXPECT_GT(withoutTable, withTable + 0.08) << "the linearity step changed little";

    factory->SetLUT_RGB(table);
    FillCalibrations();
    ExpectMeasuredNearTruth("flat50 with the factory's table back");
}

// A unit whose filters all sit 1.3 nm above their nominal wavelengths: its
// factory data holds those centres, and the patches' truth moves with them.
class ShiftedFilterTest : public MeasurementRunTest
{
protected:
    static void SetUpTestSuite()
    {
        SimOptics::Knobs knobs;
        knobs.cwlOffsetNm = 1.3;
        Provision(knobs);
    }
};

TEST_F(ShiftedFilterTest, PatchesMatchTheirTruthAtEveryBand)
{
    for (const QString& patch : SimSamples::PatchNames())
    {
        SetSample(patch);
        ExpectMeasuredNearTruth(patch.toStdString() + ", filters 1.3 nm up");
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
            ExpectMeasuredNearTruth(std::string(c.name) + ", " + patch);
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
    // The walk's answer to a shake is under test, not the debounce: one poll
    // that sees the movement reports it, however the polls fall on the shake
    // on a loaded host, and the shake goes on until the walk has ended.
    ParamManager* params = ParamManager::Instance();
    const int debounce = params->GetInt("SHAKEDEBOUNCE");
    params->SetInt(QStringLiteral("SHAKEDEBOUNCE"), 0);
    ASSERT_EQ(Hex(Ask(QStringLiteral("MEAS RUN FORCE SIMPLE")).GetStatus()), "0x05");
    ASSERT_TRUE(WaitFor(
        [] { return Control(QStringLiteral("optics.get")).value("positions_lit").toInt() >= 5; }, 60000, 1));
    Control(QStringLiteral("accel.set"), QJsonObject{{"shake_ms", 600000}});
    EXPECT_EQ(Hex(Done()), Hex(STATUS_INSTRUMENT_SHAKE_ERROR));
    EXPECT_EQ(Hex(Ask(QStringLiteral("MEAS GET REFLS")).GetStatus()), Hex(STATUS_INSTRUMENT_SHAKE_ERROR));
    Control(QStringLiteral("accel.set"), QJsonObject{{"shake_ms", 0}});
    // Back to the debounce: the one poll that still sees a change against the
    // shake's last reading does not report it. A poll already under way has
    // ended after the pause.
    params->SetInt(QStringLiteral("SHAKEDEBOUNCE"), debounce);
    QThread::msleep(50);
    // The shake is still on record: the next trigger homes the wheel and measures.
    EXPECT_EQ(Hex(Measure()), "0x00");
}

TEST_F(MeasurementRunTest, TheRecalculationIsValidatedByTheCalibrationItsMaskNames)
{
    CalDataManager* cal = CalDataManager::Instance();
    const auto state = [cal]
    {
        return QStringLiteral("%1%2%3")
            .arg(cal->CalWhiteValid())
            .arg(cal->CalSideSensorValid())
            .arg(cal->CalBlackValid());
    };
    // Row by row on one calibration set: what a row invalidates the next ones see.
    const struct
    {
        uint32_t mask;
        bool invalidateBlack; // before the row
        STATUS_T status;
        const char* after; // white, side sensor, black valid
    } cases[] = {
        // The measurement's checks: all three calibrations.
        {0x003FFF08, false, STATUS_OK, "111"},
        {0x003FFF18, false, STATUS_OK, "111"},
        {0x003FFF08, true, STATUS_CAL_NEEDS_BLACK, "110"},
        // A calibration mask without a calibration bit is still the measurement's.
        {0x083FFF08, false, STATUS_CAL_NEEDS_BLACK, "110"},
        {0x401DDF08, false, STATUS_CAL_NEEDS_BLACK, "110"},
        // The black calibration asks only for the side sensor; it wins over the plaque.
        {0x0103BF08, false, STATUS_OK, "110"},
        {0x411DDF08, false, STATUS_OK, "110"},
        // The side sensor wins over the black and drops it with itself.
        {0x05003F08, false, STATUS_OK, "100"},
        {0x0103BF08, false, STATUS_CAL_NEEDS_SIDE_SENSOR, "100"},
        // The white wins over all and drops all three.
        {0x06009F08, false, STATUS_OK, "000"},
    };
    for (const auto& c : cases)
    {
        if (c.invalidateBlack)
            cal->InvalidateCalBlack();
        STATUS_T status = STATUS_OK;
        uint32_t mask = 0;
        try
        {
            mask = MeasRecalculate::Instance()->ValidateState(c.mask);
        }
        catch (STATUS_T thrown)
        {
            status = thrown;
        }
        const std::string row = QString::number(c.mask, 16).toStdString();
        EXPECT_EQ(Hex(status), Hex(c.status)) << row;
        if (status == STATUS_OK)
        {
            EXPECT_EQ(mask, c.mask) << row;
        }
        EXPECT_EQ(state().toStdString(), c.after) << row;
    }
    FillCalibrations();
}

TEST_F(MeasurementRunTest, TheRecalculationRunsOnTheHeldFramesAsItsMaskSays)
{
    SetSample(QStringLiteral("flat50"));
    ASSERT_EQ(Hex(Measure()), "0x00");
    const QString held = FramesHeld();
    const uint32_t counted = OdometerManager::Instance()->Get(ODOMETER_MEAS);
    MeasRecalculate* recalculate = MeasRecalculate::Instance();
    const struct
    {
        uint32_t mask;
        ::Measure* runs; // the object whose data set takes the mask
        eMeasurementMode desired;
    } cases[] = {
        {0x003FFF08, recalculate, eMeasurementModeAuto},
        {0x003FFF18, recalculate, eMeasurementModeSimple},
        // Any calibration bit makes the mode simple, whoever runs.
        {0x083FFF08, recalculate, eMeasurementModeSimple},
        {0x0103BF08, CalBlack::Instance(), eMeasurementModeSimple},
        {0x401DDF08, CalPlaque::Instance(), eMeasurementModeSimple},
        {0x05003F08, CalSideSensor::Instance(), eMeasurementModeSimple},
        {0x07009F08, CalWhite::Instance(), eMeasurementModeSimple},
    };
    OperatorTask* runner = OperatorTask::Instance();
    for (const auto& c : cases)
    {
        const std::string row = QString::number(c.mask, 16).toStdString();
        // As the trigger leaves it: the results gone, the raw frames kept.
        recalculate->ResetMeasDataSet(c.mask);
        runner->OpStart(OP_MEAS_RECALCULATE, c.mask);
        STATUS_T status = STATUS_OP_PENDING;
        ASSERT_TRUE(WaitFor(
            [&]
            {
                status = runner->GetTrigger(OP_MEAS_RECALCULATE);
                return status != STATUS_OP_PENDING;
            },
            60000, 5))
            << row;
        EXPECT_EQ(Hex(status), "0x00") << row;
        EXPECT_EQ(c.runs->GetResults().m_ProcessMask, c.mask | ProcessMask::FORCE) << row;
        EXPECT_EQ(recalculate->GetResults().m_MeasConfig.m_eMeasModeDesired, c.desired) << row;
        EXPECT_EQ(FramesHeld(), held) << row;
    }
    // The four calibrations count as their own runs do; the recalculation counts nothing.
    EXPECT_EQ(OdometerManager::Instance()->Get(ODOMETER_MEAS), counted + 4);
    FillCalibrations();
}

TEST_F(MeasurementRunTest, AnInjectedFileIsCheckedWholeBeforeTheCubeIsTouched)
{
    uint16_t width = 0;
    uint16_t height = 0;
    CameraManager::Instance()->GetCurrentRawImageSize(&width, &height);
    const auto frame = [](uint32_t w, uint32_t h, uint32_t wavelength, uint32_t lamps)
    {
        CameraRawFrame raw;
        raw.m_Width = w;
        raw.m_Height = h;
        raw.m_WaveLength = wavelength;
        raw.m_LampState = lamps;
        QByteArray bytes;
        raw.GetFrame(bytes);
        return bytes;
    };
    const QByteArray lit550 = frame(width, height, 550, 1);
    const QByteArray unlit550 = frame(width, height, 550, 0);
    CompChainImage refl;
    refl.m_Width = 4;
    refl.m_Height = 4;
    QByteArray reflFrame;
    refl.GetFrame(reflFrame);
    const struct
    {
        const char* name;
        QByteArray bytes; // written to the dev volume under `name` unless empty
        STATUS_T status;
    } cases[] = {
        {"../factory/calplaquecube.bin", {}, STATUS_BAD_FILE_NAME},
        {"dir/cube.bin", {}, STATUS_BAD_FILE_NAME},
        {"absent.bin", {}, STATUS_FILE_PATH_INVALID},
        {"short.bin", QByteArray(3, 0), STATUS_BAD_INCOMING_DATA},
        {"empty.bin", ManagedFrameCount(0), STATUS_BAD_CAMERA_FILE},
        {"toomany.bin", ManagedFrameCount(62) + lit550, STATUS_BAD_CAMERA_FILE},
        {"truncated.bin", ManagedFrameCount(2) + lit550, STATUS_BAD_CAMERA_FILE},
        {"small.bin", ManagedFrameCount(1) + frame(width / 2, height, 550, 1), STATUS_BAD_CAMERA_FILE},
        {"refl.bin", ManagedFrameCount(1) + reflFrame, STATUS_BAD_CAMERA_FILE},
        // Good frames before a bad one: nothing of the file is loaded.
        {"late.bin", ManagedFrameCount(3) + unlit550 + lit550 + frame(width, height - 2, 560, 1),
         STATUS_BAD_CAMERA_FILE},
        // One frame a packet with the defaults: the second lit 550 nm frame has no room.
        {"twice.bin", ManagedFrameCount(2) + lit550 + lit550, STATUS_BOOM_BAD_INDEX},
        {"good.bin", ManagedFrameCount(2) + lit550 + unlit550, STATUS_OK},
        // Appended: the packets it would fill are full now.
        {"good.bin", {}, STATUS_BOOM_BAD_INDEX},
    };
    ImageCubeHandler::Instance()->ClearCubeMeas();
    for (const auto& c : cases)
    {
        if (!c.bytes.isEmpty())
        {
            QFile file(FileNames::PathInVolume(fvDEV, QLatin1String(c.name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << c.name;
            file.write(c.bytes);
        }
        const QString before = FramesHeld();
        STATUS_T status = STATUS_OK;
        try
        {
            MeasRecalculate::InjectFile(fvDEV, QLatin1String(c.name));
        }
        catch (STATUS_T thrown)
        {
            status = thrown;
        }
        EXPECT_EQ(Hex(status), Hex(c.status)) << c.name;
        if (status != STATUS_OK)
        {
            EXPECT_EQ(FramesHeld(), before) << c.name;
        }
    }
    const ImageCubeMeasurement& cube = ImageCubeHandler::Instance()->m_ImageCubeMeas;
    EXPECT_EQ(cube.m_MeasImages[eFilterWheel550].m_NumRawFrameImages, 1);
    EXPECT_EQ(cube.m_LampOffImages[eFilterWheel550].m_NumRawFrameImages, 1);
    ImageCubeHandler::Instance()->ClearCubeMeas();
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
    EXPECT_EQ(Hex(Done()), Hex(STATUS_MOTOR_CONTROLLER_ERROR));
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
    ExpectMeasuredNearTruth("step580 after the stall");
}

// A flat-field cube whose 550 nm image is not a number spoils that
// position's reflectance: the run answers the bad-data status, keeps no
// results and names the position; with the sound cube loaded again the next
// run reads its truth.
TEST_F(MeasurementRunTest, ANonFiniteCurveIsAnsweredAsAFailure)
{
    SetSample(QStringLiteral("flat50"));
    const QString sound = FileNames::PathInVolume(fvFACTORY, QStringLiteral("measplaneffcube.bin"));
    QFile file(sound);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QByteArray spoiled = bytes.left(4);
    for (uint16_t slot = 0; slot < 30; ++slot)
    {
        ZEL_Calibrated_Reflectance_Image image(326, 244);
        InjectManagedFrameFromFile(bytes, slot, image);
        if (image.m_WaveLength == 550)
            for (uint32_t i = 0; i < image.m_Width * image.m_Height; ++i)
                image.SetImageData(i, std::nan(""));
        QByteArray frame;
        image.GetFrame(frame);
        spoiled.append(frame);
    }
    const QString path = TempRoot::Path() + QStringLiteral("/spoiledffcube.bin");
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(spoiled), spoiled.size());
    out.close();
    FactoryDataManager* store = FactoryDataManager::Instance();
    store->LoadFactoryReflCube(eFactoryCubeMeasPlaneFlatFieldReflCube, path);

    EXPECT_EQ(Hex(Measure()), Hex(STATUS_BAD_INCOMING_DATA));
    EXPECT_EQ(Hex(Ask(QStringLiteral("MEAS GET REFLS")).GetStatus()), Hex(STATUS_BAD_INCOMING_DATA));
    EXPECT_TRUE(WaitFor(
        []
        {
            const QStringList errors = ErrorLog::Instance()->GetErrorsAll();
            return !errors.isEmpty() && errors.last().contains(QStringLiteral("not finite at 550 nm"));
        },
        5000));
    store->LoadFactoryReflCube(eFactoryCubeMeasPlaneFlatFieldReflCube, sound);
    ExpectMeasuredNearTruth("with the sound flat field");
}
