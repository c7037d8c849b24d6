// CameraManager: the gain and offset, region, slider-reference and focus calibrations.

#include "CameraManager.h"
#include "SliderManager.h"

#include "base/Debug.h"
#include "base/FileNames.h"
#include "base/ParamManager.h"
#include "factory/FactoryDataManager.h"
#include "instrument/IlluminatorManager.h"
#include "instrument/MotorManager.h"

#include <QMutexLocker>

#include <cmath>

namespace
{
using Guard = QMutexLocker;

// Head geometry, millimetres.
constexpr double VIEWING_WINDOW_WIDTH_MM = 20.9804;
constexpr double VIEWING_WINDOW_HEIGHT_MM = 21.844;
constexpr double MAX_APERTURE_RADIUS_MM = 6.0;
// Serves below as half the side of the bounding box, since 3.556 / 2 = 1.778. Subtracting it from
// a position puts the box centre on that position, so the two constants have to change together.
constexpr double SLIDER_POSITION_SENSOR_DIAMETER_NOM_MM = 1.778;
constexpr double SLIDER_POSITON_SENSOR_BOUNDING_BOX_DIMENSIONS_MM = 3.556;
constexpr double HOLE_HALF_SIZE_MM = 0.889;
constexpr double DISTANCE_FROM_CENTER_TO_ROI_MEAS_HORIZONTAL_MM = 11.557;
constexpr double DISTANCE_FROM_CENTER_TO_ROI_MEAS_VERTICAL_MM = 7.62;
// The offsets are signed: a negative horizontal value lies left of the window centre, and a
// positive vertical value lies at a larger row number.
constexpr double DISTANCE_FROM_CENTER_TO_ROI_CAL_HORIZONTAL_MM = -10.033;
constexpr double DISTANCE_FROM_CENTER_TO_ROI_CAL_VERTICAL_MM = 8.2042;
// Compared with the difference of two samples four rows apart, not with a pixel level, because
// that is how FindDerivativeOfImageLine forms its slope.
constexpr double WINDOW_HEIGHT_EDGE_THRESHOLD = 400.0;

const char* const CAMERA_CAL_ROI_FILE = "cameracalroi.bin";
const char* const CAL_WHITE_OPEN_RAW_FRAME_FILE = "calwhiteopenrawframe.bin";

void Log(const QString& text)
{
    DebugLog(text, nullptr, false, DEBUG_INT);
}

// Half away from zero.
int32_t Round(double value)
{
    return static_cast<int32_t>(std::lround(value));
}

// Ends the calibration by throwing the status value itself rather than a std::exception, so a
// handler has to catch the status type. Being noreturn, it lets the callers go on as if the failed
// condition could not hold.
[[noreturn]] void CalError(const QString& text)
{
    Error(text, STATUS_CAM_CAL_ERROR, nullptr);
    throw STATUS_CAM_CAL_ERROR;
}

QRect FromEdges(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    // Both corners belong to the rectangle in Qt, so its width is right - left + 1: edges 598 and
    // 634 give 37 pixels.
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// A slider position window of the side 3.556 mm about (x, y) mm from the
// window centre, and the hole box about its middle.
void PositionWindow(double cx, double cy, double p, double dx_mm, double dy_mm, QRect* window, QRect* hole)
{
    // The second edge is counted from the rounded first one, which keeps the box side the same to
    // within a pixel wherever the box lies. With cx = 500, p = 10 and dx_mm = 11.557, x1 is
    // Round(597.79) = 598 and x2 is Round(633.56) = 634. The middle is 616, and the hole runs from
    // Round(607.11) = 607 to Round(624.89) = 625.
    const int32_t x1 = Round(cx + dx_mm * p - SLIDER_POSITION_SENSOR_DIAMETER_NOM_MM * p);
    const int32_t x2 = Round(x1 + SLIDER_POSITON_SENSOR_BOUNDING_BOX_DIMENSIONS_MM * p);
    const int32_t y1 = Round(cy + dy_mm * p - SLIDER_POSITION_SENSOR_DIAMETER_NOM_MM * p);
    const int32_t y2 = Round(y1 + SLIDER_POSITON_SENSOR_BOUNDING_BOX_DIMENSIONS_MM * p);
    const int32_t hx = (x1 + x2) / 2;
    const int32_t hy = (y1 + y2) / 2;
    *hole = FromEdges(Round(hx - HOLE_HALF_SIZE_MM * p), Round(hy - HOLE_HALF_SIZE_MM * p),
                      Round(hx + HOLE_HALF_SIZE_MM * p), Round(hy + HOLE_HALF_SIZE_MM * p));
    *window = FromEdges(x1, y1, x2, y2);
}

// Clips the edges to the valid pixel indexes 0 to gw - 1 and 0 to gh - 1. A box wholly outside
// comes back inverted, not moved inside: columns 700 to 736 in an image 640 wide become left 700
// and right 639, which QRect treats as invalid.
QRect LimitToImage(const QRect& r, int32_t gw, int32_t gh)
{
    return FromEdges(std::max(r.left(), 0), std::max(r.top(), 0), std::min(r.right(), gw - 1),
                     std::min(r.bottom(), gh - 1));
}

struct FovssArea
{
    bool found = false;
    int32_t inner = 0, top = 0, bottom = 0;
};

// The lighter FOVSS area on a profile of three columns at `column`.
FovssArea FindFovss(const GrayscaleImage& image, double column, double innerEdge, double p)
{
    const DoubleVector profile =
        CameraManager::AverageImageLines(image, static_cast<int32_t>(column), 3, false);
    double first = 0.0, second = 0.0;
    FovssArea area;
    // A negative result means that at least one of the two edges was too weak. The area then goes
    // back with found false and zero limits, which the caller must not use as a position.
    if (CameraManager::GetFineCenterPointOfArray(profile, profile.size() / 2, true, &first, &second,
                                                 CameraManager::PROFILE_EDGE_THRESHOLD) < 0)
        return area;
    area.found = true;
    area.inner = Round(innerEdge);
    // p is the number of pixels in a millimetre, so the area is drawn in by one millimetre at both
    // ends and stays clear of the blurred edges. Edges at 100.4 and 1300.2 with p = 50 give 150
    // and 1250.
    area.top = Round(first + p);
    area.bottom = Round(second - p);
    return area;
}
} // namespace

// The searches' view of the manager: current values and the scratch frame.
class CameraManagerGainSensor : public CameraGainSearch::Sensor
{
public:
    explicit CameraManagerGainSensor(CameraManager* camera) : m_Camera(camera) {}

    void SetGain(ePixel colour, uint16_t gain) override
    {
        switch (colour)
        {
        case eRed:
            return m_Camera->SetRedGain(gain);
        case eGreen1:
            return m_Camera->SetGreen1Gain(gain);
        case eGreen2:
            return m_Camera->SetGreen2Gain(gain);
        // Blue has no case of its own; a colour other than the three named above also ends up
        // here.
        default:
            return m_Camera->SetBlueGain(gain);
        }
    }
    void SetOffset(ePixel colour, uint16_t offset) override
    {
        switch (colour)
        {
        case eRed:
            return m_Camera->SetRedOffset(offset);
        case eGreen1:
            return m_Camera->SetGreen1Offset(offset);
        case eGreen2:
            return m_Camera->SetGreen2Offset(offset);
        default:
            return m_Camera->SetBlueOffset(offset);
        }
    }
    PixelAverages TakeCentre(double exposure) override { return m_Camera->TakeCentreAverages(exposure); }

private:
    // Not owned. The sensors are locals of the manager's own methods, so the manager outlives
    // them.
    CameraManager* m_Camera;
};

// Takes one exposure and reduces it to averages while cameraLock is held. m_Frame is shared with
// the other calibrations, so releasing the lock between the two steps would let another thread
// replace the frame before it is averaged.
PixelAverages CameraManager::TakeCentreAverages(double exposure)
{
    Guard guard(&cameraLock);
    GetRawFullFrame(exposure, &m_Frame, eFilterWheelOPEN);
    return FindAveragePixelsCenter(m_Frame);
}

// --- Gains and offsets ------------------------------------------------------

void CameraManager::CalibrateGainsAndOffsets()
{
    Log(QStringLiteral("***Calibrate Gains and offsets for measurement settings"));
    CalibrateGainsAndOffsets(true);
    Log(QStringLiteral("***Calibrate Gains and offsets for preview settings"));
    // Preview comes second, so its gains and offsets are the ones left set on the camera when the
    // calibration ends. The measurement pass stores its results but does not put the stored gains
    // back on the camera.
    CalibrateGainsAndOffsets(false);
}

// Runs offsets, gains, then offsets again, starting from the same gain for the four colours so
// that the result does not depend on the previous settings. Results are held in locals until the
// last search returns; an exception before that leaves the stored values as they were, although
// the camera's current gains and offsets may already have changed.
void CameraManager::CalibrateGainsAndOffsets(bool bMeasGainsAndOffsets)
{
    const bool meas = bMeasGainsAndOffsets;
    Log(QStringLiteral("Calibrate Gains and offsets start"));
    CameraManagerGainSensor sensor(this);
    for (ePixel colour : {eGreen1, eGreen2, eRed, eBlue})
        sensor.SetGain(colour, CameraGainSearch::STARTING_GAIN);
    Log(QStringLiteral("First we calibrate offsets with starting gains of %1")
            .arg(CameraGainSearch::STARTING_GAIN));
    // The return value is dropped on purpose: this pass matters through the offsets it leaves set
    // on the camera, which the gain search then works with.
    CalibrateOffsets(meas);
    Log(QStringLiteral("Now we calibrate gains"));
    double exposure = 0.0;
    // The exposure is stored for preview alone; the measurement branch leaves it unused.
    const BayerValues gains = CalibrateGains(meas, &exposure);
    Log(QStringLiteral("Now we calibrate offsets again with the gains already set"));
    const BayerValues offsets = CalibrateOffsets(meas);

    // The whole set succeeded: only now is it stored.
    if (meas)
    {
        SetBlueOffsetMeasure(offsets[eBlue]);
        SetRedOffsetMeasure(offsets[eRed]);
        SetGreen1OffsetMeasure(offsets[eGreen1]);
        SetGreen2OffsetMeasure(offsets[eGreen2]);
        // The measurement keeps only the blue gain.
        SetGreen1GainMeasure(CameraGainSearch::STARTING_GAIN);
        SetGreen2GainMeasure(CameraGainSearch::STARTING_GAIN);
        SetRedGainMeasure(CameraGainSearch::STARTING_GAIN);
        SetBlueGainMeasure(gains[eBlue]);
        return;
    }
    SetPreviewExposure(exposure);
    SetGreen1GainPreview(gains[eGreen1]);
    SetGreen2GainPreview(gains[eGreen2]);
    SetRedGainPreview(gains[eRed]);
    SetBlueGainPreview(gains[eBlue]);
    SetBlueOffsetPreview(offsets[eBlue]);
    SetRedOffsetPreview(offsets[eRed]);
    SetGreen1OffsetPreview(offsets[eGreen1]);
    SetGreen2OffsetPreview(offsets[eGreen2]);
    // Puts the found gains back on the camera whatever the searches left there. The offsets need
    // no such step because CalibrateOffsets has already applied them.
    for (ePixel colour : {eGreen1, eGreen2, eRed, eBlue})
        sensor.SetGain(colour, gains[colour]);
}

// The procedure is the same for measurement and preview; what differs is the gains that are set on
// the camera when it is called. The filter and the illuminators are set before the search takes
// its frames, and the found offsets stay applied on return.
BayerValues CameraManager::CalibrateOffsets(bool /*bMeasOffsets*/)
{
    Log(QStringLiteral("Calibrating offsets Begin, desired val %1")
            .arg(CameraGainSearch::DESIRED_OFFSET_LEVEL));
    MotorManager::Instance()->MoveMotorToFilterSync(eFilterWheelBLANK);
    IlluminatorManager::Instance()->SetIlluminatorsForMeasurement(false, eFilterWheelOPEN);
    CameraManagerGainSensor sensor(this);
    const BayerValues offsets = CameraGainSearch::SearchOffsets(sensor);
    for (ePixel colour : {eBlue, eRed, eGreen1, eGreen2})
        sensor.SetOffset(colour, offsets[colour]);
    return offsets;
}

// Works in two stages under the lamps of the chosen mode: first the longest usable exposure is
// looked for, then the gains are searched from that exposure. The lamps are switched on before the
// first frame and off after the last, so a new step that takes frames belongs between those two
// points.
BayerValues CameraManager::CalibrateGains(bool bMeasGains, double* exposure)
{
    ParamManager* params = ParamManager::Instance();
    const int32_t desired = params->GetInt(QStringLiteral("CAMERAGAINCALIBRATIONDESIREDGAIN"));
    const int32_t range = params->GetInt(QStringLiteral("CAMERAGAINCALIBRATIONDESIREDGAINTOL"));
    Log(QStringLiteral("Calibrating gains"));
    MotorManager::Instance()->MoveMotorToFilterSync(eFilterWheelHOME);
    IlluminatorManager* lamps = IlluminatorManager::Instance();
    if (bMeasGains)
    {
        const double white = params->GetInt(QStringLiteral("CAMERAGAINCALIBRATIONMEASINTENSITYWHITE"));
        const double blue = params->GetInt(QStringLiteral("CAMERAGAINCALIBRATIONMEASINTENSITYBLUE"));
        for (eIlluminator lamp : {eIlluminator1, eIlluminator2, eIlluminator3})
            lamps->SetIntensity(lamp, eIllum_Channel_White, white);
        // White and blue intensities are set on the three illuminators before they are enabled, so
        // the first frame already sees the final levels.
        for (eIlluminator lamp : {eIlluminator1, eIlluminator2, eIlluminator3})
            lamps->SetIntensity(lamp, eIllum_Channel_Blue, blue);
        lamps->SetAllEnabled(true);
    }
    else
        lamps->SetIlluminatorsForPreview(true);

    Log(QStringLiteral("Determine max exposure for desiredVal %1 with desiredRange %2")
            .arg(desired)
            .arg(range));
    double found = DetermineMaxExposureForDesiredRange(desired, range);
    Log(QStringLiteral("Max exposure found to be %1").arg(found));
    CameraManagerGainSensor sensor(this);
    BayerValues gains{};
    // FindGains receives the maximum exposure as its starting value and returns the one that
    // belongs to the gains. The returned value replaces the first, and it is what the caller gets.
    found = CameraGainSearch::FindGains(sensor, desired, range, found, &gains);
    if (bMeasGains)
        lamps->SetIlluminatorsForMeasurement(false, eFilterWheelOPEN);
    else
        lamps->SetIlluminatorsForPreview(false);
    Log(QStringLiteral("Gains were set with an exposure of %1").arg(found));
    *exposure = found;
    return gains;
}

double CameraManager::DetermineMaxExposureForDesiredRange(int32_t desiredVal, int32_t desiredRange)
{
    CameraManagerGainSensor sensor(this);
    return CameraGainSearch::DetermineMaxExposure(
        sensor, desiredVal, desiredRange,
        ParamManager::Instance()->GetInt(QStringLiteral("CAMERAGAINCALIBRATIONEXPOSURECAP")));
}

// The four outputs are written whether or not the range was reached, so the caller has to look at
// the return value before using them.
bool CameraManager::IncreaseGainsToDesiredRange(int32_t desiredVal, int32_t desiredRange, double exposure,
                                                uint16_t* gainRed, uint16_t* gainGreen1, uint16_t* gainGreen2,
                                                uint16_t* gainBlue)
{
    CameraManagerGainSensor sensor(this);
    BayerValues gains{};
    const bool inRange = CameraGainSearch::IncreaseGains(sensor, desiredVal, desiredRange, exposure, &gains);
    *gainRed = gains[eRed];
    *gainGreen1 = gains[eGreen1];
    *gainGreen2 = gains[eGreen2];
    *gainBlue = gains[eBlue];
    return inRange;
}

// --- Regions ---------------------------------------------------------------

void CameraManager::AcquireCalibrationFrame()
{
    SliderManager::Instance()->AcquireRawFrameForSliderDetection(&m_Frame);
}

void CameraManager::CalibrateROI()
{
    // The overloads called from here lock cameraLock again on the same thread, so the mutex has to
    // be recursive; a plain one would deadlock.
    Guard guard(&cameraLock);
    AcquireCalibrationFrame();
    CalibrateROI(m_Frame);
}

void CameraManager::CalibrateROI(const CameraRawFrame& cameraRawFrame)
{
    Guard guard(&cameraLock);
    GrayscaleImage gray;
    ConvertFullRawFrameToGenericGrayscale(cameraRawFrame, gray);
    const int32_t gw = gray.m_Width;
    const int32_t gh = gray.m_Height;
    // The dark patch below spans 50 by 50 pixels about the centre. At the smallest accepted size,
    // 50, it covers indexes 0 to 49; a smaller image would be read outside its buffer.
    if (gw < 50 || gh < 50)
        throw STATUS_CAM_SIZING_ERROR;
    // Dark level: the black trap in the middle of the window.
    uint16_t* pixels = gray.GetImageData();
    double dark = 0.0;
    for (int32_t y = gh / 2 - 25; y <= gh / 2 + 24; ++y)
        for (int32_t x = gw / 2 - 25; x <= gw / 2 + 24; ++x)
            dark += pixels[y * gw + x];
    dark /= 2500.0;
    // Subtracts in floating point and stops at zero, since a negative value does not fit a
    // uint16_t. With a dark level of 120.4, a pixel of 130 becomes 9 and one of 100 becomes 0.
    for (int64_t i = 0; i < int64_t(gw) * gh; ++i)
        pixels[i] = static_cast<uint16_t>(std::max(0.0, pixels[i] - dark));

    // The regions come first: if they cannot be found this throws, and neither the factory file
    // nor the slider's reference image is replaced. Both of those receive the raw frame, not the
    // dark-corrected grayscale image.
    CalibrateROI(gray);
    SaveManagedSingleFrame(cameraRawFrame,
                           FileNames::PathInVolume(fvFACTORY, QLatin1String(CAMERA_CAL_ROI_FILE)));
    SliderManager::Instance()->SetMeasPositionImage(cameraRawFrame);
}

// Derives the scale from the measured window width and places everything else with it. The nominal
// head dimensions turn into pixels through p, so an error in the two horizontal edges shifts every
// region. Nothing is stored until the last check has passed.
void CameraManager::CalibrateROI(const GrayscaleImage& grayscaleImage)
{
    Guard guard(&cameraLock);
    const GrayscaleImage& image = grayscaleImage;
    const int32_t gw = image.m_Width;
    const int32_t gh = image.m_Height;

    double first = 0.0, second = 0.0;
    if (!GetViewingWindowEdges(image, true, &first, &second))
        CalError(QStringLiteral("Couldn't determine measuring window width"));
    const double L = first;
    const double W = second - first;
    const double R = L + W;
    // Pixels per millimetre: a window 2098.04 pixels wide gives p = 100, and the aperture radius
    // rA is then 600 pixels.
    const double p = W / VIEWING_WINDOW_WIDTH_MM;
    const int32_t rA = static_cast<int32_t>(MAX_APERTURE_RADIUS_MM * p);

    // The profile is taken one millimetre outside the window edge, while the inner limit of the
    // area is set half a millimetre outside it. A failure is logged as information because the
    // window height can stand in for it below.
    FovssArea left = FindFovss(image, L - p, L - 0.5 * p, p);
    if (!left.found)
        DebugLog(QStringLiteral("Couldn't determine measuring window left FOVSS height"), nullptr, false,
                 INFO_INT);
    FovssArea right = FindFovss(image, R + p, R + 0.5 * p, p);
    if (!right.found)
        DebugLog(QStringLiteral("Couldn't determine measuring window Right FOVSS height"), nullptr, false,
                 INFO_INT);

    const double H = VIEWING_WINDOW_HEIGHT_MM * p;
    double cy = 0.0;
    uint8_t method = 0;
    if (left.found && right.found)
    {
        method = 1;
        // The midpoints of the two sides are whole pixels, and only their mean keeps a half: 100
        // to 1301 gives 700, 104 to 1302 gives 703, so cy is 701.5.
        cy = (((left.top + left.bottom) / 2) + ((right.top + right.bottom) / 2)) / 2.0;
    }
    else
    {
        // Fallback when either side is missing: columns one millimetre inside both window edges
        // are averaged, and the dark window's top and bottom are looked for in them. One side
        // found alone is discarded too, as both areas are then set to 6 mm above and below the
        // centre.
        DoubleVector profile = AverageImageLines(image, static_cast<int32_t>(L + p), 3, false);
        const DoubleVector inner = AverageImageLines(image, static_cast<int32_t>(R - p), 3, false);
        for (int32_t i = 0; i < profile.size() && i < inner.size(); ++i)
            profile[i] = (profile[i] + inner[i]) / 2.0;
        if (GetFineCenterPointOfArray(profile, profile.size() / 2, false, &first, &second,
                                      WINDOW_HEIGHT_EDGE_THRESHOLD) < 0)
            CalError(QStringLiteral("Couldn't determine measuring window height"));
        cy = (first + second) / 2.0;
        right.inner = Round(R + 0.5 * p + 1);
        left.inner = Round(L - (0.5 * p + 1));
        left.top = right.top = Round(cy - 6 * p);
        left.bottom = right.bottom = Round(cy + 6 * p);
    }
    // The height is not measured, even in the fallback: it is the nominal height at the measured
    // scale, laid symmetrically about cy.
    const double top = cy - H / 2;

    const double cx = L + W / 2;
    cy = top + H / 2;
    // The whole aperture circle has to lie inside the image, not just its centre. With gw = 1280
    // and rA = 600, cx has to be at least 600 and below 680.
    if (rA + cx >= gw || cx - rA < 0 || rA + cy >= gh || cy - rA < 0)
        CalError(
            QStringLiteral("Center is not in a good spot (%1, %2) for radius %3").arg(cx).arg(cy).arg(rA));

    const QRect window(Round(L), Round(top), Round(W), Round(H));
    // The row comes from the window just computed. GetFovssEdges would use the stored window,
    // which still belongs to the previous calibration at this point.
    if (!GetFovssEdgesOnRow(image, (window.top() + window.bottom()) / 2, left.inner, right.inner, &first,
                            &second))
        CalError(QStringLiteral("Couldn't determine fovss edges"));
    const QRect fovssRight = FromEdges(right.inner, right.top, Round(second), right.bottom);
    const QRect fovssLeft = FromEdges(Round(first), left.top, left.inner, left.bottom);

    QRect measWindow, measHole, calWindow, calHole;
    PositionWindow(cx, cy, p, DISTANCE_FROM_CENTER_TO_ROI_MEAS_HORIZONTAL_MM,
                   DISTANCE_FROM_CENTER_TO_ROI_MEAS_VERTICAL_MM, &measWindow, &measHole);
    PositionWindow(cx, cy, p, DISTANCE_FROM_CENTER_TO_ROI_CAL_HORIZONTAL_MM,
                   DISTANCE_FROM_CENTER_TO_ROI_CAL_VERTICAL_MM, &calWindow, &calHole);

    // Every check passed: the scale, the method and the regions are stored together.
    SetPixelsPer_mm(p);
    SetSliderDetectionMethodMeas(method);
    SetViewingWindow(window);
    SetBorders(eCameraROI_GrayscaleFOVSS_Right, fovssRight);
    SetBorders(eCameraROI_GrayscaleFOVSS_Left, fovssLeft);
    // The search windows are clipped to the image, while the hole boxes keep their computed size
    // and position.
    SetBorders(eCameraROI_GrayscaleMeasPosWindow, LimitToImage(measWindow, gw, gh));
    SetBorders(eCameraROI_GrayscaleMeasPosHoleSize, measHole);
    SetBorders(eCameraROI_GrayscaleCalPosWindow, LimitToImage(calWindow, gw, gh));
    SetBorders(eCameraROI_GrayscaleCalPosHoleSize, calHole);
    // Comes after the scale and regions are stored, so that anything it reads from this manager
    // belongs to the new calibration.
    FactoryDataManager::Instance()->RecalculateAllCrudValues();
}

// --- Slider references -------------------------------------------------------

void CameraManager::CalibrateSliderCal()
{
    Guard guard(&cameraLock);
    AcquireCalibrationFrame();
    CalibrateSliderCal(m_Frame);
}

// Keeps the raw frame as the reference for the calibration position, on file and in SliderManager.
// No region is computed here.
void CameraManager::CalibrateSliderCal(const CameraRawFrame& cameraRawFrame)
{
    Guard guard(&cameraLock);
    SaveManagedSingleFrame(cameraRawFrame,
                           FileNames::PathInVolume(fvFACTORY, QLatin1String(CAL_WHITE_OPEN_RAW_FRAME_FILE)));
    SliderManager::Instance()->SetCalPositionImage(cameraRawFrame);
}

// The measuring-position image is not set here but in CalibrateROI, which hands its raw frame to
// SliderManager.
void CameraManager::CalibrateSliderMeas()
{
    Guard guard(&cameraLock);
    AcquireCalibrationFrame();
    CalibrateSliderMeas(m_Frame);
}

void CameraManager::CalibrateSliderMeas(const CameraRawFrame& cameraRawFrame)
{
    // The grayscale image is made as for the other calibrations; nothing is kept of it.
    GrayscaleImage gray;
    ConvertFullRawFrameToGenericGrayscale(cameraRawFrame, gray);
}
