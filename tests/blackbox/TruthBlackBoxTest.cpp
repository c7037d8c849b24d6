// Calibrated over TCP, then the patches measured one by one against the
// simulated world's truth: on an undisturbed instrument, under each knob
// that disturbs it, and beside an enormous request to the world. One
// firmware process per case.

#include "blackbox/CalibratedHost.h"
#include "sim/board/chips/SimSamples.h"

#include <QStringList>

#include <ostream>
#include <string>

namespace
{
struct TruthCase
{
    const char* name;
    // The unit as built: its factory cubes and the simulated optics both have these.
    double cwlOffsetNm;
    double crosstalk;
    // "optics.set" keys once calibrated (empty: none).
    const char* afterCalibration;
    // The side sensor's factory scale learned by a factory run before measuring.
    bool learnFactoryScale;
    // The patches measured.
    QStringList patches;
};

// Named in the test list by its case.
void PrintTo(const TruthCase& c, std::ostream* os)
{
    *os << c.name;
}

// Dark, saturated and light patches and the sharp shapes, for the knob cases.
QStringList SpreadOfPatches()
{
    return {"black2", "flat5", "TCS09", "TCS12", "peak530", "step580", "bluered", "TCS13", "flat95"};
}

class TruthBlackBoxTest : public CalibratedHost, public ::testing::WithParamInterface<TruthCase>
{
protected:
    // `noun` RUN `words` started and ended OK.
    void Calibration(const QString& noun, const QString& words)
    {
        ASSERT_EQ(RunOnceWarm(noun + " RUN " + words), noun + " 0x05 1000 45000");
        ASSERT_EQ(Finish(noun), noun + " 0x00");
    }
};

TEST_P(TruthBlackBoxTest, CalibratedPatchesReadTheirTruth)
{
    const TruthCase& c = GetParam();
    SimOptics::Knobs knobs;
    knobs.cwlOffsetNm = c.cwlOffsetNm;
    knobs.crosstalk = c.crosstalk;
    BootProvisioned(true, knobs);
    Optics(QStringLiteral(R"("cwl_offset_nm": %1, "crosstalk": %2)")
               .arg(c.cwlOffsetNm, 0, 'g', 17)
               .arg(c.crosstalk, 0, 'g', 17)
               .toUtf8());
    Calibrate();
    ASSERT_FALSE(HasFatalFailure());
    if (c.learnFactoryScale)
    {
        // A factory run learns the scale but chains no black; a user run makes the set whole again.
        Scene("MEAS");
        Calibration("CALSIDESENSOR", "FORCE FACTORY");
        EXPECT_EQ(Command("CALSTATUS GET"), QString("CALSTATUS 0x00 BLACK"));
        Calibration("CALSIDESENSOR", "FORCE");
        ASSERT_FALSE(HasFatalFailure());
    }
    // Nothing missing: the time left and the temperature.
    ASSERT_EQ(Command("CALSTATUS GET").section(' ', 1, 2), QString("0x00 1440"));
    if (*c.afterCalibration)
        Optics(c.afterCalibration);
    for (const QString& patch : c.patches)
    {
        Scene("MEAS", patch.toUtf8().constData());
        const Curve truth = Truth();
        if (Measure())
            ExpectNearTruth(Refls(), truth, 0.5, 0.2, std::string(c.name) + ", " + patch.toStdString());
    }
}

class WorldRequestBlackBoxTest : public CalibratedHost
{
protected:
    // The world's noiseless mean over a rectangle far larger than any image, as
    // a mistyped size would ask it: answered at once, over the image only.
    static void AskEnormousOracle()
    {
        const QJsonObject answer = Control(
            R"({"op": "camera.oracle", "left": -100000, "top": 0, "width": 100000000, "height": 100000000})");
        EXPECT_TRUE(answer.value("ok").toBool()) << answer.value("error").toString().toStdString();
        EXPECT_GT(answer.value("image_width").toInt(), 0);
    }
};

TEST_F(WorldRequestBlackBoxTest, AnEnormousOracleRectangleLeavesTheMeasurementOnTheTruth)
{
    BootProvisioned(true);
    Calibrate();
    ASSERT_FALSE(HasFatalFailure());
    Scene("MEAS", "TCS09");
    const Curve truth = Truth();
    AskEnormousOracle();
    // Asked again while the measurement runs: its device accesses wait on the world's lock.
    const QString started = RunOnceWarm("MEAS RUN FORCE SIMPLE");
    ASSERT_EQ(started.section(' ', 1, 1), QString("0x05")) << started.toStdString();
    AskEnormousOracle();
    ASSERT_EQ(Finish("MEAS"), QString("MEAS 0x00"));
    ExpectNearTruth(Refls(), truth, 0.5, 0.2, "TCS09");
    // And the next measurement too.
    if (Measure())
        ExpectNearTruth(Refls(), truth, 0.5, 0.2, "TCS09, again");
}

INSTANTIATE_TEST_SUITE_P(
    Knobs, TruthBlackBoxTest,
    ::testing::Values(TruthCase{"undisturbed", 0.0, 0.0, "", false, SimSamples::PatchNames()},
                      TruthCase{"lamps10down", 0.0, 0.0, R"("lamp_drift": -0.1)", false, SpreadOfPatches()},
                      TruthCase{"ambient", 0.0, 0.0, R"("ambient_per_s": 2000)", false, SpreadOfPatches()},
                      TruthCase{"cwl13up", 1.3, 0.0, "", false, SpreadOfPatches()},
                      TruthCase{"crosstalk", 0.0, 0.1, "", true, SpreadOfPatches()}),
    [](const ::testing::TestParamInfo<TruthCase>& info) { return std::string(info.param.name); });
} // namespace
