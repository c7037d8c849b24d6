// The multi-colour measurement over TCP on a calibrated instrument: samples
// of several colours give one curve per colour, each reading its own
// region's truth; one colour is simple or smart by its uniformity; the
// L*a*b* image; a sample that moves during the walk.

#include "blackbox/CalibratedHost.h"
#include "image/ImageHelper.h"
#include "image/ZEL_Colorimetric_Image.h"

#include <cmath>

namespace
{
class AdvancedMeasBlackBoxTest : public CalibratedHost
{
protected:
    void BootCalibrated()
    {
        BootProvisioned(true);
        ASSERT_EQ(Command("ACCESS SET level developer test-dev-pw"), QString("ACCESS 0x00"));
        // Back-to-back runs warm the simulated heaters out of their tolerance,
        // which would expire the calibrations between the scenes.
        ASSERT_EQ(Command("PARAM SET DISABLEHEATERTOL 1"), QString("PARAM 0x00"));
        Calibrate();
    }
    QStringList Words(const QString& command) { return Command(command).split(' ', Qt::SkipEmptyParts); }
    // The 31 values that end the answer to `command`; a failure recorded
    // when the answer is not OK or holds fewer.
    Curve Values(const QString& command)
    {
        const QStringList words = Words(command);
        Curve curve{};
        EXPECT_GE(words.size(), 33) << command.toStdString() << ": " << words.join(' ').toStdString();
        if (words.size() < 33)
            return curve;
        EXPECT_EQ(words[1], QString("0x00")) << command.toStdString();
        for (int i = 0; i < 31; ++i)
            curve[static_cast<size_t>(i)] = words[words.size() - 31 + i].toDouble();
        return curve;
    }
    // `count` dominant-colour curves, each near the truth of its own region.
    // They come in the order of the colours' extracted pixel counts, which
    // are not their areas (a colour whose fit of C* against L* has no maximum
    // keeps only its 75th to 95th L* percentile), so each curve is matched
    // to the region it reads.
    void ExpectColourCurves(const char* sample, size_t count)
    {
        const std::vector<Curve> truths = RegionTruths();
        ASSERT_EQ(Command("MEAS GET MODE"), QString("MEAS 0x00 DCE")) << sample;
        ASSERT_EQ(Command("MEAS GET DCE COUNT"), QString("MEAS 0x00 %1").arg(count)) << sample;
        std::vector<bool> matched(truths.size(), false);
        for (size_t k = 0; k < count; ++k)
        {
            const Curve curve = Values(QString("MEAS GET DCE %1").arg(k));
            size_t region = 0;
            for (size_t r = 1; r < truths.size(); ++r)
                if (ColourDifference::DeltaE2000(curve, truths[r]) <
                    ColourDifference::DeltaE2000(curve, truths[region]))
                    region = r;
            EXPECT_FALSE(matched[region]) << sample << ": two curves of region " << region;
            matched[region] = true;
            ExpectNearTruth(curve, truths[region], 1.0, 0.5,
                            std::string(sample) + " curve " + std::to_string(k) + ", region " +
                                std::to_string(region));
        }
        EXPECT_EQ(Command(QString("MEAS GET DCE %1").arg(count)), QString("MEAS 0x02")) << sample;
        EXPECT_EQ(Command("MEAS GET DCE -1"), QString("MEAS 0x02")) << sample;
        EXPECT_EQ(Command("MEAS GET SMART"), QString("MEAS 0x06")) << sample;
        // REFLS and DCE without an index hold every curve.
        const QStringList refls = Words("MEAS GET REFLS");
        EXPECT_EQ(refls.count("DCE"), static_cast<int>(count)) << refls.join(' ').toStdString();
        EXPECT_EQ(refls.size(), 2 + 32 * static_cast<int>(count)) << sample;
        EXPECT_EQ(Words("MEAS GET DCE").size(), 2 + 31 * static_cast<int>(count)) << sample;
    }
};
} // namespace

TEST_F(AdvancedMeasBlackBoxTest, EachColourOfASampleReadsItsRegion)
{
    BootCalibrated();

    // TCS09 on 60 % of the aperture, TCS12 on 40 %: chosen by the sample.
    Scene("MEAS", "two");
    ASSERT_TRUE(Measure("MEAS RUN FORCE"));
    ExpectColourCurves("two", 2);
    // Asked for outright, the same.
    ASSERT_TRUE(Measure("MEAS RUN FORCE DCE"));
    ExpectColourCurves("two", 2);
    // Calculated again from the same frames as simple: one curve.
    ASSERT_EQ(Command("MEAS RECALCULATE SIMPLE"), QString("MEAS 0x05 1000 30000"));
    ASSERT_EQ(Finish("MEAS"), QString("MEAS 0x00"));
    EXPECT_EQ(Command("MEAS GET MODE"), QString("MEAS 0x00 SIMPLE"));
    const QStringList simple = Words("MEAS GET REFLS");
    EXPECT_EQ(simple.count("SIMPLE"), 1) << simple.join(' ').toStdString();
    EXPECT_EQ(simple.size(), 2 + 32);

    Scene("MEAS", "three");
    ASSERT_TRUE(Measure("MEAS RUN FORCE"));
    ExpectColourCurves("three", 3);
    // Two colours asked for.
    ASSERT_EQ(Command("PARAM SET ADVANCEDMEASNUMDCECOLORS 2"), QString("PARAM 0x00"));
    ASSERT_TRUE(Measure("MEAS RUN FORCE"));
    ExpectColourCurves("three of two", 2);
    ASSERT_EQ(Command("PARAM SET ADVANCEDMEASNUMDCECOLORS 3"), QString("PARAM 0x00"));

    // A simple measurement of the same sample is one curve, whatever its colours.
    ASSERT_TRUE(Measure("MEAS RUN FORCE SIMPLE"));
    EXPECT_EQ(Command("MEAS GET MODE"), QString("MEAS 0x00 SIMPLE"));
    EXPECT_EQ(Command("MEAS GET DCE COUNT"), QString("MEAS 0x06"));
    EXPECT_EQ(Command("MEAS GET SMART"), QString("MEAS 0x06"));
    EXPECT_EQ(Words("MEAS GET REFLS").count("SIMPLE"), 1);

    // Under a 6 mm aperture colours are not looked for, whatever was asked.
    ASSERT_EQ(Command("APERTURE SET DIAMETER 6"), QString("APERTURE 0x00"));
    ASSERT_TRUE(Measure("MEAS RUN FORCE DCE"));
    EXPECT_EQ(Command("MEAS GET MODE"), QString("MEAS 0x00 SIMPLE"));
}

TEST_F(AdvancedMeasBlackBoxTest, OneColourFollowsItsUniformityAndItsLabImageReadsTheTruth)
{
    BootCalibrated();
    for (const char* patch : {"TCS03", "TCS09", "TCS12"})
    {
        Scene("MEAS", patch);
        const Curve truth = Truth();
        if (!Measure("MEAS RUN FORCE"))
            continue;
        // A uniform patch's uniformity is its frames' noise, far below the threshold.
        EXPECT_EQ(Command("MEAS GET MODE"), QString("MEAS 0x00 SIMPLE")) << patch;
        EXPECT_EQ(Command("MEAS GET SMART"), QString("MEAS 0x06")) << patch;
        EXPECT_EQ(Command("MEAS GET DCE"), QString("MEAS 0x06")) << patch;
        ExpectNearTruth(Refls(), truth, 0.5, 0.2, patch);

        const SCP answer = AskPacket(*m_Host, "MEAS GET LABIMAGE");
        ASSERT_EQ(answer.GetStatus(), STATUS_OK) << patch;
        const QByteArray frames = answer.GetBinary();
        ASSERT_EQ(GetNumberOfFramesInFile(frames), 3) << patch;
        double mean[3] = {0.0, 0.0, 0.0};
        for (uint16_t plane = 0; plane < 3; ++plane)
        {
            ZEL_Colorimetric_Image image;
            InjectManagedFrameFromFile(frames, plane, image);
            EXPECT_EQ(image.m_colorComponent, plane) << patch;
            // The 12 mm aperture's box.
            EXPECT_GT(image.m_Width, 100u) << patch;
            EXPECT_EQ(image.m_Width, image.m_Height) << patch;
            const uint32_t pixels = image.m_Width * image.m_Height;
            for (uint32_t i = 0; i < pixels; ++i)
                mean[plane] += image.GetImageData()[i];
            mean[plane] /= std::max(pixels, 1u);
        }
        CIELABCOORD measured{};
        measured.L = mean[0];
        measured.a = mean[1];
        measured.b = mean[2];
        EXPECT_LE(ColourDifference::DeltaE2000(measured, ColourDifference::Lab(truth)), 0.5)
            << patch << " L*a*b* " << mean[0] << " " << mean[1] << " " << mean[2];
    }

    // With the threshold at its lowest the frames' noise is enough: the
    // patch is one colour, which reads the truth as the simple curve does.
    ASSERT_EQ(Command("PARAM SET ADVANCEDMEASUNIFORMITYTHRESHOLD 1"), QString("PARAM 0x00"));
    Scene("MEAS", "TCS09");
    const Curve truth = Truth();
    ASSERT_TRUE(Measure("MEAS RUN FORCE"));
    EXPECT_EQ(Command("MEAS GET MODE"), QString("MEAS 0x00 SMART"));
    EXPECT_EQ(Words("MEAS GET REFLS").count("SMART"), 1);
    EXPECT_EQ(Command("MEAS GET DCE COUNT"), QString("MEAS 0x06"));
    ExpectNearTruth(Values("MEAS GET SMART"), truth, 0.5, 0.2, "TCS09 as one colour");
    ASSERT_EQ(Command("PARAM SET ADVANCEDMEASUNIFORMITYTHRESHOLD 350"), QString("PARAM 0x00"));

    // A 2 % speck is below the smallest colour the engine keeps: whether the
    // sample counts as uniform or as one colour, it reads the main colour.
    Scene("MEAS", "speck");
    const Curve main = RegionTruths().front();
    ASSERT_TRUE(Measure("MEAS RUN FORCE"));
    const QString mode = Command("MEAS GET MODE");
    EXPECT_TRUE(mode == "MEAS 0x00 SIMPLE" || mode == "MEAS 0x00 SMART") << mode.toStdString();
    if (mode == "MEAS 0x00 SMART")
        ExpectNearTruth(Values("MEAS GET SMART"), main, 0.5, 0.2, "speck");
    ExpectNearTruth(Refls(), main, 0.5, 0.2, "speck");
}

TEST_F(AdvancedMeasBlackBoxTest, ASampleMovedDuringTheWalkFailsOnlyColourResults)
{
    BootCalibrated();
    ASSERT_EQ(Command("PARAM SET DISABLEMOVEMENTENFORCEMENT 0"), QString("PARAM 0x00"));
    Scene("MEAS", "two");
    for (const char* run : {"MEAS RUN FORCE DCE", "MEAS RUN FORCE SIMPLE"})
    {
        // From the 17th position on the sample lies 3 mm to the side.
        Optics(R"("move_after": 16)");
        ASSERT_EQ(RunOnceWarm(run).section(' ', 1, 1), QString("0x05")) << run;
        const QString done = Finish("MEAS");
        if (QByteArray(run).endsWith("DCE"))
        {
            EXPECT_EQ(done, QString("MEAS 0x69")) << run;
            EXPECT_EQ(Command("MEAS GET REFLS"), QString("MEAS 0x69")) << run;
            EXPECT_EQ(Command("MEAS GET DCE COUNT"), QString("MEAS 0x69")) << run;
        }
        else
        {
            EXPECT_EQ(done, QString("MEAS 0x00")) << run;
            EXPECT_EQ(Command("MEAS GET MODE"), QString("MEAS 0x00 SIMPLE")) << run;
            EXPECT_EQ(Words("MEAS GET REFLS").count("SIMPLE"), 1) << run;
        }
    }
    // Held still again, the colour result stands.
    Optics(R"("move_after": -1)");
    ASSERT_TRUE(Measure("MEAS RUN FORCE DCE"));
    EXPECT_EQ(Command("MEAS GET DCE COUNT"), QString("MEAS 0x00 2"));
}
