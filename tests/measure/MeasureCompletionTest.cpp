// The completion of a measurement: which of the failures met on the way
// becomes the final status, and that the hardware is put to rest and the
// measurement counted whatever happened.

#include "core/StatusCodes.h"
#include "drivers/BoardFixture.h"
#include "measure/Measure.h"

#include <gtest/gtest.h>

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
