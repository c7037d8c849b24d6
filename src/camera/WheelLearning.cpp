/*
 * Locates the open slot's brightness peak along the filter wheel's steps and stores its place as
 * the motor's home offset. The learning homes on the sensor, steps through a scan with one lit
 * frame per step, and reduces each frame to a centre brightness. A function that touches no
 * hardware then turns the curve into an offset. The same brightness reading also serves the limit
 * check and the count of open images either side of position 0. Failures leave as thrown STATUS_T
 * values, and the offset is stored only after the whole scan has been accepted.
 */
#include "WheelLearning.h"

#include "CameraManager.h"

#include "base/Debug.h"
#include "base/MathHelper.h"
#include "base/ParamManager.h"
#include "base/StatusCodes.h"
#include "base/SystemClock.h"
#include "instrument/IlluminatorManager.h"
#include "instrument/MotorManager.h"

#include <QMutexLocker>

#include <algorithm>

namespace WheelLearning
{
uint32_t ImageIntensity(const CameraRawFrame& frame)
{
    const int32_t w = frame.m_Width;
    const int32_t h = frame.m_Height;
    const int32_t side = 2 * LEARN_WHEEL_AVERAGE_DIMENSIONS;
    int32_t r0 = h / 2 - LEARN_WHEEL_AVERAGE_DIMENSIONS;
    int32_t c0 = w / 2 - LEARN_WHEEL_AVERAGE_DIMENSIONS;
    // An odd start moves up by one so the square begins on a whole Bayer cell: a height of 1030
    // gives 505, then 506. The bounds test has to follow this step. A height of 18 gives -1, which
    // becomes 0, and is still refused because 0 + 20 exceeds 18.
    r0 += r0 & 1;
    c0 += c0 & 1;
    if (r0 < 0 || c0 < 0 || r0 + side > h || c0 + side > w)
        throw STATUS_CAM_SIZING_ERROR;
    const uint16_t* p = frame.GetImageData();
    uint32_t total = 0;
    for (int32_t r = r0; r < r0 + side; r += 2)
    {
        // The greens lie on one diagonal of the cell, red and blue on the other. Greens of 100 and
        // 120 with 80 and 61 add 220 + 70 = 290, the half being dropped.
        const uint16_t* row = p + int64_t(r) * w;
        const uint16_t* next = row + w;
        for (int32_t c = c0; c < c0 + side; c += 2)
            total += row[c + 1] + next[c] + (row[c] + next[c + 1]) / 2;
    }
    // Divides by the 100 cells, not the 400 pixels, so the result is roughly three times a single
    // pixel's level.
    return total / (LEARN_WHEEL_AVERAGE_DIMENSIONS * LEARN_WHEEL_AVERAGE_DIMENSIONS);
}

// The scan is passed by value, so taking off its minimum leaves the caller's curve unchanged.
int32_t LearnedHomeOffset(DoubleVector scan)
{
    const double least = DoubleVectorMinMax(scan).m_MinValue;
    DebugLog(QStringLiteral("LearnWheel: Removing the min %1 from all values in array").arg(least), nullptr,
             false, DEBUG_INT);
    for (double& value : scan)
        value -= least;
    // The running bounds start at the opposite ends of the scan, so the first accepted centre
    // replaces both.
    const double last = scan.size() - 1;
    double sum = 0.0;
    double lowest = last;
    double highest = 0.0;
    int32_t trial = 0;
    for (double fraction : LEARN_WHEEL_FWHM_AVERAGER_VALUES)
    {
        const FWHMData crossing = DoubleVectorFWHM(scan, -1, fraction, -1);
        // Midpoint of the two flanks: crossings at 20.5 and 31.5 give 26.
        const double centre = crossing.m_Left + (crossing.m_Right - crossing.m_Left) * 0.5;
        DebugLog(QStringLiteral("Learnwheel: center of trial %1 at %2 percentage: %3")
                     .arg(trial++)
                     .arg(fraction)
                     .arg(centre),
                 nullptr, false, DEBUG_INT);
        // A crossing found lies strictly inside the scan; the bounds mean the
        // curve never fell that low on that side: a flat scan, or a peak cut
        // by the scan's edge (often a neighbouring slot's).
        if (!(crossing.m_Left > 0.0 && crossing.m_Right < last))
        {
            // The test above is written as a negation, so a crossing that is NaN is refused here
            // too.
            Error("LearnWheel: no whole peak in the scan", STATUS_MOTOR_RETURN_HOME_ERROR, nullptr);
            throw STATUS_MOTOR_RETURN_HOME_ERROR;
        }
        sum += centre;
        lowest = std::min(lowest, centre);
        highest = std::max(highest, centre);
    }
    // The slot's peak is symmetric: centres that disagree by more than a step
    // come from a peak too weak for its noise, and their mean is no better.
    if (highest - lowest > LEARN_WHEEL_CENTRE_SPREAD_STEPS)
    {
        Error("LearnWheel: the peak's centres disagree", STATUS_MOTOR_RETURN_HOME_ERROR, nullptr);
        throw STATUS_MOTOR_RETURN_HOME_ERROR;
    }
    // The 3 is the number of fractions tried and must change with that array. Centres of 40.2,
    // 40.5 and 40.8 average 40.5; adding the 25 steps moved before entry 0 gives 65.5, and the
    // cast cuts it to 65.
    return static_cast<int32_t>(sum / 3 + LEARN_WHEEL_START_STEPS);
}
} // namespace WheelLearning

uint32_t GetImageIntensity()
{
    IlluminatorManager* lamps = IlluminatorManager::Instance();
    CameraManager* camera = CameraManager::Instance();
    CameraRawFrame frame;
    lamps->SetIlluminatorsForMeasurement(true, eFilterWheelOPEN);
    try
    {
        // One lock spans preparing and grabbing, so no other holder of cameraLock can change the
        // camera between the two.
        QMutexLocker guard(&cameraLock);
        camera->PrepareCameraForMeas();
        camera->GetRawFullFrame(WheelLearning::LEARN_WHEEL_EXPOSURE_TIME_S, &frame, eFilterWheelOPEN);
    }
    catch (STATUS_T)
    {
        lamps->SetIlluminatorsForMeasurement(false, eFilterWheelOPEN);
        throw;
    }
    // The lamps go off before the frame is evaluated, so a size error thrown there does not leave
    // them on.
    lamps->SetIlluminatorsForMeasurement(false, eFilterWheelOPEN);
    return WheelLearning::ImageIntensity(frame);
}

// Every call takes a new frame, so two calls in a row judge different images. A brightness equal
// to the limit does not pass.
bool CheckFilterImage(uint32_t limit)
{
    const uint32_t value = GetImageIntensity();
    DebugLog(QStringLiteral("Filter Image Intensity: %1").arg(value), nullptr, true, DEBUG_INT);
    return value > limit;
}

namespace
{
uint32_t Param(const char* name)
{
    return static_cast<uint32_t>(ParamManager::Instance()->GetInt(QLatin1String(name)));
}

// Counts up to 10 moves of `step` that still see the open slot.
uint32_t CountOpenImages(MotorManager* motor, int32_t step)
{
    const uint32_t open = Param("LEARNWHEELINTENSITYOPEN");
    uint32_t count = 0;
    motor->Home();
    for (int32_t i = 0; i < 10; ++i)
    {
        // The image is tested before the move, so the one at position 0 counts as the first. A
        // count of 3 means the slot was seen at 0, 10 and 20 steps in that direction.
        if (!CheckFilterImage(open))
            break;
        ++count;
        motor->MoveMotorSync(step);
    }
    return count;
}
} // namespace

bool TestHomeImage(uint32_t* fwdImages, uint32_t* revImages)
{
    MotorManager* motor = MotorManager::Instance();
    *fwdImages = CountOpenImages(motor, 10);
    *revImages = CountOpenImages(motor, -10);
    // Each count homes before it starts but ends away from home, so the wheel is brought back
    // here.
    motor->Home();
    return *fwdImages >= 3 && *revImages >= 3;
}

namespace
{
// The learning's own moves, each checked against the wheel's count of moves:
// a move or homing from elsewhere in between would shift the whole scan.
class LearningMoves
{
public:
    explicit LearningMoves(MotorManager* motor) : m_Motor(motor), m_Expected(motor->MotionCount()) {}
    void Move(int32_t steps)
    {
        m_Motor->MoveMotorSync(steps);
        // Relies on the motor counting each MoveMotorSync as exactly one motion. A foreign move
        // made while a frame was being taken shows up at the next check.
        ++m_Expected;
        Check();
    }
    void Check() const
    {
        if (m_Motor->MotionCount() != m_Expected)
        {
            Error("LearnWheel: the wheel was moved from elsewhere during the scan", STATUS_MOTOR_IN_USE,
                  nullptr);
            throw STATUS_MOTOR_IN_USE;
        }
    }

private:
    MotorManager* m_Motor;
    uint64_t m_Expected;
};
} // namespace

void MotorLearn_Exec(uint32_t /*detail*/)
{
    MotorManager* motor = MotorManager::Instance();
    IlluminatorManager* lamps = IlluminatorManager::Instance();
    motor->FindHomeSensorCenter();
    // Built after the homing, because the expected count is read at construction and the homing's
    // own motion must not be held against the scan.
    LearningMoves moves(motor);
    // Only logged: the learning runs on whatever the brightness.
    if (!CheckFilterImage(Param("LEARNWHEELINTENSITYBLUE")))
        Error("Signal intensity too low before starting learn wheel", STATUS_MOTOR_RETURN_HOME_ERROR,
              nullptr);
    if (CheckFilterImage(Param("LEARNWHEELINTENSITYOPEN")))
        Error("Signal intensity too high before starting learn wheel", STATUS_MOTOR_RETURN_HOME_ERROR,
              nullptr);
    moves.Move(WheelLearning::LEARN_WHEEL_START_STEPS);

    DoubleVector scan;
    for (int32_t i = 0; i < WheelLearning::LEARN_WHEEL_STEPS; ++i)
    {
        // The frame is taken before the move, so entry 0 belongs to 25 steps and entry 99 to 124.
        scan.append(GetImageIntensity() / 100.0);
        DebugLog(QStringLiteral("LearnWheel: step %1: %2").arg(i).arg(scan.last()), nullptr, false,
                 DEBUG_INT);
        moves.Move(1);
        SystemClock::SleepInstrumentUs(WheelLearning::DELAY_BETWEEN_HOMING_STEPS_US);
    }
    // The lamps are shut down before the scan is evaluated, since a refused scan throws and skips
    // the rest.
    for (eIlluminatorChannel channel : {eIllum_Channel_White, eIllum_Channel_Blue})
        for (eIlluminator lamp : {eIlluminator1, eIlluminator2, eIlluminator3})
            lamps->SetIntensity(lamp, channel, 0.0);
    lamps->SetAllEnabled(false);

    // A throw here leaves the previous offset in force, and the wheel stays where the scan ended.
    const int32_t offset = WheelLearning::LearnedHomeOffset(scan);
    motor->SetMotorHomeOffset(offset);
    DebugLog(QStringLiteral("LearnWheel: Final offset value %1").arg(offset), nullptr, false, DEBUG_INT);
    motor->Home();
}
