/*
 * Keeps the camera's regions, gain sets and exposures in memory and in a settings file, and drives
 * the sensor and the frame grabber with them. One recursive lock covers the settings, the pixel
 * lists and the sensor. Setters of stored gains save the file, while the Prepare methods copy a
 * stored set to the sensor. Configuring the raw window sizes the binned image, the grabber and the
 * pixel lists, so it comes before grabbing. A grab programs the exposure if it changed, sends the
 * pulse and then fetches the frame from FrameAcquisition.
 */
#include "CameraManager.h"

#include "CameraManagerTask.h"
#include "FrameAcquisition.h"

#include "base/Debug.h"
#include "base/FileManager.h"
#include "base/FileNames.h"
#include "base/IniFile.h"
#include "base/ParamManager.h"
#include "base/StringTables.h"
#include "base/TaskThread.h"
#include "instrument/IlluminatorManager.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unistd.h>

// Recursive because the methods nest: SetBinSkip takes it, then SetRawImageBorders,
// ConfigureRawImageBorders and Save take it again on the same thread. A plain mutex would deadlock
// there.
QRecursiveMutex cameraLock;

std::atomic<CameraManager*> CameraManager::s_Instance{nullptr};

const char* const CameraManager::CAMERA_SETTINGS_FILE = "camera.ini";

namespace
{
using Guard = QMutexLocker;

// The order is fixed: Load and Save pass part 0 to 3 for left, top, width and height.
const char* const REGION_SUFFIX[4] = {"_LEFT", "_TOP", "_WIDTH", "_HEIGHT"};

struct Region
{
    int32_t left, top, width, height;
};
// Rows are indexed by eCameraROI and hold left, top, width and height. A new kind needs its row at
// the same position, or it starts as an empty region.
constexpr Region DEFAULT_REGIONS[NUM_CAMERA_ROIS] = {
    {0, 0, 2608, 1952}, {5, 75, 35, 98},  {288, 75, 25, 98}, {63, 22, 200, 200},
    {0, 0, 50, 50},     {602, 0, 50, 50}, {602, 0, 50, 50},  {602, 0, 50, 50},
};
// Measurement, preview and surface-map sets all start alike, in the order red, green1, green2, blue.
constexpr uint16_t DEFAULT_GAINS[4] = {10, 10, 10, 18};
// Same colour order as the gains, since SetAllToDefaults picks from both tables with i % 4.
constexpr uint16_t DEFAULT_OFFSETS[4] = {41, 39, 39, 46};

// The sensor's writers in the order of a gain set.
int (Camera::*const GAIN_SET_WRITERS[8])(uint16_t) = {
    &Camera::SetBlueGain,   &Camera::SetRedGain,   &Camera::SetGreen1Gain,   &Camera::SetGreen2Gain,
    &Camera::SetBlueOffset, &Camera::SetRedOffset, &Camera::SetGreen1Offset, &Camera::SetGreen2Offset,
};

// Load and Save both take the path from here, so they cannot end up using different files.
QString SettingsPath()
{
    return FileManager::SettingsFilePath(fvFACTORY, CameraManager::CAMERA_SETTINGS_FILE);
}

// The table's region names become part of the file format: renaming an entry would orphan the
// values already stored under the old name.
QString RegionKey(int32_t roi, int part)
{
    return GetStringFromList(roi, CameraROI_Strings, NUM_CAMERA_ROIS) + QLatin1String(REGION_SUFFIX[part]);
}

// A number cast to the enum can lie outside its list, and the region arrays are indexed with it
// directly after this check.
void CheckRoi(eCameraROI roi)
{
    if (roi < 0 || roi >= NUM_CAMERA_ROIS)
        throw STATUS_BOOM_BAD_INDEX;
}

// Up to the next multiple of 8.
int32_t RoundUpTo8(int32_t value)
{
    // Integer division drops the remainder: 652 gives 659 / 8 = 82 and so 656, while 648 stays
    // 648.
    return (value + 7) / 8 * 8;
}

// The part of a rectangle inside a w x h image; nothing for an empty rectangle.
QRect ClipToImage(const QRect& rect, int32_t w, int32_t h)
{
    // Qt's intersection swaps the edges of a rectangle of negative size, which would give pixels
    // to a region that should have none.
    if (!rect.isValid())
        return QRect();
    // In an image 652 pixels wide, a region at left 640 with width 50 keeps columns 640 to 651.
    return rect & QRect(0, 0, w, h);
}
} // namespace

CameraManager* CameraManager::Instance()
{
    return WorkerInstance<CameraManagerTask>(s_Instance);
}

CameraManager* CameraManager::Existing()
{
    // Only reads the pointer and creates nothing, so the result is null while no manager has been
    // published.
    return s_Instance.load(std::memory_order_acquire);
}

// NaN equals no exposure, so the first grab programs the sensor whatever time it asks for.
CameraManager::CameraManager() : m_ExposureProgrammed(std::numeric_limits<double>::quiet_NaN())
{
    // Queued connections store their arguments until delivery, and Qt needs these types registered
    // by name for that.
    qRegisterMetaType<CameraRawFrame*>("CameraRawFrame*");
    qRegisterMetaType<eFilterWheel>("eFilterWheel");
    qRegisterMetaType<STATUS_T>("STATUS_T");
    // Until the raw window is configured: a 1 x 1 grayscale image.
    m_BinSkippedWidth = 2;
    m_BinSkippedHeight = 2;
    // Not among the saved settings, so each start begins with this value; ReInitialize programs it
    // into the sensor.
    m_GrabbingIntegrationTime = 0.00625;
    // Fills the fields only; setting up the sensor and the grabber is left to ReInitialize.
    Load();
    Debug(QStringLiteral("Camera Manager Init Complete"), INFO_INT);
}

// Pairs each gain key of the file with its field, so that the defaults, Load and Save walk one
// list. The order matters: groups of eight, gains before offsets, each red, green1, green2, blue,
// because the defaults are chosen by position. GainValues uses another order, blue first, so the
// two must not be indexed alike.
std::array<CameraManager::GainKey, 24> CameraManager::GainKeys()
{
    return {{
        {"GAIN_RED", &m_GainRedMeasure},
        {"GAIN_GREEN1", &m_GainGreen1Measure},
        {"GAIN_GREEN2", &m_GainGreen2Measure},
        {"GAIN_BLUE", &m_GainBlueMeasure},
        {"OFFSET_RED", &m_OffsetRedMeasure},
        {"OFFSET_GREEN1", &m_OffsetGreen1Measure},
        {"OFFSET_GREEN2", &m_OffsetGreen2Measure},
        {"OFFSET_BLUE", &m_OffsetBlueMeasure},
        {"PREVIEW_GAIN_RED", &m_GainRedPreview},
        {"PREVIEW_GAIN_GREEN1", &m_GainGreen1Preview},
        {"PREVIEW_GAIN_GREEN2", &m_GainGreen2Preview},
        {"PREVIEW_GAIN_BLUE", &m_GainBluePreview},
        {"PREVIEW_OFFSET_RED", &m_OffsetRedPreview},
        {"PREVIEW_OFFSET_GREEN1", &m_OffsetGreen1Preview},
        {"PREVIEW_OFFSET_GREEN2", &m_OffsetGreen2Preview},
        {"PREVIEW_OFFSET_BLUE", &m_OffsetBluePreview},
        {"SURFACE_MAP_GAIN_RED", &m_GainRedSurfaceMap},
        {"SURFACE_MAP_GAIN_GREEN1", &m_GainGreen1SurfaceMap},
        {"SURFACE_MAP_GAIN_GREEN2", &m_GainGreen2SurfaceMap},
        {"SURFACE_MAP_GAIN_BLUE", &m_GainBlueSurfaceMap},
        {"SURFACE_MAP_OFFSET_RED", &m_OffsetRedSurfaceMap},
        {"SURFACE_MAP_OFFSET_GREEN1", &m_OffsetGreen1SurfaceMap},
        {"SURFACE_MAP_OFFSET_GREEN2", &m_OffsetGreen2SurfaceMap},
        {"SURFACE_MAP_OFFSET_BLUE", &m_OffsetBlueSurfaceMap},
    }};
}

// Changes memory only: neither the file, the sensor nor the pixel lists follow by themselves.
void CameraManager::SetAllToDefaults()
{
    Guard guard(&cameraLock);
    for (int32_t roi = 0; roi < NUM_CAMERA_ROIS; ++roi)
    {
        m_CameraROI_Left[roi] = DEFAULT_REGIONS[roi].left;
        m_CameraROI_Top[roi] = DEFAULT_REGIONS[roi].top;
        m_CameraROI_Width[roi] = DEFAULT_REGIONS[roi].width;
        m_CameraROI_Height[roi] = DEFAULT_REGIONS[roi].height;
    }
    m_BinSkip = 4;
    // Each set is four gains then four offsets, red to blue.
    const std::array<GainKey, 24> keys = GainKeys();
    // For i = 11, 11 % 8 = 3 selects a gain and 11 % 4 = 3 the blue one, 18; for i = 12 the
    // remainders 4 and 0 select the red offset, 41.
    for (size_t i = 0; i < keys.size(); ++i)
        *keys[i].field = (i % 8 < 4) ? DEFAULT_GAINS[i % 4] : DEFAULT_OFFSETS[i % 4];
    m_SliderDetectionMethodMeas = 0;
    m_SliderDetectionMethodCal = 0;
    m_TriggerTime_us = 500;
    m_PixelsPer_mm = 11.5;
    m_FocusMetric = 0.0;
    m_PreviewIntegrationTime = 0.0125;
}

void CameraManager::Load()
{
    Guard guard(&cameraLock);
    // Has to come before the reads, since it overwrites all the fields that the file's values then
    // replace.
    SetAllToDefaults();
    IniFile ini(SettingsPath());
    IniSettings& file = ini.Settings();
    for (int32_t roi = 0; roi < NUM_CAMERA_ROIS; ++roi)
    {
        GetSetting_int32_t(file, RegionKey(roi, 0), &m_CameraROI_Left[roi]);
        GetSetting_int32_t(file, RegionKey(roi, 1), &m_CameraROI_Top[roi]);
        GetSetting_int32_t(file, RegionKey(roi, 2), &m_CameraROI_Width[roi]);
        GetSetting_int32_t(file, RegionKey(roi, 3), &m_CameraROI_Height[roi]);
    }
    GetSetting_uint8_t(file, QStringLiteral("BIN_SKIP"), &m_BinSkip);
    // Each entry points straight at its member, so another gain key needs a row in GainKeys and no
    // change here.
    for (const GainKey& key : GainKeys())
        GetSetting_uint16_t(file, QLatin1String(key.key), key.field);
    GetSetting_uint32_t(file, QStringLiteral("TRIGGER_TIME_US"), &m_TriggerTime_us);
    GetSetting_uint8_t(file, QStringLiteral("DETECTION_METHOD_MEAS"), &m_SliderDetectionMethodMeas);
    GetSetting_uint8_t(file, QStringLiteral("DETECTION_METHOD_CAL"), &m_SliderDetectionMethodCal);
    GetSetting_double(file, QStringLiteral("PIXELS_PER_MM"), &m_PixelsPer_mm);
    GetSetting_double(file, QStringLiteral("FOCUS_METRIC"), &m_FocusMetric);
    GetSetting_double(file, QStringLiteral("PREVIEW_INTEGRATION_TIME"), &m_PreviewIntegrationTime);
}

void CameraManager::Save()
{
    // Under the lock: the command thread and a calibration may both save.
    Guard guard(&cameraLock);
    // The directory may not exist yet at the first save; mkpath also succeeds when it does.
    QDir().mkpath(FileNames::VolumeDir(fvFACTORY));
    {
        IniFile ini(SettingsPath(), 0644);
        IniSettings& file = ini.Settings();
        for (int32_t roi = 0; roi < NUM_CAMERA_ROIS; ++roi)
        {
            SetSetting_int32_t(file, RegionKey(roi, 0), m_CameraROI_Left[roi]);
            SetSetting_int32_t(file, RegionKey(roi, 1), m_CameraROI_Top[roi]);
            SetSetting_int32_t(file, RegionKey(roi, 2), m_CameraROI_Width[roi]);
            SetSetting_int32_t(file, RegionKey(roi, 3), m_CameraROI_Height[roi]);
        }
        SetSetting_uint8_t(file, QStringLiteral("BIN_SKIP"), m_BinSkip);
        for (const GainKey& key : GainKeys())
            SetSetting_uint16_t(file, QLatin1String(key.key), *key.field);
        SetSetting_uint32_t(file, QStringLiteral("TRIGGER_TIME_US"), m_TriggerTime_us);
        SetSetting_uint8_t(file, QStringLiteral("DETECTION_METHOD_MEAS"), m_SliderDetectionMethodMeas);
        SetSetting_uint8_t(file, QStringLiteral("DETECTION_METHOD_CAL"), m_SliderDetectionMethodCal);
        SetSetting_double(file, QStringLiteral("PIXELS_PER_MM"), m_PixelsPer_mm);
        SetSetting_double(file, QStringLiteral("FOCUS_METRIC"), m_FocusMetric);
        SetSetting_double(file, QStringLiteral("PREVIEW_INTEGRATION_TIME"), m_PreviewIntegrationTime);
        // Whole or not at all. The settings stay in memory either way; a save
        // that failed is reported, so no one takes them for kept.
        if (!ini.Save())
        {
            Error(QStringLiteral("Camera settings could not be saved: %1").arg(ini.ErrorString()),
                  STATUS_FILE_WRITE_FAIL, this);
            throw STATUS_FILE_WRITE_FAIL;
        }
    }
}

// --- Raw window and regions ------------------------------------------------

void CameraManager::SetRawImageBorders(int16_t left, int16_t top, int16_t width, int16_t height,
                                       uint8_t binSkip)
{
    Guard guard(&cameraLock);
    // Comes before the save because it may trim the window, and the trimmed values are the ones to
    // store. If it throws, the file keeps its old window.
    ConfigureRawImageBorders(left, top, width, height, binSkip);
    Save();
}

// Applies a raw window without saving it. The bin/skip factor goes to the sensor first, then the
// window is trimmed to the largest size, and the sensor, the grabber and the pixel lists follow in
// that order. The signal comes last, when they all agree on the size.
void CameraManager::ConfigureRawImageBorders(int16_t left, int16_t top, int16_t width, int16_t height,
                                             uint8_t binSkip)
{
    Guard guard(&cameraLock);
    // Even, and never before the array's first pixel nor of negative size.
    int32_t l = std::max(0, left - left % 2);
    // 13 becomes 12. For -3 the remainder is -1, which gives -2, and the maximum then makes it 0.
    int32_t t = std::max(0, top - top % 2);
    int32_t w = std::max(0, width - width % 2);
    int32_t h = std::max(0, height - height % 2);

    m_Camera.SetBinSkip(binSkip);
    m_BinSkip = binSkip;

    // Zero stands if the sensor does not answer, and the window then shrinks to nothing rather
    // than keep an unconfirmed size.
    uint16_t maxWidth = 0, maxHeight = 0;
    GetMaxRawImageSize(&maxWidth, &maxHeight);
    w = std::min<int32_t>(w, maxWidth);
    h = std::min<int32_t>(h, maxHeight);
    // The size is kept and the position gives way: with a maximum of 2608, left 100 and width 2600
    // become left 8. The result stays even, as both terms are even.
    if (l + w > maxWidth)
        l = maxWidth - w;
    if (t + h > maxHeight)
        t = maxHeight - h;
    m_CameraROI_Left[eCameraROI_BayerCamera] = l;
    m_CameraROI_Top[eCameraROI_BayerCamera] = t;
    m_CameraROI_Width[eCameraROI_BayerCamera] = w;
    m_CameraROI_Height[eCameraROI_BayerCamera] = h;

    // A factor of 0 divides as 1. A window of 2608 x 1952 with factor 4 gives an image of 652 x
    // 488.
    const int32_t d = binSkip == 0 ? 1 : binSkip;
    m_BinSkippedWidth = w / d;
    m_BinSkippedHeight = h / d;
    // Only the grabber gets the rounded size: a binned width of 650 makes it 656, while the image
    // size and the pixel lists stay at 650.
    const int32_t grabberWidth = RoundUpTo8(m_BinSkippedWidth);
    const int32_t grabberHeight = RoundUpTo8(m_BinSkippedHeight);

    const int status = m_Camera.SetBorders(static_cast<uint16_t>(l), static_cast<uint16_t>(t),
                                           static_cast<uint16_t>(w), static_cast<uint16_t>(h));
    // Throws before the grabber is touched, so it is not set to a size the sensor has refused.
    if (status < 0)
    {
        Fatal(QStringLiteral("Couldn't set camera borders: %1").arg(status), STATUS_CAMERA_SETUP_ERROR, this);
        throw STATUS_CAMERA_SETUP_ERROR;
    }
    FrameAcquisition::Instance()->SetBorders(static_cast<uint16_t>(grabberWidth),
                                             static_cast<uint16_t>(grabberHeight));

    Debug(QStringLiteral("SetRawImageBorders:"), DEBUG_INT);
    Debug(QStringLiteral("m_CameraLeft: %1").arg(l), DEBUG_INT);
    Debug(QStringLiteral("m_CameraTop: %1").arg(t), DEBUG_INT);
    Debug(QStringLiteral("m_CameraWidth: %1").arg(w), DEBUG_INT);
    Debug(QStringLiteral("m_CameraHeight: %1").arg(h), DEBUG_INT);
    Debug(QStringLiteral("m_BinSkippedWidth: %1").arg(m_BinSkippedWidth.load()), DEBUG_INT);
    Debug(QStringLiteral("m_BinSkippedHeight: %1").arg(m_BinSkippedHeight.load()), DEBUG_INT);
    Debug(QStringLiteral("frameGrabberWidth: %1").arg(grabberWidth), DEBUG_INT);
    Debug(QStringLiteral("frameGrabberHeight: %1").arg(grabberHeight), DEBUG_INT);
    Debug(QStringLiteral("m_BinSkip: %1").arg(m_BinSkip), DEBUG_INT);

    // The full-image lists simply count upwards: 652 x 488 pixels give Bayer indices 0 to 318175.
    const int32_t rawCount = m_BinSkippedWidth * m_BinSkippedHeight;
    const int32_t grayCount = GetGrayWidth() * GetGrayHeight();
    m_FullROI_Bayer.resize(rawCount);
    std::iota(m_FullROI_Bayer.begin(), m_FullROI_Bayer.end(), 0);
    m_FullROI_Grayscale.resize(grayCount);
    std::iota(m_FullROI_Grayscale.begin(), m_FullROI_Grayscale.end(), 0);
    // The region lists index the grey image, which has just changed.
    ReCalculateFOVSS_ROI();

    // Emitted with cameraLock held. A directly connected slot already sees the new sizes and
    // lists, but it must not wait for a thread that needs this lock.
    emit CameraBordersChanged();
}

void CameraManager::SetBinSkip(uint8_t binSkip)
{
    Guard guard(&cameraLock);
    // The stored window is in raw pixels, before the division, so it can be applied with a new
    // factor as it is. This call also trims and saves it.
    SetRawImageBorders(static_cast<int16_t>(m_CameraROI_Left[eCameraROI_BayerCamera]),
                       static_cast<int16_t>(m_CameraROI_Top[eCameraROI_BayerCamera]),
                       static_cast<int16_t>(m_CameraROI_Width[eCameraROI_BayerCamera]),
                       static_cast<int16_t>(m_CameraROI_Height[eCameraROI_BayerCamera]), binSkip);
}

uint8_t CameraManager::GetBinSkip()
{
    Guard guard(&cameraLock);
    return m_BinSkip;
}

// An output stays untouched when its query fails, so the caller must initialise both.
void CameraManager::GetMaxRawImageSize(uint16_t* width, uint16_t* height)
{
    Guard guard(&cameraLock);
    uint16_t value = 0;
    // Clearing the low three bits rounds down to a multiple of 8: 2613 becomes 2608.
    if (m_Camera.GetMaxWidth(&value) >= 0)
        *width = static_cast<uint16_t>(value & ~7u);
    if (m_Camera.GetMaxHeight(&value) >= 0)
        *height = static_cast<uint16_t>(value & ~7u);
}

// Reads the atomics without cameraLock, so a caller does not have to wait for a grab that holds
// it.
void CameraManager::GetCurrentRawImageSize(uint16_t* width, uint16_t* height) const
{
    *width = static_cast<uint16_t>(m_BinSkippedWidth.load());
    *height = static_cast<uint16_t>(m_BinSkippedHeight.load());
}

QRect CameraManager::GetBorders(eCameraROI roi)
{
    CheckRoi(roi);
    Guard guard(&cameraLock);
    return QRect(m_CameraROI_Left[roi], m_CameraROI_Top[roi], m_CameraROI_Width[roi],
                 m_CameraROI_Height[roi]);
}

// Stores and saves a region and rebuilds the pixel lists that depend on it. The window signal goes
// out after this method has released its own hold on the lock, so a directly connected slot runs
// without it unless the caller holds it too.
void CameraManager::SetBorders(eCameraROI roi, const QRect& rect)
{
    CheckRoi(roi);
    // The raw window has to go through SetRawImageBorders, which also sets the sensor and the
    // grabber; storing it here would leave them behind.
    if (roi == eCameraROI_BayerCamera)
        throw STATUS_BAD_CMD_ARG;
    {
        Guard guard(&cameraLock);
        m_CameraROI_Left[roi] = rect.left();
        m_CameraROI_Top[roi] = rect.top();
        // Qt's right edge is inclusive: left 63 and right 262 give width 200, from which
        // GetBorders builds the same rectangle again.
        m_CameraROI_Width[roi] = rect.right() - rect.left() + 1;
        m_CameraROI_Height[roi] = rect.bottom() - rect.top() + 1;
        Save();
        // These three regions feed the pixel lists. The hole-size regions do not; the radius
        // limits read them afresh at each query.
        if (roi == eCameraROI_GrayscaleFOVSS_Left || roi == eCameraROI_GrayscaleFOVSS_Right ||
            roi == eCameraROI_GrayscaleViewingWindow)
            ReCalculateFOVSS_ROI();
    }
    // The preview square and the aperture follow the window at once, whoever set it.
    if (roi == eCameraROI_GrayscaleViewingWindow)
        emit ViewingWindowChanged(GetViewingWindow());
}

QRect CameraManager::GetViewingWindow()
{
    return GetBorders(eCameraROI_GrayscaleViewingWindow);
}

void CameraManager::SetViewingWindow(const QRect& rect)
{
    SetBorders(eCameraROI_GrayscaleViewingWindow, rect);
}

// Derives the field and measuring-window lists from three stored regions and the current grey
// size, so it has to run after a change of either. The grey lists are built first and the Bayer
// lists converted from them.
void CameraManager::ReCalculateFOVSS_ROI()
{
    Guard guard(&cameraLock);
    const int32_t w = GetGrayWidth();
    const int32_t h = GetGrayHeight();
    // Clipped first, so that no index names a pixel of another row or lies outside the image.
    m_FOVSS_L_ROI_Grayscale =
        ConvertGrayRect_ToGrayROI(w, ClipToImage(GetBorders(eCameraROI_GrayscaleFOVSS_Left), w, h));
    m_FOVSS_R_ROI_Grayscale =
        ConvertGrayRect_ToGrayROI(w, ClipToImage(GetBorders(eCameraROI_GrayscaleFOVSS_Right), w, h));
    // Left entries come first, then the right ones; a pixel inside both regions appears twice.
    m_FOVSS_ROI_Grayscale = m_FOVSS_L_ROI_Grayscale + m_FOVSS_R_ROI_Grayscale;
    m_FOVSS_ROI_Bayer = ConvertGrayscaleROI_ToBayerROI(w, m_FOVSS_ROI_Grayscale);
    m_MeasWindowROI_Grayscale =
        ConvertGrayRect_ToGrayROI(w, ClipToImage(GetBorders(eCameraROI_GrayscaleViewingWindow), w, h));
    m_MeasWindowROI_Bayer = ConvertGrayscaleROI_ToBayerROI(w, m_MeasWindowROI_Grayscale);
    // Sent under cameraLock after each rebuild, also when the lists came out the same.
    emit CameraROIsUpdated();
}

// The lists are replaced under the lock, so a copy is never taken mid-way.
PixelsInROI_Grayscale_Vector CameraManager::GetFovssROI_Grayscale()
{
    Guard guard(&cameraLock);
    return m_FOVSS_ROI_Grayscale;
}

PixelsInROI_Grayscale_Vector CameraManager::GetFovssL_ROI_Grayscale()
{
    Guard guard(&cameraLock);
    return m_FOVSS_L_ROI_Grayscale;
}

PixelsInROI_Grayscale_Vector CameraManager::GetFovssR_ROI_Grayscale()
{
    Guard guard(&cameraLock);
    return m_FOVSS_R_ROI_Grayscale;
}

PixelsInROI_Bayer_Vector CameraManager::GetFovssROI_Bayer()
{
    Guard guard(&cameraLock);
    return m_FOVSS_ROI_Bayer;
}

PixelsInROI_Grayscale_Vector CameraManager::GetFullROI_Grayscale()
{
    Guard guard(&cameraLock);
    // Follows the raw window alone; ReCalculateFOVSS_ROI does not change it.
    return m_FullROI_Grayscale;
}

PixelsInROI_Bayer_Vector CameraManager::GetFullROI_Bayer()
{
    Guard guard(&cameraLock);
    return m_FullROI_Bayer;
}

PixelsInROI_Grayscale_Vector CameraManager::GetMeasWindowROI_Grayscale()
{
    Guard guard(&cameraLock);
    return m_MeasWindowROI_Grayscale;
}

PixelsInROI_Bayer_Vector CameraManager::GetMeasWindowROI_Bayer()
{
    Guard guard(&cameraLock);
    return m_MeasWindowROI_Bayer;
}

// --- Gain and offset sets ----------------------------------------------------

void CameraManager::StoreAndSave(uint16_t& field, uint16_t value)
{
    Guard guard(&cameraLock);
    // Only the stored set changes; the sensor keeps its values until a Prepare method selects this
    // set.
    field = value;
    // Writes the entire settings file, so setting the eight values of a set one by one costs eight
    // saves.
    Save();
}

// Takes a reference so that the field is read under the lock; passed by value, it would be read
// before the lock is taken.
uint16_t CameraManager::Locked(const uint16_t& field)
{
    Guard guard(&cameraLock);
    return field;
}

void CameraManager::WriteCurrent(uint16_t& field, uint16_t value, int (Camera::*write)(uint16_t))
{
    // Held over both steps, so another thread cannot write the same register between the field and
    // the sensor.
    Guard guard(&cameraLock);
    field = value;
    (m_Camera.*write)(value);
}

// This and the setters after it change the measurement set, which reaches the sensor at the next
// PrepareCameraForMeas.
void CameraManager::SetRedGainMeasure(uint16_t gain)
{
    StoreAndSave(m_GainRedMeasure, gain);
}
void CameraManager::SetGreen1GainMeasure(uint16_t gain)
{
    StoreAndSave(m_GainGreen1Measure, gain);
}
void CameraManager::SetGreen2GainMeasure(uint16_t gain)
{
    StoreAndSave(m_GainGreen2Measure, gain);
}
void CameraManager::SetBlueGainMeasure(uint16_t gain)
{
    StoreAndSave(m_GainBlueMeasure, gain);
}
void CameraManager::SetRedOffsetMeasure(uint16_t offset)
{
    StoreAndSave(m_OffsetRedMeasure, offset);
}
void CameraManager::SetGreen1OffsetMeasure(uint16_t offset)
{
    StoreAndSave(m_OffsetGreen1Measure, offset);
}
void CameraManager::SetGreen2OffsetMeasure(uint16_t offset)
{
    StoreAndSave(m_OffsetGreen2Measure, offset);
}
void CameraManager::SetBlueOffsetMeasure(uint16_t offset)
{
    StoreAndSave(m_OffsetBlueMeasure, offset);
}
// Gives the stored value; the sensor may be running on another set, for which GetRedGain and its
// siblings answer.
uint16_t CameraManager::GetRedGainMeasure()
{
    return Locked(m_GainRedMeasure);
}
uint16_t CameraManager::GetGreen1GainMeasure()
{
    return Locked(m_GainGreen1Measure);
}
uint16_t CameraManager::GetGreen2GainMeasure()
{
    return Locked(m_GainGreen2Measure);
}
uint16_t CameraManager::GetBlueGainMeasure()
{
    return Locked(m_GainBlueMeasure);
}
uint16_t CameraManager::GetRedOffsetMeasure()
{
    return Locked(m_OffsetRedMeasure);
}
uint16_t CameraManager::GetGreen1OffsetMeasure()
{
    return Locked(m_OffsetGreen1Measure);
}
uint16_t CameraManager::GetGreen2OffsetMeasure()
{
    return Locked(m_OffsetGreen2Measure);
}
uint16_t CameraManager::GetBlueOffsetMeasure()
{
    return Locked(m_OffsetBlueMeasure);
}

// The preview set works like the measurement set, and ReInitialize also loads it after a
// successful sensor start.
void CameraManager::SetRedGainPreview(uint16_t gain)
{
    StoreAndSave(m_GainRedPreview, gain);
}
void CameraManager::SetGreen1GainPreview(uint16_t gain)
{
    StoreAndSave(m_GainGreen1Preview, gain);
}
void CameraManager::SetGreen2GainPreview(uint16_t gain)
{
    StoreAndSave(m_GainGreen2Preview, gain);
}
void CameraManager::SetBlueGainPreview(uint16_t gain)
{
    StoreAndSave(m_GainBluePreview, gain);
}
void CameraManager::SetRedOffsetPreview(uint16_t offset)
{
    StoreAndSave(m_OffsetRedPreview, offset);
}
void CameraManager::SetGreen1OffsetPreview(uint16_t offset)
{
    StoreAndSave(m_OffsetGreen1Preview, offset);
}
void CameraManager::SetGreen2OffsetPreview(uint16_t offset)
{
    StoreAndSave(m_OffsetGreen2Preview, offset);
}
void CameraManager::SetBlueOffsetPreview(uint16_t offset)
{
    StoreAndSave(m_OffsetBluePreview, offset);
}
uint16_t CameraManager::GetRedGainPreview()
{
    return Locked(m_GainRedPreview);
}
uint16_t CameraManager::GetGreen1GainPreview()
{
    return Locked(m_GainGreen1Preview);
}
uint16_t CameraManager::GetGreen2GainPreview()
{
    return Locked(m_GainGreen2Preview);
}
uint16_t CameraManager::GetBlueGainPreview()
{
    return Locked(m_GainBluePreview);
}
uint16_t CameraManager::GetRedOffsetPreview()
{
    return Locked(m_OffsetRedPreview);
}
uint16_t CameraManager::GetGreen1OffsetPreview()
{
    return Locked(m_OffsetGreen1Preview);
}
uint16_t CameraManager::GetGreen2OffsetPreview()
{
    return Locked(m_OffsetGreen2Preview);
}
uint16_t CameraManager::GetBlueOffsetPreview()
{
    return Locked(m_OffsetBluePreview);
}

// The setters without a set in their name write the sensor at once and leave the file alone. They
// last until a Prepare method finds the current values different from its set and replaces them.
void CameraManager::SetRedGain(uint16_t gain)
{
    WriteCurrent(m_GainRedCurrent, gain, &Camera::SetRedGain);
}
void CameraManager::SetGreen1Gain(uint16_t gain)
{
    WriteCurrent(m_GainGreen1Current, gain, &Camera::SetGreen1Gain);
}
void CameraManager::SetGreen2Gain(uint16_t gain)
{
    WriteCurrent(m_GainGreen2Current, gain, &Camera::SetGreen2Gain);
}
void CameraManager::SetBlueGain(uint16_t gain)
{
    WriteCurrent(m_GainBlueCurrent, gain, &Camera::SetBlueGain);
}
void CameraManager::SetRedOffset(uint16_t offset)
{
    WriteCurrent(m_OffsetRedCurrent, offset, &Camera::SetRedOffset);
}
void CameraManager::SetGreen1Offset(uint16_t offset)
{
    WriteCurrent(m_OffsetGreen1Current, offset, &Camera::SetGreen1Offset);
}
void CameraManager::SetGreen2Offset(uint16_t offset)
{
    WriteCurrent(m_OffsetGreen2Current, offset, &Camera::SetGreen2Offset);
}
void CameraManager::SetBlueOffset(uint16_t offset)
{
    WriteCurrent(m_OffsetBlueCurrent, offset, &Camera::SetBlueOffset);
}
// Answered from the remembered value, not read back from the sensor.
uint16_t CameraManager::GetRedGain()
{
    return Locked(m_GainRedCurrent);
}
uint16_t CameraManager::GetGreen1Gain()
{
    return Locked(m_GainGreen1Current);
}
uint16_t CameraManager::GetGreen2Gain()
{
    return Locked(m_GainGreen2Current);
}
uint16_t CameraManager::GetBlueGain()
{
    return Locked(m_GainBlueCurrent);
}
uint16_t CameraManager::GetRedOffset()
{
    return Locked(m_OffsetRedCurrent);
}
uint16_t CameraManager::GetGreen1Offset()
{
    return Locked(m_OffsetGreen1Current);
}
uint16_t CameraManager::GetGreen2Offset()
{
    return Locked(m_OffsetGreen2Current);
}
uint16_t CameraManager::GetBlueOffset()
{
    return Locked(m_OffsetBlueCurrent);
}

// The order is blue, red, green1, green2, gains before offsets. It has to match GAIN_SET_WRITERS
// and the pointer list in WriteGainSet, which are paired with it by index; as all values have one
// type, the compiler would not notice a swap.
CameraManager::GainValues CameraManager::MeasureSet() const
{
    return {m_GainBlueMeasure,   m_GainRedMeasure,   m_GainGreen1Measure,   m_GainGreen2Measure,
            m_OffsetBlueMeasure, m_OffsetRedMeasure, m_OffsetGreen1Measure, m_OffsetGreen2Measure};
}

CameraManager::GainValues CameraManager::PreviewSet() const
{
    return {m_GainBluePreview,   m_GainRedPreview,   m_GainGreen1Preview,   m_GainGreen2Preview,
            m_OffsetBluePreview, m_OffsetRedPreview, m_OffsetGreen1Preview, m_OffsetGreen2Preview};
}

// Same order as the other sets; the values come from SetAllToDefaults and Load.
CameraManager::GainValues CameraManager::SurfaceMapSet() const
{
    return {m_GainBlueSurfaceMap,     m_GainRedSurfaceMap,     m_GainGreen1SurfaceMap,
            m_GainGreen2SurfaceMap,   m_OffsetBlueSurfaceMap,  m_OffsetRedSurfaceMap,
            m_OffsetGreen1SurfaceMap, m_OffsetGreen2SurfaceMap};
}

// Uses the order of the stored sets, so that SelectGainSet can compare the two directly.
CameraManager::GainValues CameraManager::CurrentSet() const
{
    return {m_GainBlueCurrent,   m_GainRedCurrent,   m_GainGreen1Current,   m_GainGreen2Current,
            m_OffsetBlueCurrent, m_OffsetRedCurrent, m_OffsetGreen1Current, m_OffsetGreen2Current};
}

// Writes all eight registers without comparing, unlike SelectGainSet. It takes no lock itself; its
// callers already hold cameraLock.
void CameraManager::WriteGainSet(const GainValues& set)
{
    for (size_t i = 0; i < set.size(); ++i)
        (m_Camera.*GAIN_SET_WRITERS[i])(set[i]);
    // Indexed like the set, so that CurrentSet equals it on return and choosing the same set again
    // writes nothing.
    uint16_t* const current[8] = {&m_GainBlueCurrent,     &m_GainRedCurrent,     &m_GainGreen1Current,
                                  &m_GainGreen2Current,   &m_OffsetBlueCurrent,  &m_OffsetRedCurrent,
                                  &m_OffsetGreen1Current, &m_OffsetGreen2Current};
    for (size_t i = 0; i < set.size(); ++i)
        *current[i] = set[i];
}

// One differing value rewrites the entire set, about 80 ms; a matching set costs no register
// write.
void CameraManager::SelectGainSet(const GainValues& set)
{
    Guard guard(&cameraLock);
    // Eight register writes of 10 ms each: only when the set changes.
    if (set != CurrentSet())
        WriteGainSet(set);
}

void CameraManager::PrepareCameraForMeas()
{
    // Taken here as well as in SelectGainSet, so that no setter can change the set while it is
    // being copied.
    Guard guard(&cameraLock);
    SelectGainSet(MeasureSet());
}

void CameraManager::PrepareCameraForPreview()
{
    Guard guard(&cameraLock);
    SelectGainSet(PreviewSet());
}

void CameraManager::PrepareCameraForSurfaceMap()
{
    Guard guard(&cameraLock);
    SelectGainSet(SurfaceMapSet());
}

// --- Other settings ------------------------------------------------------------

void CameraManager::SetTriggerTime_us(uint32_t us)
{
    Guard guard(&cameraLock);
    // The stored setting only; SetCameraTriggerTime_us is the call that reaches the camera.
    m_TriggerTime_us = us;
    Save();
}

uint32_t CameraManager::GetTriggerTime_us()
{
    Guard guard(&cameraLock);
    return m_TriggerTime_us;
}

// Goes straight to the camera and returns its answer; the stored setting and the file stay as they
// are.
uint32_t CameraManager::SetCameraTriggerTime_us(uint32_t us)
{
    Guard guard(&cameraLock);
    return m_Camera.SetTriggerTime_us(us);
}

uint32_t CameraManager::GetCameraTriggerTime_us()
{
    Guard guard(&cameraLock);
    return m_Camera.GetTriggerTime_us();
}

void CameraManager::SetSliderDetectionMethodMeas(uint8_t code)
{
    Guard guard(&cameraLock);
    m_SliderDetectionMethodMeas = code;
    Save();
}

void CameraManager::SetSliderDetectionMethodCal(uint8_t code)
{
    Guard guard(&cameraLock);
    m_SliderDetectionMethodCal = code;
    Save();
}

uint8_t CameraManager::GetSliderDetectionMethodMeas()
{
    Guard guard(&cameraLock);
    return m_SliderDetectionMethodMeas;
}

uint8_t CameraManager::GetSliderDetectionMethodCal()
{
    Guard guard(&cameraLock);
    return m_SliderDetectionMethodCal;
}

void CameraManager::SetPixelsPer_mm(double value)
{
    Guard guard(&cameraLock);
    // The slider radius limits use the new scale at their next query; an aperture takes it up when
    // its geometry is next refreshed.
    m_PixelsPer_mm = value;
    Save();
}

double CameraManager::GetPixelsPer_mm()
{
    Guard guard(&cameraLock);
    return m_PixelsPer_mm;
}

void CameraManager::SetFocusMetric(double value)
{
    Guard guard(&cameraLock);
    m_FocusMetric = value;
    Save();
}

double CameraManager::GetFocusMetric()
{
    Guard guard(&cameraLock);
    return m_FocusMetric;
}

// Programs the sensor at once and stores the time it achieved, which may differ from t. If the
// sensor refuses, the previous time stays and is saved again.
void CameraManager::SetPreviewExposure(double t)
{
    Guard guard(&cameraLock);
    double actual = 0.0;
    if (m_Camera.SetIntegrationTime(t, &actual) >= 0)
    {
        // Remembers the time asked for, not the achieved one, because the next grab compares
        // requests. Compared with a rounded time, an unchanged request would be programmed again
        // at each grab.
        m_ExposureProgrammed = t;
        m_PreviewIntegrationTime = actual;
    }
    Save();
}

double CameraManager::GetPreviewExposure()
{
    Guard guard(&cameraLock);
    return m_PreviewIntegrationTime;
}

// Programs the sensor like SetPreviewExposure, but the achieved time is not saved, and each
// successful trigger replaces it.
void CameraManager::SetGrabbingExposure(double t)
{
    Guard guard(&cameraLock);
    double actual = 0.0;
    if (m_Camera.SetIntegrationTime(t, &actual) >= 0)
    {
        m_ExposureProgrammed = t;
        m_GrabbingIntegrationTime = actual;
    }
}

double CameraManager::GetGrabbingExposure()
{
    Guard guard(&cameraLock);
    return m_GrabbingIntegrationTime;
}

double CameraManager::ConvertDesiredIntegrationTimeToActual(double t)
{
    Guard guard(&cameraLock);
    double actual = t;
    // Falls back on the requested time, so the caller gets a number to work with even when the
    // camera cannot convert it.
    if (m_Camera.ConvertDesiredIntegrationTimeToActual(t, &actual) < 0)
        return t;
    return actual;
}

double CameraManager::Tolerance_mm()
{
    ParamManager* params = ParamManager::Instance();
    // Both parts are converted before the division: 3 over 2 gives 1.5 mm, where integer division
    // would give 1.
    return static_cast<double>(params->GetInt(QStringLiteral("SLIDERDETECTIONRADIUSTOLERANCEMMNUM"))) /
           static_cast<double>(params->GetInt(QStringLiteral("SLIDERDETECTIONRADIUSTOLERANCEMMDENOM")));
}

// Turns a radius in millimetres, widened or narrowed by a signed tolerance, into whole pixels.
// With 8 mm and 11.5 pixels per mm, a tolerance of 0.5 gives 97.75, so 98, and -0.5 gives 86.25,
// so 86.
uint32_t CameraManager::RadiusLimit(double nominalRadius_mm, double tolerance_mm)
{
    const double pixels = std::round((nominalRadius_mm + tolerance_mm) * GetPixelsPer_mm());
    // Negated so that NaN also gives 0; a test for pixels <= 0.0 would let it through to the cast.
    if (!(pixels > 0.0))
        return 0;
    // Saturates at the largest 32-bit value, since casting a double beyond it is undefined.
    if (pixels >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(pixels);
}

uint32_t CameraManager::GetSliderMinRadius(double nominalRadius_mm)
{
    // The tolerance goes in negative; if it exceeds the radius, the limit becomes 0.
    return RadiusLimit(nominalRadius_mm, -Tolerance_mm());
}

uint32_t CameraManager::GetSliderMaxRadius(double nominalRadius_mm)
{
    return RadiusLimit(nominalRadius_mm, Tolerance_mm());
}

// Takes the nominal radius from the stored hole box: half its width, turned into millimetres.
// RadiusLimit multiplies by the same scale again, so only the tolerance really depends on it. A
// box of 50 pixels with 0.5 mm at 11.5 pixels per mm gives 25 - 5.75 = 19.25, so 19.
uint32_t CameraManager::GetSliderMinRadius(bool isMeasWindow)
{
    const QRect box =
        GetBorders(isMeasWindow ? eCameraROI_GrayscaleMeasPosHoleSize : eCameraROI_GrayscaleCalPosHoleSize);
    return GetSliderMinRadius(box.width() * 0.5 / GetPixelsPer_mm());
}

// The upper counterpart: the same box of 50 pixels gives 25 + 5.75 = 30.75, so 31.
uint32_t CameraManager::GetSliderMaxRadius(bool isMeasWindow)
{
    const QRect box =
        GetBorders(isMeasWindow ? eCameraROI_GrayscaleMeasPosHoleSize : eCameraROI_GrayscaleCalPosHoleSize);
    return GetSliderMaxRadius(box.width() * 0.5 / GetPixelsPer_mm());
}

// --- Frames and modes ------------------------------------------------------------

void CameraManager::TriggerCameraAcquisition(double integrationTimeIntended, double* integrationTimeActual)
{
    Guard guard(&cameraLock);
    FrameAcquisition* acquisition = FrameAcquisition::Instance();
    // Polls once a millisecond with cameraLock held, so whatever frees the grabber must be able to
    // do so without that lock.
    while (!acquisition->CanIGrab())
    {
        Debug(QStringLiteral("Waiting to grab a frame with intended integration time %1")
                  .arg(integrationTimeIntended, 0, 'g'),
              ERROR_INT);
        QThread::msleep(1);
    }
    // A grabber left closed or out of step by a capture fault must be ready
    // before the pulse, or the frame would be lost too.
    acquisition->ReArmAfterFault();
    // The registers only on a change of exposure, each write 10 ms.
    double actual = m_GrabbingIntegrationTime;
    // NaN marks an exposure the sensor is not known to hold; it equals nothing, so the registers
    // are written then too.
    if (!(integrationTimeIntended == m_ExposureProgrammed))
    {
        if (m_Camera.SetIntegrationTime(integrationTimeIntended, &actual) < 0)
            throw STATUS_CAMERA_SETUP_ERROR;
        // Set only after the sensor accepted the time, so a refused request is tried again when it
        // is repeated.
        m_ExposureProgrammed = integrationTimeIntended;
    }
    if (m_Camera.AcquireImage(integrationTimeIntended, &actual) < 0)
        throw STATUS_CAMERA_BAD_CAPTURE_ERROR;
    // Counted once the pulse went out: a failed trigger brings no frame to wait for.
    acquisition->PrepareForGrab();
    m_GrabbingIntegrationTime = actual;
    *integrationTimeActual = actual;
}

void CameraManager::GetRawCroppedFrame(double integrationTimeIntended, int32_t left, int32_t top,
                                       int32_t width, int32_t height, CameraRawFrame* frame,
                                       eFilterWheel filter, bool flipImage)
{
    if (frame == nullptr)
        throw STATUS_BOOM_BAD_INDEX;
    // Held from the trigger until the frame has been fetched, so that no other grab or window
    // change comes between a pulse and its frame.
    Guard guard(&cameraLock);
    // A frame smaller than the region gets the whole raw frame's capacity
    // (the bin/skip and window may exceed the default frame size).
    const int64_t columns = std::min<int64_t>(std::max(width, 0), m_BinSkippedWidth.load());
    // A negative size counts as 0 and one beyond the image is cut to it, so the capacity test asks
    // only for pixels that can exist.
    const int64_t rows = std::min<int64_t>(std::max(height, 0), m_BinSkippedHeight.load());
    if (columns * rows > frame->GetMaxDataSize())
        frame->ResetMaxCameraSize(static_cast<uint32_t>(m_BinSkippedWidth.load()),
                                  static_cast<uint32_t>(m_BinSkippedHeight.load()));
    double actual = 0.0;
    TriggerCameraAcquisition(integrationTimeIntended, &actual);
    frame->m_IntegrationTime = actual;
    // Read between the pulse and the fetch, so the mask is taken close to the exposure and not
    // after the frame has arrived.
    frame->m_LampState = IlluminatorManager::Instance()->GetLampOnMask();
    FrameAcquisition::Instance()->AcquireCroppedFrame(left, top, width, height, frame, filter, flipImage);
}

void CameraManager::GetRawFullFrame(double integrationTimeIntended, CameraRawFrame* frame,
                                    eFilterWheel filter)
{
    // Taken before the sizes are read, so that the window cannot change between reading them and
    // the grab.
    Guard guard(&cameraLock);
    GetRawCroppedFrame(integrationTimeIntended, 0, 0, m_BinSkippedWidth.load(), m_BinSkippedHeight.load(),
                       frame, filter, false);
}

// Passes the pointer on as a signal. With a queued connection the slot runs later, so the frame
// has to outlive the delivery.
void CameraManager::OnFrameAcquired(STATUS_T status, CameraRawFrame* frame)
{
    emit FrameAcquired(status, frame);
}

void CameraManager::EnterStandby()
{
    Guard guard(&cameraLock);
    m_Camera.EnterStandby();
}

void CameraManager::ExitStandby()
{
    Guard guard(&cameraLock);
    // Fails harmlessly before the first initialisation.
    m_Camera.ExitStandby();
    // Runs the full set-up, so a sensor that starts well comes back with the preview gains,
    // whichever set it held before standby.
    ReInitialize();
}

// Starts the sensor, then loads the preview gains, the raw window and the exposure. A failed start
// is reported, but the window is still tried, so that the sizes and the pixel lists are worked out
// either way. The result is the status of the start alone; a window failure is only reported.
int CameraManager::ReInitialize()
{
    Guard guard(&cameraLock);
    const int status = m_Camera.Init();
    if (status < 0)
    {
        Fatal(QStringLiteral("Couldn't Init Camera, status %1").arg(status), STATUS_FAILED_TO_INIT, this);
    }
    else
    {
        // SelectGainSet would not do here: the remembered values may equal the preview set
        // although the sensor has just been started afresh.
        WriteGainSet(PreviewSet());
        Debug(QStringLiteral("Camera Init Complete %1").arg(status), DEBUG_INT);
    }
    try
    {
        // The window comes from the stored settings, so the variant that does not save is used.
        ConfigureRawImageBorders(static_cast<int16_t>(m_CameraROI_Left[eCameraROI_BayerCamera]),
                                 static_cast<int16_t>(m_CameraROI_Top[eCameraROI_BayerCamera]),
                                 static_cast<int16_t>(m_CameraROI_Width[eCameraROI_BayerCamera]),
                                 static_cast<int16_t>(m_CameraROI_Height[eCameraROI_BayerCamera]), m_BinSkip);
        Debug(QStringLiteral("Set Raw Image Borders Complete"), DEBUG_INT);
    }
    catch (STATUS_T thrown)
    {
        Fatal(QStringLiteral("Couldn't Set Image Borders"), thrown, this);
        // A window that configured rebuilt the lists itself.
        ReCalculateFOVSS_ROI();
    }
    // The sensor's set-up put its own exposure back.
    m_ExposureProgrammed = std::numeric_limits<double>::quiet_NaN();
    // If the sensor refuses this, the NaN above remains and the next grab programs its exposure
    // itself.
    SetGrabbingExposure(m_GrabbingIntegrationTime);
    return status;
}

int CameraManager::GetSensorRegister(uint8_t reg, uint16_t* value)
{
    Guard guard(&cameraLock);
    return m_Camera.GetRegister(reg, value);
}

// The remembered gains and exposure do not follow a register written here; a successful
// ReInitialize writes gains, window and exposure again.
int CameraManager::SetSensorRegister(uint8_t reg, uint16_t value)
{
    Guard guard(&cameraLock);
    return m_Camera.SetRegister(reg, value);
}
