/*
 * Decides from a camera frame whether the slider is at the calibration plaque, at the measuring
 * window or elsewhere. Live forms take a frame through AcquireLatestFrame(), which refuses during
 * an operation, and hand it to the form that takes a frame. DetermineSliderPosition() follows the
 * detection methods of CameraManager with limits from ParamManager, while IsSliderInPosition() and
 * DetermineSlider() compare images outside the ignored areas with thresholds from the settings
 * file. Both ways can use the two reference images that Load() reads. m_Lock guards these, the
 * thresholds, the ignored areas and the latest frame.
 */
#include "SliderManager.h"

#include "CameraManager.h"
#include "PreviewManager.h"

#include "base/FileManager.h"
#include "base/FileNames.h"
#include "base/IniFile.h"
#include "base/OperatorTask.h"
#include "base/ParamManager.h"
#include "base/Singleton.h"
#include "instrument/AccelerometerManager.h"
#include "instrument/IlluminatorManager.h"
#include "instrument/MotorManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>

#include <unistd.h>

#include <cmath>

namespace
{
LazySingleton<SliderManager> s_Instance;

const char* const CAL_THRESHOLD_KEY = "CAL_POSITION_THRESHOLD";
const char* const MEAS_THRESHOLD_KEY = "MEAS_POSITION_THRESHOLD";
// The two thresholds serve IsSliderInPosition() only; PassesPSNR() reads its own limits from
// ParamManager.
constexpr double DEFAULT_CAL_THRESHOLD = 45.0;
constexpr double DEFAULT_MEAS_THRESHOLD = 35.0;

const char* const CAL_REFERENCE_FILE = "calwhiteopenrawframe.bin";
// The measuring reference has a different file name in each volume, while the calibration
// reference has the same name in both.
const char* const DEV_MEAS_REFERENCE_FILE = "calssopenrawframe.bin";
const char* const FACTORY_MEAS_REFERENCE_FILE = "cameracalroi.bin";

// Circle centres closer than this are one circle: at most one hole is seen.
constexpr int32_t CIRCLE_MIN_DISTANCE = 1000;
constexpr double EDGE_THRESHOLD = CameraManager::PROFILE_EDGE_THRESHOLD;

constexpr mode_t FILE_MODE = 0644;

int32_t Param(const char* name)
{
    return ParamManager::Instance()->GetInt(QLatin1String(name));
}

// Toward zero; a negative value gives 0.
uint32_t Unsigned(double value)
{
    return value > 0.0 ? static_cast<uint32_t>(value) : 0u;
}

int32_t Round(double value)
{
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
    return static_cast<int32_t>(std::lround(value));
}

// The stretch from `from` up to `to` (exclusive), empty when it is reversed.
DoubleVector Segment(const DoubleVector& values, uint32_t from, uint32_t to)
{
    // From 100 to 105 gives the five values 100 to 104. The test comes before the subtraction,
    // which would wrap around in unsigned arithmetic for a reversed stretch.
    return to > from ? values.mid(static_cast<int>(from), static_cast<int>(to - from)) : DoubleVector();
}

// Both images must be of one size and type before any pixel is compared:
// OpenCV's own refusal is not a status.
void RequireSameForm(const cv::Mat& reference, const cv::Mat& image)
{
    if (reference.size() != image.size() || reference.type() != image.type())
        throw STATUS_CPP_EXCEPTION;
}

double BandPSNR(const cv::Mat& reference, const cv::Mat& image, const QRect& ignored, const QRect& band)
{
    // This test has to come first: the callers build the band from the size of the reference, so
    // for an empty one the band means nothing.
    if (reference.empty() || reference.total() == 0)
        throw STATUS_BAD_CAMERA_FRAME;
    RequireSameForm(reference, image);
    // The ignored area is handled before the crop because both rectangles are given in coordinates
    // of the whole image; after the crop they would no longer fit together.
    return GetPSNR(CropMat(IgnoreRegionOfMat(reference, ignored), band),
                   CropMat(IgnoreRegionOfMat(image, ignored), band));
}

CameraRawFrame FrameFromFile(const QString& path)
{
    CameraRawFrame frame;
    InjectManagedFrameFromFile(FileManager::Instance()->GetFile(path), 0, frame);
    return frame;
}
} // namespace

const char* const SliderManager::SLIDER_SETTINGS_FILE = "slider.ini";

SliderManager* SliderManager::Instance()
{
    return s_Instance.Get([] { return new SliderManager(); });
}

SliderManager* SliderManager::Existing()
{
    return s_Instance.Existing();
}

SliderManager::SliderManager() : XObjectWithSettings(nullptr)
{
    // Connected before the first direct call below, so a change of the areas during construction
    // is not missed. The direct call is needed because the signal may not come for areas that are
    // already set.
    connect(CameraManager::Instance(), &CameraManager::CameraROIsUpdated, this,
            &SliderManager::OnROIsUpdated);
    Load();
    OnROIsUpdated();
    Debug(QStringLiteral("Slider Manager Init Complete"), DEBUG_INT);
}

QString SliderManager::SettingsPath()
{
    return FileManager::SettingsFilePath(fvFACTORY, SLIDER_SETTINGS_FILE);
}

// --- Settings and references ------------------------------------------------

void SliderManager::SetAllToDefaults()
{
    // Takes the lock itself, so Load() calls it before its own locked block. The references become
    // empty, which the decisions treat as having nothing to compare with.
    QMutexLocker guard(&m_Lock);
    m_CalPositionThreshold = DEFAULT_CAL_THRESHOLD;
    m_MeasPositionThreshold = DEFAULT_MEAS_THRESHOLD;
    m_LastCalibratedWhiteImage = cv::Mat();
    m_LastCalibratedMeasImage = cv::Mat();
}

void SliderManager::Load()
{
    // Defaults first, so that after a reload a reference whose file is gone is empty and not left
    // over from the load before.
    SetAllToDefaults();
    {
        QMutexLocker guard(&m_Lock);
        IniFile ini(SettingsPath());
        IniSettings& file = ini.Settings();
        GetSetting_double(file, QLatin1String(CAL_THRESHOLD_KEY), &m_CalPositionThreshold);
        GetSetting_double(file, QLatin1String(MEAS_THRESHOLD_KEY), &m_MeasPositionThreshold);
    }
    // Outside the locked block above, because KeepLatest() and the image setters take m_Lock
    // themselves.
    LoadReference(FileNames::PathInVolume(fvDEV, QLatin1String(CAL_REFERENCE_FILE)),
                  FileNames::PathInVolume(fvFACTORY, QLatin1String(CAL_REFERENCE_FILE)), true);
    LoadReference(FileNames::PathInVolume(fvDEV, QLatin1String(DEV_MEAS_REFERENCE_FILE)),
                  FileNames::PathInVolume(fvFACTORY, QLatin1String(FACTORY_MEAS_REFERENCE_FILE)), false);
}

// The dev file wins, and the factory file is read only when there is no dev file. A dev file that
// exists but cannot be read ends in the catch, with no try of the factory file.
void SliderManager::LoadReference(const QString& devPath, const QString& factoryPath, bool isCal)
{
    const QString what =
        isCal ? QStringLiteral("Cal White Open Raw Frame") : QStringLiteral("Cal SS Open Raw Frame");
    const QString master =
        isCal ? QStringLiteral("Cal White Open Raw Frame") : QStringLiteral("Cal Side Sensor Open Raw Frame");
    const QString loss =
        isCal ? QStringLiteral("Can't detect calplaque") : QStringLiteral("Can't detect meas window");
    // Follows the file being read, so that the catch names the right one.
    QString path = devPath;
    try
    {
        if (QFile::exists(devPath))
        {
            const CameraRawFrame frame = FrameFromFile(devPath);
            // A loaded reference also becomes the latest frame, so after Load()
            // GetLatestSliderRawFrame() gives the last reference read until a new frame is taken.
            KeepLatest(frame);
            isCal ? SetCalPositionImage(frame) : SetMeasPositionImage(frame);
            return;
        }
        Debug(QStringLiteral("Load %1: Couldn't find file %2, loading in master").arg(what, devPath),
              DEBUG_INT);
        path = factoryPath;
        if (!QFile::exists(factoryPath))
        {
            // Not an error-log entry: an instrument whose camera calibrations
            // have not run yet has no references, and its decisions answer
            // STATUS_BAD_CAMERA_FRAME anyway.
            Debug(QStringLiteral("Load %1: Couldn't find file %2.  %3").arg(master, factoryPath, loss),
                  INFO_INT);
            return;
        }
        const CameraRawFrame frame = FrameFromFile(factoryPath);
        KeepLatest(frame);
        // Multiplied in 64 bits: in 32 bits, 65536 x 65536 would wrap to 0 and a large frame would
        // pass for an empty one.
        if (static_cast<uint64_t>(frame.m_Width) * frame.m_Height == 0)
        {
            Error(QStringLiteral("Load %1 %2: bad camera frame").arg(master, factoryPath),
                  STATUS_BAD_CAMERA_FRAME, this);
            return;
        }
        isCal ? SetCalPositionImage(frame) : SetMeasPositionImage(frame);
    }
    catch (STATUS_T status)
    {
        // The status goes no further, so one unreadable reference does not keep Load() from
        // reading the other. Exceptions of other types still pass to the caller.
        Error(QStringLiteral("Couldn't inject frame %1").arg(path), status, this);
    }
}

// Holds m_Lock while the file is written, so a caller must have released it. On failure the error
// is both logged and thrown, and the values in memory stay as they were set.
void SliderManager::Save()
{
    QMutexLocker guard(&m_Lock);
    QDir().mkpath(FileNames::VolumeDir(fvFACTORY));
    IniFile ini(SettingsPath(), FILE_MODE);
    IniSettings& file = ini.Settings();
    SetSetting_double(file, QLatin1String(CAL_THRESHOLD_KEY), m_CalPositionThreshold);
    SetSetting_double(file, QLatin1String(MEAS_THRESHOLD_KEY), m_MeasPositionThreshold);
    // Whole or not at all, and on the disk once saved.
    if (!ini.Save())
    {
        Error(QStringLiteral("Slider settings could not be saved: %1").arg(ini.ErrorString()),
              STATUS_FILE_WRITE_FAIL, this);
        throw STATUS_FILE_WRITE_FAIL;
    }
}

void SliderManager::SetCalPositionThreshold(double value)
{
    {
        // The inner block frees the lock before Save(), which takes it again.
        QMutexLocker guard(&m_Lock);
        m_CalPositionThreshold = value;
    }
    Save();
}

void SliderManager::SetMeasPositionThreshold(double value)
{
    {
        QMutexLocker guard(&m_Lock);
        m_MeasPositionThreshold = value;
    }
    Save();
}

double SliderManager::GetCalPositionThreshold() const
{
    QMutexLocker guard(&m_Lock);
    return m_CalPositionThreshold;
}

double SliderManager::GetMeasPositionThreshold() const
{
    QMutexLocker guard(&m_Lock);
    return m_MeasPositionThreshold;
}

void SliderManager::SetCalPositionImage(const CameraRawFrame& frame)
{
    SetCalPositionImage(ConvertRawFrameToMat(frame));
}

void SliderManager::SetMeasPositionImage(const CameraRawFrame& frame)
{
    SetMeasPositionImage(ConvertRawFrameToMat(frame));
}

void SliderManager::SetCalPositionImage(const cv::Mat& image)
{
    QMutexLocker guard(&m_Lock);
    // Assigning a Mat shares its pixels instead of copying them, so the caller must not write into
    // the image afterwards.
    m_LastCalibratedWhiteImage = image;
}

void SliderManager::SetMeasPositionImage(const cv::Mat& image)
{
    QMutexLocker guard(&m_Lock);
    m_LastCalibratedMeasImage = image;
}

void SliderManager::OnROIsUpdated()
{
    CameraManager* camera = CameraManager::Instance();
    // The camera is asked before m_Lock is taken, so no call into CameraManager is made while
    // holding it.
    const QRect left = camera->GetBorders(eCameraROI_GrayscaleFOVSS_Left);
    const QRect right = camera->GetBorders(eCameraROI_GrayscaleFOVSS_Right);
    // The stretch between the two side-sensor areas, inner edge to inner edge: with left.right()
    // 200 and right.left() 900 it covers columns 200 to 900. It is ignored for the measuring
    // position only.
    const QRect between(QPoint(left.right(), 0), QPoint(right.left(), camera->GetGrayHeight()));
    QMutexLocker guard(&m_Lock);
    m_CalPositionIgnoreROIs = {camera->GetBorders(eCameraROI_GrayscaleCalPosWindow)};
    m_MeasPositionIgnoreROIs = {camera->GetBorders(eCameraROI_GrayscaleMeasPosWindow), between};
}

// --- Frames -------------------------------------------------------------------

void SliderManager::AcquireRawFrameForSliderDetection(CameraRawFrame* frame)
{
    // The caller holds the camera's lock, as AcquireLatestFrame() does; nothing here takes it.
    CameraManager* camera = CameraManager::Instance();
    // The stream has set the wheel and the lamps already.
    if (PreviewManager::Instance()->IsStreaming())
    {
        camera->GetRawFullFrame(camera->GetPreviewExposure(), frame, eFilterWheelOPEN);
        return;
    }
    IlluminatorManager* lamps = IlluminatorManager::Instance();
    // Wheel and lamps are set outside the try. If the wheel move throws, the lamps have not been
    // switched on by this call, so there is nothing to undo.
    MotorManager::Instance()->MoveMotorToFilterSync(eFilterWheelOPEN);
    lamps->SetIlluminatorsForPreview(true);
    try
    {
        camera->PrepareCameraForPreview();
        camera->GetRawFullFrame(camera->GetPreviewExposure(), frame, eFilterWheelOPEN);
    }
    catch (STATUS_T)
    {
        // Off before the status goes on, so a failed grab does not leave the preview lamps
        // burning. The bare throw passes on the same status.
        lamps->SetIlluminatorsForPreview(false);
        throw;
    }
    lamps->SetIlluminatorsForPreview(false);
}

CameraRawFrame SliderManager::AcquireLatestFrame()
{
    // An operation owns the camera and the wheel; only the live forms ask.
    if (OperatorTask::Instance()->GetOperationInProgress())
        throw STATUS_OP_IN_PROGRESS;
    CameraRawFrame frame;
    {
        // The camera's lock keeps the preview and the calibrations from
        // taking frames in between.
        QMutexLocker camera(&cameraLock);
        AcquireRawFrameForSliderDetection(&frame);
    }
    // The camera's lock is already released here, so it is never held together with m_Lock on this
    // path.
    KeepLatest(frame);
    return frame;
}

void SliderManager::KeepLatest(const CameraRawFrame& frame)
{
    QMutexLocker guard(&m_Lock);
    m_CameraRawFrame = frame;
}

// The frame pointer is written through without a test and must not be null.
void SliderManager::GetLatestSliderRawFrame(CameraRawFrame* frame) const
{
    QMutexLocker guard(&m_Lock);
    *frame = m_CameraRawFrame;
}

cv::Mat SliderManager::ConvertRawFrameToMat(const CameraRawFrame& frame)
{
    // Half the raw size in each direction, rounded down: 1000 x 800 raw gives 500 x 400. The
    // references go through the same conversion, which is why live images match them in size and
    // the grayscale areas can be applied to both.
    return ScaleMat(ConvertToMat(frame), frame.m_Width / 2, frame.m_Height / 2);
}

cv::Mat SliderManager::ConvertRawFrameToGrayMat(const CameraRawFrame& frame)
{
    // A local image: decisions may run on several threads at once.
    GrayscaleImage gray;
    ConvertFullRawFrameToGenericGrayscale(frame, gray);
    return ConvertToMat(gray);
}

// --- Decisions ----------------------------------------------------------------

eSliderPosition SliderManager::DetermineSliderPosition()
{
    // Asked here although AcquireLatestFrame() asks again: the homing below would otherwise move
    // the motor in the middle of an operation.
    if (OperatorTask::Instance()->GetOperationInProgress())
        throw STATUS_OP_IN_PROGRESS;
    if (AccelerometerManager::Instance()->GetAndResetShake())
    {
        Debug(QStringLiteral("Slider Detect, shake happened, going home"), INFO_INT);
        // Homing comes before the frame is taken, so the wheel move for the frame starts from
        // home.
        MotorManager::Instance()->Home();
    }
    QElapsedTimer timer;
    timer.start();
    const eSliderPosition position = DetermineSliderPosition(AcquireLatestFrame());
    Debug(QStringLiteral("Time to detect slider position %1ms").arg(timer.elapsed()), DEBUG_INT);
    return position;
}

eSliderPosition SliderManager::DetermineSliderPosition(const CameraRawFrame& frame)
{
    // The order matters: a frame that passes both tests counts as the measuring position, and the
    // calibration test is then not run. DetermineSlider() answers eSliderPositionOther in that
    // case.
    if (DetermineIfSliderIsInPositionMeas(frame))
        return eSliderPositionMeas;
    if (DetermineIfSliderIsInPositionCal(frame))
        return eSliderPositionCal;
    return eSliderPositionOther;
}

eSliderPosition SliderManager::DetermineSliderPosition(const QString& path)
{
    const CameraRawFrame frame = FrameFromFile(path);
    // A frame from a file replaces the latest one just as a live frame does.
    KeepLatest(frame);
    return DetermineSliderPosition(frame);
}

bool SliderManager::DetermineIfSliderIsInAPosition(eSliderPosition position)
{
    // The frame is taken before the position is looked at, so a position without a test still
    // costs a grab and can throw.
    return DetermineIfSliderIsInAPosition(position, AcquireLatestFrame());
}

bool SliderManager::DetermineIfSliderIsInAPosition(eSliderPosition position, const CameraRawFrame& frame)
{
    if (position == eSliderPositionMeas)
        return DetermineIfSliderIsInPositionMeas(frame);
    if (position == eSliderPositionCal)
        return DetermineIfSliderIsInPositionCal(frame);
    return false;
}

bool SliderManager::DetermineIfSliderIsInPositionCal(const CameraRawFrame& frame)
{
    // An unknown method number answers false here, whereas for the measuring position every number
    // but 1 means the PSNR comparison.
    switch (CameraManager::Instance()->GetSliderDetectionMethodCal())
    {
    case 0:
        return DetermineIfSliderIsInPositionCalPSNR(frame);
    case 1:
        return DetermineIfSliderIsInPositionCalCircle(frame);
    case 2:
        // The circle goes first and a failure ends the test, so a missing reference image throws
        // only once the circle has been accepted.
        return DetermineIfSliderIsInPositionCalCircle(frame) && DetermineIfSliderIsInPositionCalPSNR(frame);
    default:
        return false;
    }
}

bool SliderManager::DetermineIfSliderIsInPositionMeas(const CameraRawFrame& frame)
{
    if (CameraManager::Instance()->GetSliderDetectionMethodMeas() == 1)
        return DetermineIfSliderIsInPositionMeasHSlider(frame);
    return DetermineIfSliderIsInPositionMeasPSNR(frame);
}

bool SliderManager::PassesPSNR(const char* position, const char* parameter, double value)
{
    // A value equal to the threshold passes.
    const double threshold = Param(parameter);
    if (threshold > value)
    {
        Debug(QStringLiteral("%1 - PSNR value too low %2, needs to be above %3")
                  .arg(QLatin1String(position))
                  .arg(value)
                  .arg(threshold),
              DEBUG_INT);
        return false;
    }
    return true;
}

bool SliderManager::DetermineIfSliderIsInPositionCalPSNR(const CameraRawFrame& frame)
{
    return PassesPSNR("CAL", "SLIDERDETECTIONTOLERANCEPSNRCAL", GetCalPSNR(frame));
}

bool SliderManager::DetermineIfSliderIsInPositionMeasPSNR(const CameraRawFrame& frame)
{
    return PassesPSNR("MEAS", "SLIDERDETECTIONTOLERANCEPSNRMEAS", GetMeasPSNR(frame));
}

// --- PSNR ---------------------------------------------------------------------

double SliderManager::GetCalPSNR()
{
    return GetCalPSNR(AcquireLatestFrame());
}

double SliderManager::GetMeasPSNR()
{
    return GetMeasPSNR(AcquireLatestFrame());
}

double SliderManager::GetCalPSNR(const CameraRawFrame& frame)
{
    return GetCalPSNR(ConvertRawFrameToMat(frame));
}

double SliderManager::GetMeasPSNR(const CameraRawFrame& frame)
{
    return GetMeasPSNR(ConvertRawFrameToMat(frame));
}

double SliderManager::GetCalPSNR(const cv::Mat& image)
{
    cv::Mat reference;
    {
        QMutexLocker guard(&m_Lock);
        // Copies only the Mat header under the lock. The reference count keeps the pixels alive
        // for the comparison even if another thread sets a new reference meanwhile.
        reference = m_LastCalibratedWhiteImage;
    }
    // The window itself is left out; the rest of its column band shows the plaque.
    const QRect window = CameraManager::Instance()->GetBorders(eCameraROI_GrayscaleCalPosWindow);
    // QRect includes both corner points, hence rows - 1: a window over columns 400 to 600 and a
    // reference of 500 rows give a band of 201 x 500.
    const QRect band(QPoint(window.left(), 0), QPoint(window.right(), reference.rows - 1));
    return BandPSNR(reference, image, window, band);
}

double SliderManager::GetMeasPSNR(const cv::Mat& image)
{
    cv::Mat reference;
    {
        QMutexLocker guard(&m_Lock);
        reference = m_LastCalibratedMeasImage;
    }
    CameraManager* camera = CameraManager::Instance();
    const QRect window = camera->GetBorders(eCameraROI_GrayscaleMeasPosWindow);
    // From the right side-sensor area to the image's right edge.
    const QRect right = camera->GetBorders(eCameraROI_GrayscaleFOVSS_Right);
    const QRect band(QPoint(right.left(), 0), QPoint(reference.cols, reference.rows - 1));
    return BandPSNR(reference, image, window, band);
}

bool SliderManager::ValidatePSNR(const cv::Mat& a, const cv::Mat& b, double threshold)
{
    return GetPSNR(a, b) >= threshold;
}

// --- Circles ------------------------------------------------------------------

QVector<Circle> SliderManager::DetermineCirclesInAPosition(eSliderPosition position,
                                                           const CameraRawFrame& frame)
{
    CameraManager* camera = CameraManager::Instance();
    // The calibration search covers the whole image, the measuring search only its window. The
    // boolean passed for the radius limits is false for calibration and true for measuring.
    if (position == eSliderPositionCal)
        return DetectCircles(frame, Param("SLIDERDETECTIONDPVALCAL"), Param("SLIDERDETECTIONCANNYVALCAL"),
                             Param("SLIDERDETECTIONACCUMULATORVALCAL"),
                             static_cast<int32_t>(camera->GetSliderMinRadius(false)),
                             static_cast<int32_t>(camera->GetSliderMaxRadius(false)));
    if (position == eSliderPositionMeas)
        return DetectCircles(frame, Param("SLIDERDETECTIONDPVALMEAS"), Param("SLIDERDETECTIONCANNYVALMEAS"),
                             Param("SLIDERDETECTIONACCUMULATORVALMEAS"),
                             static_cast<int32_t>(camera->GetSliderMinRadius(true)),
                             static_cast<int32_t>(camera->GetSliderMaxRadius(true)),
                             camera->GetBorders(eCameraROI_GrayscaleMeasPosWindow));
    return {};
}

QVector<Circle> SliderManager::DetectCircles(const CameraRawFrame& frame, int32_t dp, int32_t cannyThreshold,
                                             int32_t accumulatorThreshold, int32_t minRadius,
                                             int32_t maxRadius)
{
    // The corners are inclusive, hence the - 1: a raw width of 1000 gives columns 0 to 499. The
    // cast comes before the subtraction, so a width of 0 gives -1 instead of wrapping around.
    const QRect whole(QPoint(0, 0), QPoint(static_cast<int>(frame.m_Width / 2) - 1,
                                           static_cast<int>(frame.m_Height / 2) - 1));
    return DetectCircles(frame, dp, cannyThreshold, accumulatorThreshold, minRadius, maxRadius, whole);
}

QVector<Circle> SliderManager::DetectCircles(const CameraRawFrame& frame, int32_t dp, int32_t cannyThreshold,
                                             int32_t accumulatorThreshold, int32_t minRadius,
                                             int32_t maxRadius, const QRect& rect)
{
    // The search runs on the cut image and the corner of rect is not added back, so centres count
    // from that corner. For the whole image, as the calibration test uses it, they are image
    // coordinates.
    return HoughDetectCircles(CropMat(ConvertRawFrameToGrayMat(frame), rect), dp, CIRCLE_MIN_DISTANCE,
                              cannyThreshold, accumulatorThreshold, minRadius, maxRadius);
}

bool SliderManager::DetermineIfSliderIsInPositionCalCircle(const CameraRawFrame& frame)
{
    const QVector<Circle> circles = DetermineCirclesInAPosition(eSliderPositionCal, frame);
    const double tolerance = static_cast<uint32_t>(Param("SLIDERDETECTIONTOLERANCEHOLECAL"));
    if (circles.isEmpty())
    {
        Debug(QStringLiteral("Could not detect any circle"), DEBUG_INT);
        return false;
    }
    // With several circles there is no choosing the best one; the answer is simply no.
    if (circles.size() > 1)
    {
        Debug(QStringLiteral("Detected too many circles (%1)").arg(circles.size()), DEBUG_INT);
        return false;
    }
    const Circle& circle = circles.first();
    const QRect hole = CameraManager::Instance()->GetBorders(eCameraROI_GrayscaleCalPosHoleSize);
    // The middle of the stored hole, in whole pixels: 400 and 601 give 500.
    const int32_t centreX = (hole.left() + hole.right()) / 2;
    const int32_t centreY = (hole.top() + hole.bottom()) / 2;
    // Each axis is tested alone, so the allowed region is a square, and its border does not count:
    // around 500 with tolerance 10, a centre at 509 passes and one at 510 fails. The radius is not
    // tested here, only limited by the search.
    const bool inPlace =
        std::fabs(centreX - circle.centerX) < tolerance && std::fabs(centreY - circle.centerY) < tolerance;
    Debug(QStringLiteral("Found circle to be used with (%1, %2) and radius %3, proper place? %4")
              .arg(circle.centerX)
              .arg(circle.centerY)
              .arg(circle.radius)
              .arg(inPlace ? 1 : 0),
          DEBUG_INT);
    return inPlace;
}

// --- Edges of the side-sensor areas -------------------------------------------

bool SliderManager::DetermineIfSliderIsInPositionMeasHSlider(const CameraRawFrame& frame)
{
    CameraManager* camera = CameraManager::Instance();
    const QRect L = camera->GetBorders(eCameraROI_GrayscaleFOVSS_Left);
    const QRect R = camera->GetBorders(eCameraROI_GrayscaleFOVSS_Right);
    const double tolerance = Param("SLIDERDETECTIONTOLERANCEMEAS");
    const int32_t need = Param("SLIDERDETECTIONEDGECOUNTTHRESHOLD");
    const double p = camera->GetPixelsPer_mm();

    GrayscaleImage gray;
    ConvertFullRawFrameToGenericGrayscale(frame, gray);

    // Each area's height, from a column profile widened by 2 mm on both sides.
    const uint32_t a = Unsigned(L.top() - 2 * p);
    const DoubleVector colL =
        Segment(CameraManager::AverageImageLines(gray, L.right(), 3, false), a, Unsigned(L.bottom() + 2 * p));
    const uint32_t c = Unsigned(R.top() - 2 * p);
    const DoubleVector colR =
        Segment(CameraManager::AverageImageLines(gray, R.left(), 3, false), c, Unsigned(R.bottom() + 2 * p));

    double e1 = 0.0, e2 = 0.0;
    if (CameraManager::GetFineCenterPointOfArray(colL, colL.size() / 2, true, &e1, &e2, EDGE_THRESHOLD) < 0)
    {
        Debug(QStringLiteral("Couldn't determine measuring window left FOVSS height"), DEBUG_INT);
        return false;
    }
    // The stored area is expected 1 mm inside the edges found. With a = 80, p = 10, e1 = 10 and e2
    // = 230, the top is 80 + 10 + 10 = 100 and the bottom 80 + 230 - 10 = 300.
    const int32_t topL = Round(a + e1 + p);
    const int32_t bottomL = Round(a + e2 - p);

    // The inner edges, on five rows through the middle, 1 mm beside each area.
    const DoubleVector row = CameraManager::AverageImageLines(gray, gray.m_Height / 2, 5, true);
    double e = 0.0;
    const uint32_t leftEdgeFrom = Unsigned(L.right());
    if (!CameraManager::FindGreatestEdge(Segment(row, leftEdgeFrom, Unsigned(p + L.right())), &e, false,
                                         EDGE_THRESHOLD))
    {
        Debug(QStringLiteral("Couldn't determine measuring window left FOVSS right edge"), DEBUG_INT);
        return false;
    }
    // The edge is expected half a millimetre beyond the area: with L.right() 200, p = 10 and an
    // edge 5 pixels into the segment, the result is 200 + 5 - 5 = 200, an exact match.
    const int32_t rightL = Round(L.right() + e - 0.5 * p);

    // Used as they stand when the right height is not found, which does not end the test as it
    // does on the left. Against stored values of 100, 300 and 900 with tolerance 10, they count no
    // edge.
    int32_t topR = 0, bottomR = -1, leftR = 0;
    // Reuses e1 and e2; the left results are already held in topL and bottomL.
    if (CameraManager::GetFineCenterPointOfArray(colR, colR.size() / 2, true, &e1, &e2, EDGE_THRESHOLD) < 0)
    {
        Debug(QStringLiteral("Couldn't determine measuring window right FOVSS height"), DEBUG_INT);
    }
    else
    {
        topR = Round(c + e1 + p);
        bottomR = Round(c + e2 - p);
        const uint32_t s = Unsigned(R.left() - p);
        if (!CameraManager::FindGreatestEdge(Segment(row, s, Unsigned(R.left())), &e, true, EDGE_THRESHOLD))
        {
            Debug(QStringLiteral("Couldn't determine measuring window right FOVSS left edge"), DEBUG_INT);
            return false;
        }
        // Mirrors the left side: with R.left() 900 and p = 10 the segment starts at 890, and an
        // edge 5 pixels in gives 890 + 5 + 5 = 900.
        leftR = Round(s + e + 0.5 * p);
    }

    // Gives 1 or 0 so that the results can be summed. A distance equal to the tolerance does not
    // count: with 10, an edge 9 pixels off counts and one 10 off does not.
    auto near = [tolerance](int32_t found, int32_t stored)
    { return tolerance > std::abs(found - stored) ? 1 : 0; };
    const int32_t countL = near(topL, L.top()) + near(bottomL, L.bottom()) + near(rightL, L.right());
    const int32_t countR = near(topR, R.top()) + near(bottomR, R.bottom()) + near(leftR, R.left());
    // The sides are not added together: with a need of 2, three edges on the left and one on the
    // right fail. A need above 3 can never be met.
    if (countL >= need && countR >= need)
        return true;
    Debug(
        QStringLiteral("Location of edges was out of range, count of left edges %1, count of right edges %2, "
                       "threshold %3")
            .arg(countL)
            .arg(countR)
            .arg(need),
        DEBUG_INT);
    return false;
}

// --- The whole-image comparison -----------------------------------------------

bool SliderManager::IsSliderInPosition(eSliderPosition position, const cv::Mat& image)
{
    cv::Mat reference;
    QVector<QRect> ignored;
    double threshold = 0.0;
    {
        // Reference, areas and threshold are taken together under the lock, so they belong to one
        // state; the comparison itself then runs without it.
        QMutexLocker guard(&m_Lock);
        // A missing calibration image is only logged here, whichever position is asked for, while
        // a missing measuring image ends the call with false for either position.
        if (m_LastCalibratedWhiteImage.empty())
            Error(QStringLiteral("No image to compare to for Calibration Plaque"), STATUS_BAD_FILE_NAME,
                  this);
        if (m_LastCalibratedMeasImage.empty())
        {
            Error(QStringLiteral("No image to compare to for Measure Window"), STATUS_BAD_FILE_NAME, this);
            return false;
        }
        if (position == eSliderPositionCal)
        {
            reference = m_LastCalibratedWhiteImage;
            ignored = m_CalPositionIgnoreROIs;
            threshold = m_CalPositionThreshold;
        }
        else if (position == eSliderPositionMeas)
        {
            reference = m_LastCalibratedMeasImage;
            ignored = m_MeasPositionIgnoreROIs;
            threshold = m_MeasPositionThreshold;
        }
        else
        {
            return false;
        }
    }
    // Catches the calibration image that was only logged as missing above. An empty image answers
    // false here, where the form check below would throw.
    if (image.empty() || reference.empty())
        return false;
    RequireSameForm(reference, image);
    cv::Mat left = reference;
    cv::Mat right = image;
    // Each pass works on the result of the one before, so the areas add up, and both images get
    // the same ones to stay comparable.
    for (const QRect& rect : ignored)
    {
        left = IgnoreRegionOfMat(left, rect);
        right = IgnoreRegionOfMat(right, rect);
    }
    return ValidatePSNR(left, right, threshold);
}

bool SliderManager::IsSliderInPosition(eSliderPosition position, const CameraRawFrame& frame)
{
    return IsSliderInPosition(position, ConvertRawFrameToMat(frame));
}

bool SliderManager::IsSliderInPosition(eSliderPosition position)
{
    return IsSliderInPosition(position, AcquireLatestFrame());
}

eSliderPosition SliderManager::DetermineSlider(const cv::Mat& image)
{
    const bool meas = IsSliderInPosition(eSliderPositionMeas, image);
    const bool cal = IsSliderInPosition(eSliderPositionCal, image);
    // Equal answers mean that neither position matched or that both did, and neither case picks
    // one. Without a measuring reference both are false, so the result is eSliderPositionOther.
    if (meas == cal)
        return eSliderPositionOther;
    return meas ? eSliderPositionMeas : eSliderPositionCal;
}

eSliderPosition SliderManager::DetermineSlider(const CameraRawFrame& frame)
{
    // Converted once, so both comparisons see the same image.
    return DetermineSlider(ConvertRawFrameToMat(frame));
}

eSliderPosition SliderManager::DetermineSlider()
{
    // One frame serves both tests; asking the live IsSliderInPosition() twice would judge two
    // different moments.
    return DetermineSlider(AcquireLatestFrame());
}
