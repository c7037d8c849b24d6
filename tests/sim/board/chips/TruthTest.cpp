// truth.get against a computation of its own, the committed test-colour
// table against its source, and the camera's knobs that act on frames as
// they are taken: a doubled exposure, the sample moved after n positions.

#include "drivers/CameraFixture.h"
#include "drivers/FrameGrabber.h"
#include "sim/board/SimControlServer.h"

#include <QFile>

#include <cmath>

namespace
{
// Calls the operation's handler directly. An empty string from it means accepted; anything else is
// the reason for the refusal and replaces the answer.
QJsonObject Ask(SimWorld& world, const QJsonObject& request)
{
    QJsonObject answer{{"ok", true}};
    const QString refused = world.Control(request.value("op").toString())(request, answer);
    if (!refused.isEmpty())
        return QJsonObject{{"ok", false}, {"error", refused}};
    return answer;
}

// A spectrum at 5 nm from 400 nm, read linearly between the samples.
double LinearAt(const QJsonArray& percent, double nm)
{
    // k is a fractional index: 402 nm gives 0.4, two fifths of the way from sample 0 to sample 1.
    const double k = (nm - 400) / 5;
    // Held at 59 so that i + 1 stays within the 61 samples: at 700 nm k is 60, and i = 59 with a
    // full step gives sample 60.
    const int i = std::min(59, static_cast<int>(k));
    return percent.at(i).toDouble() + (k - i) * (percent.at(i + 1).toDouble() - percent.at(i).toDouble());
}

// A filter's value: the spectrum under a Gaussian of that full width at half maximum,
// cut at 400 and 700 nm, by the midpoint rule.
double Filter(const QJsonArray& percent, double cwl, double fwhm)
{
    double weighted = 0;
    double total = 0;
    // Steps through the middles of 2400 cells of 0.125 nm, the last at 699.9375. Start and step
    // are exact in binary, so the sum does not drift.
    for (double nm = 400.0625; nm < 700.0; nm += 0.125)
    {
        // Half a width from the centre the exponent is -1 and the weight 0.5; a full width away it
        // is -4 and the weight 1/16.
        const double w = std::pow(2.0, -std::pow(2 * (nm - cwl) / fwhm, 2));
        weighted += w * LinearAt(percent, nm);
        total += w;
    }
    // Dividing by the weights actually summed keeps a flat spectrum flat even at 400 nm, where
    // about half of the passband is cut off.
    return weighted / total;
}

// The parabola through three points in Lagrange's form. It gives back y0, y1 and y2 at their own
// x; two equal x would divide by zero.
double Parabola(double x0, double x1, double x2, double y0, double y1, double y2, double x)
{
    return y0 * (x - x1) * (x - x2) / ((x0 - x1) * (x0 - x2)) +
           y1 * (x - x0) * (x - x2) / ((x1 - x0) * (x1 - x2)) +
           y2 * (x - x0) * (x - x1) / ((x2 - x0) * (x2 - x1));
}
} // namespace

class TruthTest : public BinnedCameraFixture
{
protected:
    // A failed assertion here leaves only this helper; the calling test is marked as failed but
    // runs on.
    void SetScene(const QJsonObject& scene)
    {
        const QJsonObject answer = Ask(World(), {{"op", "scene.set"}, {"scene", scene}});
        ASSERT_TRUE(answer.value("ok").toBool()) << answer.value("error").toString().toStdString();
    }
    QJsonObject Truth() { return Ask(World(), {{"op", "truth.get"}}); }
};

// The reported spectrum is put through this file's own Filter and the result compared with the
// reported filters. The curve is then checked against those filters.
TEST_F(TruthTest, FiltersAndCurveAreTheSpectrumThroughThePassbands)
{
    struct Case
    {
        const char* sample;
        double cwlOffset;
        double fwhm;
    };
    const std::vector<Case> cases = {{"flat50", 0, 10},    {"TCS01", 0, 10}, {"step580", 0, 10},
                                     {"peak530", 1.3, 10}, {"TCS09", 0, 20}, {"cubic", -2, 10}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sample);
        SetScene({{"type", "head"}, {"slider", "MEAS"}, {"sample", c.sample}});
        // Both knobs are given in every case, so none depends on the case before it.
        ASSERT_TRUE(
            Ask(World(), {{"op", "optics.set"}, {"cwl_offset_nm", c.cwlOffset}, {"bandwidth_nm", c.fwhm}})
                .value("ok")
                .toBool());
        const QJsonObject truth = Truth();
        const QJsonArray spectrum = truth.value("spectrum").toArray();
        const QJsonArray filters = truth.value("filters").toArray();
        const QJsonArray curve = truth.value("curve").toArray();
        // 400 to 700 nm makes 61 samples at 5 nm and 31 curve points at 10 nm, but only 30
        // filters, as there is none at 690 nm.
        ASSERT_EQ(spectrum.size(), 61);
        ASSERT_EQ(filters.size(), 30);
        ASSERT_EQ(curve.size(), 31);
        std::vector<double> x;
        std::vector<double> y;
        for (int f = 0; f < 30; ++f)
        {
            const QJsonObject filter = filters.at(f).toObject();
            // f = 28 is 680 nm and f = 29 jumps to 700.
            const int nm = f < 29 ? 400 + 10 * f : 700;
            EXPECT_EQ(filter.value("nm").toInt(), nm);
            EXPECT_DOUBLE_EQ(filter.value("cwl").toDouble(), nm + c.cwlOffset);
            EXPECT_NEAR(filter.value("value").toDouble(), Filter(spectrum, nm + c.cwlOffset, c.fwhm), 5e-3)
                << nm;
            // The nodes are the real centres, not the nominal ones: with an offset of 1.3 the last
            // three are 671.3, 681.3 and 701.3 nm, while the curve is still asked for at 690.
            x.push_back(nm + c.cwlOffset);
            y.push_back(filter.value("value").toDouble());
        }
        // 690 nm from its neighbours 670, 680 and 700 nm; at the nodes the filters themselves.
        EXPECT_NEAR(curve.at(29).toDouble(), Parabola(x[27], x[28], x[29], y[27], y[28], y[29], 690), 1e-9);
        // Only without an offset do the curve's wavelengths fall on the nodes. Up to k = 28, 680
        // nm, curve and filters share an index; beyond it the missing 690 nm filter shifts them.
        if (c.cwlOffset == 0)
        {
            for (int k = 0; k < 29; ++k)
                EXPECT_DOUBLE_EQ(curve.at(k).toDouble(), y[static_cast<size_t>(k)]);
        }
    }
    // Truth per region, the larger first.
    SetScene({{"type", "head"}, {"slider", "MEAS"}, {"sample", "two"}});
    const QJsonArray regions = Truth().value("regions").toArray();
    ASSERT_EQ(regions.size(), 2);
    EXPECT_EQ(regions.at(0).toObject().value("name").toString(), QString("TCS09"));
    EXPECT_DOUBLE_EQ(regions.at(0).toObject().value("share").toDouble(), 0.6);
    EXPECT_DOUBLE_EQ(regions.at(1).toObject().value("share").toDouble(), 0.4);
}

TEST_F(TruthTest, TheTestColourSamplesAreTheSourcesFrom400To700Nm)
{
    QFile source("/usr/share/colord/ref/CIE-TCS.sp");
    // scripts/setup installs colord-data.
    ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << "colord-data is not installed (scripts/setup installs it)";
    // Counted so that a source with no matching lines cannot pass unnoticed.
    int checked = 0;
    for (const QByteArray& line : source.readAll().split('\n'))
    {
        // Runs of blanks collapse to one, so words can be picked by position. An empty line still
        // yields one empty word, so at(0) exists.
        const QList<QByteArray> words = line.simplified().split(' ');
        if (!words.at(0).startsWith("TCS"))
            continue;
        SetScene({{"type", "head"}, {"slider", "MEAS"}, {"sample", QString::fromLatin1(words.at(0))}});
        // Sample k lies at 400 + 5k nm and is word 9 + k of the line, up to word 69 for 700 nm.
        // The source holds fractions and the truth percentages, hence the factor 100.
        const QJsonArray spectrum = Truth().value("spectrum").toArray();
        // SPEC_360 is the second word: 400 nm the tenth.
        for (int k = 0; k < 61; ++k)
            EXPECT_DOUBLE_EQ(spectrum.at(k).toDouble(), 100 * words.at(9 + k).toDouble())
                << words.at(0).data();
        ++checked;
    }
    EXPECT_EQ(checked, 15);
}

TEST_F(TruthTest, ControlsRefuseWholeAndMerge)
{
    // The drift is valid in both requests but comes with an unknown knob or a zero bandwidth. It
    // must still read 0 afterwards: nothing of a refused request is applied.
    EXPECT_FALSE(
        Ask(World(), {{"op", "optics.set"}, {"lamp_drift", -0.1}, {"colour", 1}}).value("ok").toBool());
    EXPECT_FALSE(
        Ask(World(), {{"op", "optics.set"}, {"lamp_drift", -0.1}, {"bandwidth_nm", 0}}).value("ok").toBool());
    EXPECT_DOUBLE_EQ(Ask(World(), {{"op", "optics.get"}}).value("lamp_drift").toDouble(), 0.0);
    EXPECT_FALSE(
        Ask(World(), {{"op", "scene.set"}, {"scene", QJsonObject{{"type", "head"}, {"sample", "moon"}}}})
            .value("ok")
            .toBool());
    SetScene({{"type", "head"}, {"slider", "MEAS"}, {"sample", "flat5"}});
    // Only the sample is named, so the slider has to survive from the scene set before.
    ASSERT_TRUE(Ask(World(), {{"op", "scene.update"}, {"scene", QJsonObject{{"sample", "flat95"}}}})
                    .value("ok")
                    .toBool());
    const QJsonObject scene = Ask(World(), {{"op", "scene.get"}}).value("scene").toObject();
    EXPECT_EQ(scene.value("slider").toString(), QString("MEAS"));
    // Index 15 is 550 nm; 95 shows that the truth follows the updated sample.
    EXPECT_NEAR(Truth().value("curve").toArray().at(15).toDouble(), 95.0, 1e-9);
}

TEST_F(TruthTest, FrameKnobsFireAtTheirLitPosition)
{
    FrameGrabber grabber;
    grabber.Init();
    ASSERT_EQ(grabber.SetBorders(W, H), 0);
    {
        // Without noise the frames can be held to the narrow ratios below. The model is changed
        // under the world's lock, which is released before the controls are used.
        std::lock_guard<std::recursive_mutex> lock(World().Mutex());
        Model().SetNoise(false);
    }
    SetScene({{"type", "head"}, {"slider", "MEAS"}, {"sample", "two"}});
    ASSERT_TRUE(Ask(World(), {{"op", "optics.set"}, {"move_after", 2}, {"double_exposure_frame", 2}})
                    .value("ok")
                    .toBool());
    // Blue over a box 2.5 mm right of the axis (TCS12 until the sample moves 3 mm).
    const auto take = [&](int wavelength, bool lit)
    {
        // All three lamps are set every time, so a dark frame does not inherit light from the
        // frame before.
        for (int lamp = 1; lamp <= 3; ++lamp)
            LightLamp(lamp, lit ? 1.0 : 0.0);
        SetSlot(wavelength);
        double actual = 0.0;
        EXPECT_GE(camera.AcquireImage(0.05, &actual), 0);
        // The grabber is given the exposure the camera really set, in microseconds, not the 0.05 s
        // asked for.
        grabber.SetExposureUs(static_cast<int64_t>(actual * 1e6));
        void* buffer = nullptr;
        EXPECT_EQ(grabber.Grab(&buffer), 0);
        const auto* pixels = static_cast<const uint16_t*>(buffer);
        // Steps of two from an odd row and an even column stay on one Bayer colour: 4 x 4 = 16
        // pixels. The shift by 4 brings the 12-bit value down from the top of the 16-bit word.
        double sum = 0;
        for (uint32_t y = 241; y < 249; y += 2)
            for (uint32_t x = 382; x < 390; x += 2)
                sum += pixels[y * W + x] >> 4;
        return sum / 16;
    };
    // The unlit frame gives the level to take off the others, and it counts neither as a position
    // nor as a lit frame.
    const double dark = take(450, false);
    // First position, first lit frame: neither knob has fired yet, so this is the reference for
    // the rest.
    const double first = take(450, true) - dark;
    const double second = take(450, true) - dark; // the same position's second lit frame: twice the exposure
    take(470, true);                              // position 2
    // Coming back to 450 nm after 470 counts as a new position, not as the first one again.
    const double fourth = take(450, true) - dark; // position 3: moved, TCS09 in the box
    // A floor for the reference, since the two ratios below would mean little on a signal near
    // zero.
    EXPECT_GT(first, 100);
    EXPECT_NEAR(second, 2 * first, 0.02 * first);
    EXPECT_LT(fourth, 0.3 * first);
    const QJsonObject state = Ask(World(), {{"op", "optics.get"}});
    // The lit frames were 450, 450, 470 and 450 nm: four frames, but three positions, as the
    // repeated 450 stayed on one.
    EXPECT_EQ(state.value("positions_lit").toInt(), 3);
    EXPECT_EQ(state.value("lit_frames").toInt(), 4);
}
