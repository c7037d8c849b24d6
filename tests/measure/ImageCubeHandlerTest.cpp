// The image-cube handler: the wait reports the first failure in the wheel's
// order, the in-line form throws at once, and the movement verdict of a curve
// whose halves disagree by a known colour difference.

#include "measure/ImageCubeHandler.h"
#include "base/InstrumentHelpers.h"
#include "base/MathHelper.h"
#include "base/ParamManager.h"
#include "lib/icce/src/lib/colorlib/ColorMath.h"
#include "measure/CalcPipeline.h"
#include "measure/ProcessMask.h"
#include "support/ResidentPages.h"
#include "support/StatusOf.h"

#include <gtest/gtest.h>

namespace
{
// Every position's calibration images are refused, 700 and 410 nm each with a status of its own.
class FailingCalibration final : public CalcPipelineSources
{
public:
    static STATUS_T Refusal(eFilterWheel position)
    {
        return position == eFilterWheel700   ? STATUS_CAL_NEEDS_WHITE
               : position == eFilterWheel410 ? STATUS_CAL_NEEDS_BLACK
                                             : STATUS_CAL_NEEDS_SIDE_SENSOR;
    }
    const ZEL_Double_Image* GetWhiteCalCubeFramePointer(eFilterWheel position) const override
    {
        throw Refusal(position);
    }
    const ZEL_Double_Image* GetBlackCalCubeFramePointer(eFilterWheel position) const override
    {
        throw Refusal(position);
    }
    double GetMasterWhiteMeasWindowAverage(eFilterWheel) const override { return 1.0; }
    double GetMasterBlackMeasWindowAverage(eFilterWheel) const override { return 0.0; }
    double GetMasterWhiteFOVSS_Average(eFilterWheel) const override { return 1.0; }
    double GetMasterBlackFOVSS_Average(eFilterWheel) const override { return 0.0; }
    PixelsInROI_Grayscale_Vector GetFovssROI_Grayscale() const override { return {}; }
    PixelsInROI_Grayscale_Vector GetFovssL_ROI_Grayscale() const override { return {}; }
    PixelsInROI_Grayscale_Vector GetFovssR_ROI_Grayscale() const override { return {}; }
    PixelsInROI_Grayscale_Vector GetMeasWindowROI_Grayscale() const override { return {}; }
};

class ImageCubeHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CalcPipeline::SetSources(&m_Sources);
        Handler()->ClearCubeMeas();
    }
    void TearDown() override
    {
        Handler()->ClearCubeMeas();
        CalcPipeline::SetSources(nullptr);
        ParamManager::Instance()->SetInt(QStringLiteral("USETHREADEDPROCESSING"), 1);
        ParamManager::Instance()->SetInt(QStringLiteral("DISABLEMOVEMENTENFORCEMENT"), 1);
    }
    static ImageCubeHandler* Handler() { return ImageCubeHandler::Instance(); }

    // One small lit frame at each measured position, all marked as measured.
    static void FillLitPackets()
    {
        CameraRawFrame frame;
        frame.m_Width = 4;
        frame.m_Height = 4;
        frame.m_LampState = 7;
        QVector<eFilterWheel> filters;
        for (int32_t i = 0; i < NUM_MEAS_WHEEL_POSITIONS; ++i)
        {
            if (measWheelOrder[i] == eFilterWheelBIAS)
                continue;
            filters.append(measWheelOrder[i]);
            frame.m_WaveLength = 400 + 10 * measWheelOrder[i];
            Handler()->AddRawFrame(frame, measWheelOrder[i]);
        }
        Handler()->SetFiltersBeingMeasured(filters);
    }

    FailingCalibration m_Sources;
};

// The curve of the 31 bands: flat at 50 % with the odd decades (410, 430 ... 690 nm) raised by `rise`.
Refls OddRaised(double rise)
{
    Refls curve;
    for (int32_t i = 0; i < 31; ++i)
    {
        const int32_t wl = 400 + 10 * i;
        curve.m_Wavelengths.push_back(wl);
        curve.m_Refls.push_back(50.0 + ((wl / 10) % 2 != 0 && wl != 700 ? rise : 0.0));
    }
    return curve;
}

// The colour difference between the curve's two halves, each brought back to
// all 31 bands: the even decades give the flat curve, the odd ones the raised.
double HalvesDeltaE(double rise)
{
    const Refls curve = OddRaised(rise);
    DoubleVector oddWls, oddValues;
    for (int32_t i = 0; i < 31; ++i)
    {
        const int32_t wl = 400 + 10 * i;
        if (wl == 400 || wl == 700 || (wl / 10) % 2 != 0)
        {
            oddWls.push_back(wl);
            oddValues.push_back(curve.m_Refls[i]);
        }
    }
    const DoubleVector odd = InterpRefls(oddWls, oddValues, curve.m_Wavelengths, true, 0.001);
    const DoubleVector even(31, 50.0);
    CIELABCOORD labEven{}, labOdd{};
    ColorMath_ReflToCIELAB(even.data(), D65_10, &labEven);
    ColorMath_ReflToCIELAB(odd.data(), D65_10, &labOdd);
    double deltaE = 0.0;
    ColorMath_LabToDElab(&labEven, &labOdd, &deltaE);
    return deltaE;
}

// The rise whose halves differ by `target`.
double RiseFor(double target)
{
    double low = 0.0, high = 10.0;
    for (int n = 0; n < 60; ++n)
    {
        const double mid = (low + high) / 2.0;
        (HalvesDeltaE(mid) < target ? low : high) = mid;
    }
    return (low + high) / 2.0;
}
} // namespace

TEST_F(ImageCubeHandlerTest, TheWaitReportsTheFirstFailureInTheWheelsOrder)
{
    ParamManager::Instance()->SetInt(QStringLiteral("USETHREADEDPROCESSING"), 1);
    FillLitPackets();
    // 410 nm is started first, 700 nm last; the wheel's order measures 700 nm before 410 nm.
    Handler()->ProcessFramesInFilter(eFilterWheel410, ProcessMask::STEP_SCALE_TO_WHITE);
    Handler()->ProcessFramesInFilter(eFilterWheel550, ProcessMask::STEP_SCALE_TO_WHITE);
    Handler()->ProcessFramesInFilter(eFilterWheel700, ProcessMask::STEP_SCALE_TO_WHITE);
    // The other positions never started: the wait does not hang on them.
    EXPECT_EQ(Handler()->WaitForProcessingCubeToComplete(), STATUS_CAL_NEEDS_WHITE);
    EXPECT_TRUE(Handler()->IsProcessingCubeDone());
}

TEST_F(ImageCubeHandlerTest, InLineAFailingPipelineThrowsAndTheWaitHasNothingToReport)
{
    ParamManager::Instance()->SetInt(QStringLiteral("USETHREADEDPROCESSING"), 0);
    FillLitPackets();
    EXPECT_EQ(
        StatusOf([] { Handler()->ProcessFramesInFilter(eFilterWheel410, ProcessMask::STEP_SCALE_TO_WHITE); }),
        STATUS_CAL_NEEDS_BLACK);
    EXPECT_EQ(Handler()->WaitForProcessingCubeToComplete(), STATUS_OK);
}

// The wait for the cube gives the pipelines' working buffers back, on the
// pool and in line: a gray run after it faults a raw frame's pages in again.
TEST_F(ImageCubeHandlerTest, TheWaitGivesThePipelinesWorkBuffersBack)
{
    constexpr uint32_t RAW_W = 652, RAW_H = 488;
    constexpr int32_t RAW = RAW_W * RAW_H;
    const int64_t RAW_PAGES = static_cast<int64_t>(RAW * sizeof(double) / PageBytes());
    constexpr uint32_t MASK = ProcessMask::CAL_BLACK | ProcessMask::STEP_GRAY | ProcessMask::STEP_BIAS;
    ImageCubeMeasurement& cube = Handler()->m_ImageCubeMeas;
    PixelsInROI_Grayscale_Vector bayer, gray;
    for (int32_t i = 0; i < RAW; ++i)
        bayer << i;
    for (int32_t g = 0; g < RAW / 4; ++g)
        gray << g;
    // The process's faults (the runs' threads and this one) over a run and the wait.
    const auto processAndWait = [&]
    {
        Handler()->ClearCubeMeas();
        cube.m_PixelsOfInterestROI_BayerFull = bayer;
        cube.m_PixelsOfInterestROI_GrayscaleFull = gray;
        CameraRawFrame frame;
        frame.m_Width = RAW_W;
        frame.m_Height = RAW_H;
        for (int32_t i = 0; i < RAW; ++i)
            frame.SetImageData(i, static_cast<uint16_t>(100 + i % 97));
        frame.m_WaveLength = 3;
        Handler()->AddRawFrame(frame, eFilterWheelBIAS);
        frame.m_WaveLength = WavelengthValueFromFilterWheelEnum(eFilterWheel550);
        Handler()->AddRawFrame(frame, eFilterWheel550);
        frame.m_LampState = 1;
        Handler()->AddRawFrame(frame, eFilterWheel550);
        Handler()->SetFiltersBeingMeasured({eFilterWheel550});
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        Handler()->ProcessFramesInFilter(eFilterWheel550, MASK);
        EXPECT_EQ(Handler()->WaitForProcessingCubeToComplete(), STATUS_OK);
        getrusage(RUSAGE_SELF, &after);
        EXPECT_EQ(cube.m_MeasImages[eFilterWheel550].m_pCompChainImage[0].m_Width, RAW_W / 2);
        return after.ru_minflt - before.ru_minflt;
    };
    for (const int threaded : {1, 0})
    {
        SCOPED_TRACE(threaded ? "on the pool" : "in line");
        ParamManager::Instance()->SetInt(QStringLiteral("USETHREADEDPROCESSING"), threaded);
        processAndWait();
        EXPECT_GT(processAndWait(), RAW_PAGES / 2);
    }
}

TEST_F(ImageCubeHandlerTest, MovementIsJudgedByTheHalvesColourDifference)
{
    // Thresholds by default: warning from 0.75, error from 1.00.
    const struct
    {
        double deltaE;
        STATUS_T expected;
    } cases[] = {
        {0.0, STATUS_OK},
        {0.74, STATUS_OK},
        {0.80, STATUS_MOVEMENT_WARNING},
        {1.00, STATUS_MOVEMENT_ERROR},
        {1.50, STATUS_MOVEMENT_ERROR},
    };
    for (const auto& c : cases)
    {
        const double rise =
            c.deltaE == 0.0 ? 0.0 : RiseFor(c.deltaE + (c.expected == STATUS_OK ? 0.0 : 1e-6));
        EXPECT_EQ(Handler()->CheckForMovement(OddRaised(rise)), c.expected) << "delta E " << c.deltaE;
    }
}

TEST_F(ImageCubeHandlerTest, WithEnforcementTheProcessedCurveCarriesTheVerdictOnTheGrid)
{
    ParamManager* params = ParamManager::Instance();
    params->SetInt(QStringLiteral("DISABLEMOVEMENTENFORCEMENT"), 0);
    // Known at the nominal wavelengths, processed onto the 31-band grid.
    Refls processed;
    EXPECT_EQ(Handler()->ProcessReflCurve(OddRaised(RiseFor(0.8 + 1e-6)), &processed),
              STATUS_MOVEMENT_WARNING);
    ASSERT_EQ(processed.m_Wavelengths.size(), 31);
    EXPECT_EQ(processed.m_Wavelengths.front(), 400.0);
    EXPECT_EQ(processed.m_Wavelengths.back(), 700.0);
    params->SetInt(QStringLiteral("DISABLEMOVEMENTENFORCEMENT"), 1);
    EXPECT_EQ(Handler()->ProcessReflCurve(OddRaised(RiseFor(2.0)), &processed), STATUS_OK);
}
