// The completion of a measurement: which of the failures met on the way
// becomes the final status, that the hardware is put to rest and the
// measurement counted whatever happened, and that results that are not
// finite never end as success.

#include "base/ErrorLog.h"
#include "base/StatusCodes.h"
#include "drivers/BoardFixture.h"
#include "measure/Calibration.h"
#include "measure/ImageCubeHandler.h"
#include "measure/Measure.h"
#include "measure/ProcessMask.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// The completion with its surroundings replaced by what each case says.
class ScriptedMeasure final : public Measure
{
public:
    STATUS_T m_Wait = STATUS_OK;
    STATUS_T m_Advanced = STATUS_OK;
    STATUS_T m_Validated = STATUS_OK;
    int m_Waits = 0;
    int m_Resets = 0;
    int m_Counted = 0;
    int m_AdvancedRuns = 0;
    STATUS_T m_Closed = STATUS_OP_NONE_YET;

    STATUS_T WaitForProcessingToComplete() override
    {
        ++m_Waits;
        return m_Wait;
    }
    STATUS_T ResetHardware() override
    {
        ++m_Resets;
        return STATUS_OK;
    }
    void IncrementOdometer() override { ++m_Counted; }
    void DoAdvancedMeasure() override
    {
        ++m_AdvancedRuns;
        if (m_Advanced != STATUS_OK)
            throw m_Advanced;
    }
    STATUS_T ValidateMeasurement(uint32_t) override { return m_Validated; }
    void HandleCompletedMeasDataSet(STATUS_T) override {}
    void OnCloseEventLoop(STATUS_T status) override { m_Closed = status; }
};

class MeasureCompletionTest : public BoardFixture
{
};
} // namespace

TEST_F(MeasureCompletionTest, TheFinalStatusFollowsThePrecedenceOfItsCauses)
{
    const struct
    {
        const char* name;
        STATUS_T walk;
        STATUS_T wait;
        bool abort;
        bool shaken;
        STATUS_T advanced;
        STATUS_T validated;
        STATUS_T expected;
    } cases[] = {
        {"clean", STATUS_OK, STATUS_OK, false, false, STATUS_OK, STATUS_OK, STATUS_OK},
        {"abort beats a walk failure", STATUS_CAMERA_BAD_CAPTURE_ERROR, STATUS_OK, true, true, STATUS_OK,
         STATUS_OK, STATUS_OP_ABORTED},
        {"walk beats pipelines", STATUS_CAMERA_BAD_CAPTURE_ERROR, STATUS_CAL_NEEDS_WHITE, false, true,
         STATUS_OK, STATUS_OK, STATUS_CAMERA_BAD_CAPTURE_ERROR},
        {"pipelines beat a shake", STATUS_OK, STATUS_CAL_NEEDS_WHITE, false, true, STATUS_OK, STATUS_OK,
         STATUS_CAL_NEEDS_WHITE},
        {"shake beats the advanced calculation", STATUS_OK, STATUS_OK, false, true,
         STATUS_ADVANCED_MEASURE_ERROR, STATUS_MOVEMENT_ERROR, STATUS_INSTRUMENT_SHAKE_ERROR},
        {"advanced beats movement", STATUS_OK, STATUS_OK, false, false, STATUS_ADVANCED_MEASURE_ERROR,
         STATUS_MOVEMENT_ERROR, STATUS_ADVANCED_MEASURE_ERROR},
        {"movement last", STATUS_OK, STATUS_OK, false, false, STATUS_OK, STATUS_MOVEMENT_WARNING,
         STATUS_MOVEMENT_WARNING},
    };
    for (const auto& c : cases)
    {
        ScriptedMeasure measure;
        measure.m_Wait = c.wait;
        measure.m_Advanced = c.advanced;
        measure.m_Validated = c.validated;
        measure.m_AbortFlag.store(c.abort);
        measure.m_ShakenFlag.store(c.shaken);
        measure.HandleCompleted(c.walk);
        EXPECT_EQ(measure.m_Closed, c.expected) << c.name;
        // Whatever the status: lamps off and the wheel home, and counted.
        EXPECT_EQ(measure.m_Resets, 1) << c.name;
        EXPECT_EQ(measure.m_Counted, 1) << c.name;
        // An abort runs no second pass; a failure before the advanced step skips it.
        EXPECT_EQ(measure.m_Waits, c.abort ? 0 : 1) << c.name;
        EXPECT_EQ(measure.m_AdvancedRuns,
                  c.abort || c.walk != STATUS_OK || c.wait != STATUS_OK || c.shaken ? 0 : 1)
            << c.name;
    }
}

TEST_F(MeasureCompletionTest, AReportAfterTheCompletionChangesNothing)
{
    ScriptedMeasure measure;
    // No walk is running: a late motor report, failed or not, is dropped.
    measure.OnDoNextAcquisition(STATUS_OK);
    measure.OnDoNextAcquisition(STATUS_CAMERA_BAD_CAPTURE_ERROR);
    EXPECT_EQ(measure.m_Closed, STATUS_OP_NONE_YET);
    EXPECT_EQ(measure.m_Counted, 0);
}

TEST_F(MeasureCompletionTest, ACalibrationMaskIsRefusedByTheOperation)
{
    EXPECT_THROW(
        {
            try
            {
                Measure_Exec(0x02000000u);
            }
            catch (STATUS_T status)
            {
                EXPECT_EQ(status, STATUS_BAD_INCOMING_DATA);
                throw;
            }
        },
        STATUS_T);
}

TEST_F(MeasureCompletionTest, SideSensorAndPlaqueMasksCountAsMeasurements)
{
    const struct
    {
        uint32_t mask;
        bool measurement;
    } cases[] = {
        {0x003FFF00u, true}, {0x02000000u, false}, {0x01000000u, false},
        {0x04000000u, true}, {0x40000000u, true},
    };
    for (const auto& c : cases)
    {
        ScriptedMeasure measure;
        measure.m_ProcessMask = c.mask;
        EXPECT_EQ(measure.WasMeasurementMeasurement(), c.measurement) << std::hex << c.mask;
    }
}

namespace
{
// A calibration whose pipelines are done: only the check of its results runs.
class FinishedCalibration final : public Calibration
{
public:
    STATUS_T WaitForProcessingToComplete() override { return STATUS_OK; }
    STATUS_T Check(uint32_t mask)
    {
        m_MeasDataSet.m_ProcessMask = mask;
        try
        {
            CheckCompletion(STATUS_OK, false);
            return STATUS_OK;
        }
        catch (STATUS_T status)
        {
            return status;
        }
    }
};

// Positions 420, 430 and 440 hold a lit frame and the results `bad` spoils at 430.
void FillCube(double bad, bool inReflectance)
{
    ImageCubeMeasurement& cube = ImageCubeHandler::Instance()->m_ImageCubeMeas;
    for (ZEL_Wavelength_Packet& packet : cube.m_MeasImages)
        packet.m_NumRawFrameImages = 0;
    for (const eFilterWheel p : {eFilterWheel420, eFilterWheel430, eFilterWheel440})
    {
        // Held as a frame is; the results below are all the check reads.
        ZEL_Wavelength_Packet& lit = cube.m_MeasImages[p];
        lit.m_NumRawFrameImages = 1;
        lit.m_pCompChainImage[0].m_SideSensor = 1000.0;
        lit.m_pMeasWindowAvg[0] = 900.0;
        lit.m_Refl = 50.0;
        if (p == eFilterWheel430)
            (inReflectance ? lit.m_Refl : lit.m_pCompChainImage[0].m_SideSensor) = bad;
    }
}

std::string LastError()
{
    const QStringList errors = ErrorLog::Instance()->GetErrorsAll();
    return errors.isEmpty() ? std::string() : errors.last().toStdString();
}
} // namespace

// NaN or infinity in a result ends the run with the bad-data status and the
// wavelength in the error log; the next run with finite results succeeds.
TEST_F(MeasureCompletionTest, ANonFiniteResultIsNeverAnsweredAsSuccess)
{
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (const double value : bad)
    {
        SCOPED_TRACE(value);
        FillCube(value, true);
        ScriptedMeasure measure;
        measure.m_MeasDataSet.m_ProcessMask = ProcessMask::STEPS;
        measure.HandleCompleted(STATUS_OK);
        EXPECT_EQ(measure.m_Closed, STATUS_BAD_INCOMING_DATA);
        EXPECT_TRUE(
            WaitFor([] { return LastError().find("not finite at 430 nm") != std::string::npos; }, 5000))
            << LastError();

        // A calibration checks its side-sensor values before it stores anything.
        FillCube(value, false);
        FinishedCalibration calibration;
        EXPECT_EQ(calibration.Check(ProcessMask::DEFAULT_CAL_SIDE_SENSOR), STATUS_BAD_INCOMING_DATA);
        // A measurement does not keep those values: its curve is finite.
        ScriptedMeasure next;
        next.m_MeasDataSet.m_ProcessMask = ProcessMask::STEPS;
        next.HandleCompleted(STATUS_OK);
        EXPECT_EQ(next.m_Closed, STATUS_OK);
    }
    FillCube(1.0, true);
    FinishedCalibration calibration;
    EXPECT_EQ(calibration.Check(ProcessMask::DEFAULT_CAL_SIDE_SENSOR), STATUS_OK);
}
