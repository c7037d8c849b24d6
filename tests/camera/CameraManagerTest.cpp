// The camera manager in process on the simulated camera: the raw window and
// its sizes, camera.ini, the region lists, the hole radius limits, registers
// written only on a change, frames and their stamps, standby, the camera's
// pulse length and a re-initialisation with no sensor on the bus.

#include "camera/CameraManager.h"
#include "base/DataManager.h"
#include "base/ErrorLog.h"
#include "base/FileNames.h"
#include "base/ParamManager.h"
#include "camera/FrameAcquisition.h"
#include "drivers/CameraFixture.h"
#include "instrument/IlluminatorManager.h"
#include "support/StatusOf.h"
#include "support/WaitFor.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>

#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

namespace
{
// Each test drives the manager singleton through its public calls, then checks the result from
// three sides: the manager's getters, the simulated sensor's registers and frame counters, and the
// world's event trace. Tests that need a working camera start with Ready, which sets the camera up
// and turns the model's noise off so that pixels can be compared exactly. To check bus writes or
// trigger pulses, a test takes a trace position first and then looks at what came after it. The
// model is shared with other threads, so it is read under the world's mutex.
constexpr uint8_t REGISTER_OUTPUT_CONTROL = 0x07;

class CameraManagerTest : public CameraFixture
{
protected:
    // The first call constructs the manager, which reads camera.ini at that moment. A test that
    // needs its own file must therefore write it before anything calls this.
    static CameraManager* Manager() { return CameraManager::Instance(); }
    static QString IniPath() { return FileNames::PathInVolume(fvFACTORY, QStringLiteral("camera.ini")); }

    // It returns void because ASSERT_GE can only be used in such a function. Without the noise
    // switched off, the comparisons of pixels with Truth could not be exact.
    void Ready()
    {
        ASSERT_GE(Manager()->ReInitialize(), 0);
        std::lock_guard<std::recursive_mutex> lock(World().Mutex());
        Model().SetNoise(false);
    }
    // Take the position just before the calls to be checked and pass it as `since`, so that writes
    // made earlier, such as those of Ready, are left out.
    uint64_t Mark() { return World().LastTraceSeq(); }
    // Reads the register from the simulated sensor and not from the manager, so a test sees the
    // value that reached the chip and not the one the manager believes it sent.
    uint16_t SensorRegister(uint8_t reg)
    {
        std::lock_guard<std::recursive_mutex> lock(World().Mutex());
        return Model().Sensor().Register(reg);
    }
    uint64_t FramesMade()
    {
        std::lock_guard<std::recursive_mutex> lock(World().Mutex());
        return Model().FramesMade();
    }
    // Keeps the order of the writes and any repeats, so a test can compare a whole sequence as
    // well as a count. Writes to other bus addresses are filtered out.
    std::vector<uint8_t> WrittenRegisters(uint64_t since)
    {
        std::vector<uint8_t> regs;
        for (const RegisterWrite& write : Writes(I2C_ADDR_MT9P006, since))
            regs.push_back(write.reg);
        return regs;
    }
    // The sensor's noiseless value at raw (x, y) of a frame taken now.
    long Truth(int x, int y)
    {
        // The coordinates count pixels of the delivered frame, after binning: at bin/skip 4 the
        // last one is (651, 487). Call it while gains, exposure and lamps are still those of the
        // frame being checked.
        std::lock_guard<std::recursive_mutex> lock(World().Mutex());
        return std::lround(Model().Oracle().Expected(x, y));
    }
};
} // namespace

TEST_F(CameraManagerTest, TheRawWindowIsFittedToTheChipAndSizesTheFramesAndTheGrabber)
{
    Ready();
    struct Case
    {
        // The first four fields and the factor are what is asked for; the rest is what must come
        // out. In the last case a width of 3000 is cut to 2608, 2608 / 3 gives 869 and 100 / 3
        // gives 33, and the grabber takes 872 x 40.
        int16_t left, top, width, height;
        uint8_t binSkip;
        QRect window;
        uint16_t rawWidth, rawHeight;
        int32_t grabberWidth, grabberHeight;
    } cases[] = {
        // Made even, then binned by 4; the grabber rounds up to multiples of 8.
        {1, 3, 2607, 1951, 4, QRect(0, 2, 2606, 1950), 651, 487, 656, 488},
        // Moved left so that it fits.
        {1000, 0, 2608, 1952, 2, QRect(0, 0, 2608, 1952), 1304, 976, 1304, 976},
        // Bin/skip 0: the window itself.
        {100, 40, 640, 480, 0, QRect(100, 40, 640, 480), 640, 480, 640, 480},
        {8, 8, 3000, 100, 3, QRect(0, 8, 2608, 100), 869, 33, 872, 40},
    };
    for (const Case& c : cases)
    {
        // The left values differ from case to case, so this one number tells which case failed.
        SCOPED_TRACE(c.left);
        // Made anew for each case, so the count of 1 below belongs to this configuration alone.
        QSignalSpy changed(Manager(), &CameraManager::CameraBordersChanged);
        Manager()->ConfigureRawImageBorders(c.left, c.top, c.width, c.height, c.binSkip);
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(Manager()->GetBorders(eCameraROI_BayerCamera), c.window);
        uint16_t w = 0, h = 0;
        Manager()->GetCurrentRawImageSize(&w, &h);
        EXPECT_EQ(w, c.rawWidth);
        EXPECT_EQ(h, c.rawHeight);
        // One gray pixel stands for a 2 x 2 Bayer cell, so an odd last column or row is dropped:
        // 651 x 487 raw gives 325 x 243 gray.
        EXPECT_EQ(Manager()->GetGrayWidth(), c.rawWidth / 2);
        EXPECT_EQ(Manager()->GetGrayHeight(), c.rawHeight / 2);
        EXPECT_EQ(FrameAcquisition::Instance()->FrameGrabberWidth(), c.grabberWidth);
        EXPECT_EQ(FrameAcquisition::Instance()->FrameGrabberHeight(), c.grabberHeight);
        EXPECT_EQ(Manager()->GetFullROI_Bayer().size(), c.rawWidth * c.rawHeight);
        EXPECT_EQ(Manager()->GetFullROI_Grayscale().size(), (c.rawWidth / 2) * (c.rawHeight / 2));
        // The list holds row-by-row pixel indexes starting at 0, so its last entry is one less
        // than its size: 325 x 243 - 1 = 78974 in the first case.
        EXPECT_EQ(Manager()->GetFullROI_Grayscale().last(), (c.rawWidth / 2) * (c.rawHeight / 2) - 1);
        // The sensor's window past its black boundary.
        EXPECT_EQ(SensorRegister(0x01), c.window.top() + 50);
        EXPECT_EQ(SensorRegister(0x02), c.window.left() + 10);
        // The size registers take the size minus one, in chip pixels before binning. The first
        // case writes 1949 here and 2605 for the width, although its frame is only 651 x 487.
        EXPECT_EQ(SensorRegister(0x03), c.window.height() - 1);
        EXPECT_EQ(SensorRegister(0x04), c.window.width() - 1);
    }
    // A factor the sensor does not know changes nothing.
    EXPECT_EQ(StatusOf([] { Manager()->ConfigureRawImageBorders(0, 0, 640, 480, 1); }), STATUS_BAD_CMD_ARG);
    // These are the values of the last case in the table, so reordering the cases means changing
    // them too.
    EXPECT_EQ(Manager()->GetBorders(eCameraROI_BayerCamera), QRect(0, 8, 2608, 100));
    EXPECT_EQ(Manager()->GetBinSkip(), 3);
}

TEST_F(CameraManagerTest, WithoutASensorReInitialisingFailsAndTheWindowCollapses)
{
    // The fault has to be in place before ReInitialize looks for the sensor.
    World().SetFault(QStringLiteral("camera-sensor"), Absent());
    // The system status keeps the first failure, so an older one would hide the status checked
    // below.
    ASSERT_EQ(DataManager::Instance()->SystemStatus(), STATUS_OK);
    QSignalSpy updated(Manager(), &CameraManager::CameraROIsUpdated);
    EXPECT_EQ(Manager()->ReInitialize(), -99);
    // The first failure latches; the borders' failure after it is logged too.
    EXPECT_EQ(DataManager::Instance()->SystemStatus(), STATUS_FAILED_TO_INIT);
    const QStringList errors = ErrorLog::Instance()->GetErrorsAll();
    EXPECT_FALSE(errors.filter("Couldn't Init Camera, status -99").isEmpty())
        << errors.join('\n').toStdString();
    EXPECT_FALSE(errors.filter("Couldn't set camera borders").isEmpty()) << errors.join('\n').toStdString();
    // Values other than 0 at the start prove that the call writes the zeros and does not just
    // leave the variables alone.
    uint16_t w = 7, h = 7;
    Manager()->GetCurrentRawImageSize(&w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(FrameAcquisition::Instance()->FrameGrabberWidth(), 0);
    // The region lists are announced as updated even after a failed set-up; with no gray image to
    // cover, they are empty.
    EXPECT_EQ(updated.count(), 1);
    EXPECT_TRUE(Manager()->GetMeasWindowROI_Grayscale().isEmpty());
    // No frame to take: the trigger is refused, not waited for.
    CameraRawFrame frame;
    EXPECT_EQ(StatusOf([&] { Manager()->GetRawFullFrame(0.01, &frame, eFilterWheelOPEN); }),
              STATUS_CAMERA_SETUP_ERROR);
}

TEST_F(CameraManagerTest, CameraIniHoldsEveryKeyAndLoadsBack)
{
    // Every key with a value unlike its default, as a host would put the file.
    const struct
    {
        const char* key;
        const char* value;
    } keys[] = {
        {"CAMERA_LEFT", "8"},
        {"CAMERA_TOP", "4"},
        {"CAMERA_WIDTH", "1600"},
        {"CAMERA_HEIGHT", "1200"},
        {"FOVSSLEFT_LEFT", "6"},
        {"FOVSSLEFT_TOP", "70"},
        {"FOVSSLEFT_WIDTH", "30"},
        {"FOVSSLEFT_HEIGHT", "90"},
        {"FOVSSRIGHT_LEFT", "280"},
        {"FOVSSRIGHT_TOP", "71"},
        {"FOVSSRIGHT_WIDTH", "20"},
        {"FOVSSRIGHT_HEIGHT", "91"},
        {"VIEWINGWINDOW_LEFT", "60"},
        {"VIEWINGWINDOW_TOP", "20"},
        {"VIEWINGWINDOW_WIDTH", "190"},
        {"VIEWINGWINDOW_HEIGHT", "180"},
        {"CALPOSWINDOW_LEFT", "1"},
        {"CALPOSWINDOW_TOP", "2"},
        {"CALPOSWINDOW_WIDTH", "40"},
        {"CALPOSWINDOW_HEIGHT", "41"},
        {"MEASPOSWINDOW_LEFT", "600"},
        {"MEASPOSWINDOW_TOP", "3"},
        {"MEASPOSWINDOW_WIDTH", "42"},
        {"MEASPOSWINDOW_HEIGHT", "43"},
        {"CALPOSHOLE_LEFT", "601"},
        {"CALPOSHOLE_TOP", "5"},
        {"CALPOSHOLE_WIDTH", "44"},
        {"CALPOSHOLE_HEIGHT", "45"},
        {"MEASPOSHOLE_LEFT", "603"},
        {"MEASPOSHOLE_TOP", "6"},
        {"MEASPOSHOLE_WIDTH", "46"},
        {"MEASPOSHOLE_HEIGHT", "47"},
        {"BIN_SKIP", "2"},
        {"GAIN_RED", "11"},
        {"GAIN_GREEN1", "12"},
        {"GAIN_GREEN2", "13"},
        {"GAIN_BLUE", "14"},
        {"OFFSET_RED", "42"},
        {"OFFSET_GREEN1", "43"},
        {"OFFSET_GREEN2", "44"},
        {"OFFSET_BLUE", "45"},
        {"PREVIEW_GAIN_RED", "21"},
        {"PREVIEW_GAIN_GREEN1", "22"},
        {"PREVIEW_GAIN_GREEN2", "23"},
        {"PREVIEW_GAIN_BLUE", "24"},
        {"PREVIEW_OFFSET_RED", "31"},
        {"PREVIEW_OFFSET_GREEN1", "32"},
        {"PREVIEW_OFFSET_GREEN2", "33"},
        {"PREVIEW_OFFSET_BLUE", "34"},
        {"SURFACE_MAP_GAIN_RED", "51"},
        {"SURFACE_MAP_GAIN_GREEN1", "52"},
        {"SURFACE_MAP_GAIN_GREEN2", "53"},
        {"SURFACE_MAP_GAIN_BLUE", "54"},
        {"SURFACE_MAP_OFFSET_RED", "61"},
        {"SURFACE_MAP_OFFSET_GREEN1", "62"},
        {"SURFACE_MAP_OFFSET_GREEN2", "63"},
        {"SURFACE_MAP_OFFSET_BLUE", "64"},
        {"TRIGGER_TIME_US", "650"},
        {"DETECTION_METHOD_MEAS", "1"},
        {"DETECTION_METHOD_CAL", "2"},
        {"PIXELS_PER_MM", "11.25"},
        {"FOCUS_METRIC", "0.30000000000000004"},
        {"PREVIEW_INTEGRATION_TIME", "0.020000000000000004"},
    };
    {
        // The inner block destroys this object before the manager is created. The destructor
        // writes the keys to disk, so the manager's constructor finds them there.
        QSettings file(IniPath(), QSettings::IniFormat);
        for (const auto& k : keys)
            file.setValue(k.key, k.value);
    }
    CameraManager* manager = Manager(); // loads the file at construction
    EXPECT_EQ(manager->GetBorders(eCameraROI_BayerCamera), QRect(8, 4, 1600, 1200));
    EXPECT_EQ(manager->GetBorders(eCameraROI_GrayscaleMeasPosHoleSize), QRect(603, 6, 46, 47));
    EXPECT_EQ(manager->GetViewingWindow(), QRect(60, 20, 190, 180));
    EXPECT_EQ(manager->GetBinSkip(), 2);
    EXPECT_EQ(manager->GetRedGainMeasure(), 11);
    EXPECT_EQ(manager->GetBlueOffsetMeasure(), 45);
    EXPECT_EQ(manager->GetGreen2GainPreview(), 23);
    EXPECT_EQ(manager->GetGreen1OffsetPreview(), 32);
    EXPECT_EQ(manager->GetTriggerTime_us(), 650u);
    EXPECT_EQ(manager->GetSliderDetectionMethodMeas(), 1);
    EXPECT_EQ(manager->GetSliderDetectionMethodCal(), 2);
    EXPECT_EQ(manager->GetPixelsPer_mm(), 11.25);
    // The double sum 0.1 + 0.2 is 0.30000000000000004, not 0.3. The exact comparison fails if
    // loading drops any digit.
    EXPECT_EQ(manager->GetFocusMetric(), 0.1 + 0.2);
    EXPECT_EQ(manager->GetPreviewExposure(), 0.020000000000000004);

    // A save rewrites the whole file: every key again, with the same values.
    QFile::remove(IniPath());
    // The value is unchanged, but setting it still saves. As the file was removed just before,
    // each key found below must come from this save.
    manager->SetFocusMetric(0.1 + 0.2);
    QSettings file(IniPath(), QSettings::IniFormat);
    // The equal count catches a key that is saved but not listed, so a new setting must be added
    // to the table as well.
    EXPECT_EQ(file.allKeys().size(), static_cast<int>(sizeof(keys) / sizeof(keys[0])));
    // Compared as text, so the way a number is written matters too: 11.25 must come back as
    // "11.25", with no extra digits.
    for (const auto& k : keys)
        EXPECT_EQ(file.value(k.key).toString(), QString(k.value)) << k.key;
    EXPECT_EQ(QFile::permissions(IniPath()) & (QFile::WriteGroup | QFile::WriteOther), 0);

    // Absent keys keep the defaults.
    QFile::remove(IniPath());
    // Load starts from the defaults and not from the current values: BIN_SKIP was 2 a moment ago
    // and is 4 after loading without a file.
    manager->Load();
    EXPECT_EQ(manager->GetBorders(eCameraROI_GrayscaleFOVSS_Right), QRect(288, 75, 25, 98));
    EXPECT_EQ(manager->GetBinSkip(), 4);
    EXPECT_EQ(manager->GetBlueGainMeasure(), 18);
    EXPECT_EQ(manager->GetRedOffsetPreview(), 41);
    EXPECT_EQ(manager->GetTriggerTime_us(), 500u);
    EXPECT_EQ(manager->GetPixelsPer_mm(), 11.5);
    EXPECT_EQ(manager->GetPreviewExposure(), 0.0125);
}

// The limits come from stored settings alone, so no camera set-up is needed. For the 50-pixel box
// the radius is 25 pixels and the tolerance 0.25 x 11.5 = 2.875 pixels, giving 22.125 and 27.875,
// rounded to 22 and 28.
TEST_F(CameraManagerTest, HoleRadiusLimitsFollowTheScaleAndTheTolerance)
{
    // A 50-pixel hole box at 11.5 pixels per mm, tolerance 1/4 mm.
    EXPECT_EQ(Manager()->GetSliderMinRadius(true), 22u);
    EXPECT_EQ(Manager()->GetSliderMaxRadius(true), 28u);
    EXPECT_EQ(Manager()->GetSliderMinRadius(false), 22u);
    EXPECT_EQ(Manager()->GetSliderMaxRadius(false), 28u);
    // The argument false selects the calibration position, whose box is changed here; half of its
    // 30 pixels is the radius of 15 used below.
    Manager()->SetBorders(eCameraROI_GrayscaleCalPosHoleSize, QRect(0, 0, 30, 30));
    EXPECT_EQ(Manager()->GetSliderMaxRadius(false), 18u); // round((15 / 11.5 + 0.25) x 11.5) = 17.875
    // The tolerance is stored as a fraction, here 1/2 mm. The next calls already use it, so the
    // limits are worked out from the current parameters.
    ParamManager::Instance()->SetInt(QStringLiteral("SLIDERDETECTIONRADIUSTOLERANCEMMNUM"), 1);
    ParamManager::Instance()->SetInt(QStringLiteral("SLIDERDETECTIONRADIUSTOLERANCEMMDENOM"), 2);
    // A floating-point argument is a radius in mm, while a bool picks one of the stored hole
    // boxes.
    EXPECT_EQ(Manager()->GetSliderMinRadius(2.0), 17u); // 1.5 x 11.5 = 17.25
    EXPECT_EQ(Manager()->GetSliderMaxRadius(2.0), 29u); // 2.5 x 11.5 = 28.75
    // (0.1 - 0.5) x 11.5 is -4.6. The result is unsigned, so it has to be held at 0 before the
    // conversion.
    EXPECT_EQ(Manager()->GetSliderMinRadius(0.1), 0u);  // below 0
}

TEST_F(CameraManagerTest, RegionListsStayInsideTheImageAndOnlyTheirRegionsRebuildThem)
{
    Ready(); // bin/skip 4: a gray image of 326 x 244
    ASSERT_EQ(Manager()->GetGrayWidth(), 326);
    ASSERT_EQ(Manager()->GetGrayHeight(), 244);
    // The default viewing window (63, 22) 200 x 200, row by row.
    const PixelsInROI_Grayscale_Vector window = Manager()->GetMeasWindowROI_Grayscale();
    ASSERT_EQ(window.size(), 200 * 200);
    // An index is row x width + column, here 22 x 326 + 63 = 7235. The last pixel lies in row 22 +
    // 199 = 221 and column 63 + 199 = 262.
    EXPECT_EQ(window.first(), 22 * 326 + 63);
    EXPECT_EQ(window.last(), 221 * 326 + 262);
    // Each gray pixel maps to the four Bayer pixels of its cell.
    EXPECT_EQ(Manager()->GetMeasWindowROI_Bayer().size(), 4 * 200 * 200);

    // Created after Ready, so the signals of the set-up are not counted.
    QSignalSpy updated(Manager(), &CameraManager::CameraROIsUpdated);
    QSignalSpy viewing(Manager(), &CameraManager::ViewingWindowChanged);
    // The hole box has no pixel list of its own, so storing it rebuilds and announces nothing.
    Manager()->SetBorders(eCameraROI_GrayscaleCalPosHoleSize, QRect(1, 1, 10, 10));
    EXPECT_EQ(updated.count(), 0);
    // Past the right and the bottom edge: only the pixels inside, none wrapped into the next row.
    Manager()->SetBorders(eCameraROI_GrayscaleFOVSS_Left, QRect(320, 240, 10, 10));
    EXPECT_EQ(updated.count(), 1);
    const PixelsInROI_Grayscale_Vector left = Manager()->GetFovssL_ROI_Grayscale();
    // Columns 320 to 325 and rows 240 to 243 remain of the 10 x 10 box.
    EXPECT_EQ(left.size(), 6 * 4);
    for (const int32_t g : left)
    {
        // A pixel that ran over the right edge would turn up as column 0 to 3 of the next row, and
        // this check would catch it.
        EXPECT_GE(g % 326, 320);
        EXPECT_LT(g, 326 * 244);
    }
    const PixelsInROI_Grayscale_Vector right = Manager()->GetFovssR_ROI_Grayscale();
    EXPECT_EQ(right.size(), 25 * 98);
    // The order is fixed: left strip first, then right. The Bayer list is converted from the same
    // joined list.
    EXPECT_EQ(Manager()->GetFovssROI_Grayscale(), left + right);
    EXPECT_EQ(Manager()->GetFovssROI_Bayer(), ConvertGrayscaleROI_ToBayerROI(326, left + right));
    // Wholly outside: nothing.
    Manager()->SetBorders(eCameraROI_GrayscaleFOVSS_Right, QRect(400, 10, 5, 5));
    EXPECT_TRUE(Manager()->GetFovssR_ROI_Grayscale().isEmpty());
    EXPECT_EQ(updated.count(), 2);

    // Built from two corners, a QRect includes both: columns 10 to 19 and rows 12 to 13 make 10 x
    // 2, the 20 pixels expected below.
    Manager()->SetViewingWindow(QRect(QPoint(10, 12), QPoint(19, 13)));
    ASSERT_EQ(viewing.count(), 1);
    EXPECT_EQ(viewing.at(0).at(0).toRect(), QRect(10, 12, 10, 2));
    EXPECT_EQ(Manager()->GetMeasWindowROI_Grayscale().size(), 20);
    // Read back without any explicit save, so setting the viewing window must have stored it
    // already.
    QSettings file(IniPath(), QSettings::IniFormat);
    EXPECT_EQ(file.value("VIEWINGWINDOW_HEIGHT").toInt(), 2);
    // The camera window cannot be changed through SetBorders, since it also decides the frame and
    // grabber sizes; ConfigureRawImageBorders and SetRawImageBorders are the calls for it.
    EXPECT_EQ(StatusOf([] { Manager()->SetBorders(eCameraROI_BayerCamera, QRect(0, 0, 8, 8)); }),
              STATUS_BAD_CMD_ARG);
}

TEST_F(CameraManagerTest, RegionListsAreRebuiltWhenTheGreyImageChanges)
{
    Ready();
    const QRect window = Manager()->GetViewingWindow(); // (63, 22) 200 x 200
    QSignalSpy updated(Manager(), &CameraManager::CameraROIsUpdated);
    QSignalSpy viewing(Manager(), &CameraManager::ViewingWindowChanged);
    // Written while the grey image is 1 x 1: an empty list, the rectangle as written.
    Manager()->SetRawImageBorders(0, 0, 8, 8, 4);
    Manager()->SetBorders(eCameraROI_GrayscaleViewingWindow, window);
    EXPECT_EQ(viewing.count(), 1);
    EXPECT_TRUE(Manager()->GetMeasWindowROI_Grayscale().isEmpty());
    Manager()->SetRawImageBorders(0, 0, 2608, 1952, 4);
    // One update for shrinking the image, one for writing the window and one for growing the image
    // back.
    EXPECT_EQ(updated.count(), 3);
    EXPECT_EQ(Manager()->GetViewingWindow(), window);
    PixelsInROI_Grayscale_Vector list = Manager()->GetMeasWindowROI_Grayscale();
    ASSERT_EQ(list.size(), 200 * 200);
    EXPECT_EQ(list.last(), 221 * 326 + 262);
    // The side-sensor list is rebuilt as well, although nobody wrote its rectangle.
    EXPECT_EQ(Manager()->GetFovssL_ROI_Grayscale().size(), 35 * 98);

    // At bin/skip 0 the grey image is 1304 wide; back at 4 a window written then
    // is cut to the 244 rows, and kept as written.
    Manager()->SetBinSkip(0);
    // The rectangle is in gray pixels and is not rescaled with the factor; only the row length in
    // the index changes, from 326 to 1304.
    EXPECT_EQ(Manager()->GetMeasWindowROI_Grayscale().first(), 22 * 1304 + 63);
    Manager()->SetBorders(eCameraROI_GrayscaleViewingWindow, QRect(42, 3, 241, 251));
    Manager()->SetBinSkip(4);
    EXPECT_EQ(Manager()->GetViewingWindow(), QRect(42, 3, 241, 251));
    list = Manager()->GetMeasWindowROI_Grayscale();
    // Rows 3 to 253 are asked for and 3 to 243 exist, which leaves 241. Columns 42 to 282 all fit,
    // also 241.
    ASSERT_EQ(list.size(), 241 * 241);
    EXPECT_EQ(list.first(), 3 * 326 + 42);
    EXPECT_EQ(list.last(), 243 * 326 + 282);
    EXPECT_EQ(Manager()->GetMeasWindowROI_Bayer(), ConvertGrayscaleROI_ToBayerROI(326, list));
}

TEST_F(CameraManagerTest, RegistersAreWrittenOnlyWhenTheSetOrTheExposureChanges)
{
    Ready();
    CameraRawFrame frame;
    Manager()->SetRedGainMeasure(12); // stored only
    uint64_t seq = Mark();
    EXPECT_TRUE(WrittenRegisters(seq).empty());

    // The sensor holds the preview set after the set-up: the measurement set is written whole, in order.
    Manager()->PrepareCameraForMeas();
    EXPECT_EQ(WrittenRegisters(seq), (std::vector<uint8_t>{0x2C, 0x2D, 0x2B, 0x2E, 0x64, 0x63, 0x60, 0x61}));
    // Register 0x2D carries the red gain, so the value stored at the start reaches the sensor only
    // with this switch of sets.
    EXPECT_EQ(SensorRegister(0x2D), 12);
    EXPECT_EQ(Manager()->GetRedGain(), 12);
    seq = Mark();
    Manager()->PrepareCameraForMeas();
    // The surface-map set equals the preview set by default.
    Manager()->PrepareCameraForPreview();
    // Both calls are counted together: the eight writes belong to the preview set, so repeating
    // the measurement set wrote nothing.
    EXPECT_EQ(WrittenRegisters(seq).size(), 8u);
    seq = Mark();
    // What counts is the values the sensor holds, not which set was asked for: a set with equal
    // values costs no bus traffic.
    Manager()->PrepareCameraForSurfaceMap();
    EXPECT_TRUE(WrittenRegisters(seq).empty());

    // Two frames at one exposure: the exposure's two registers once, two pulses.
    seq = Mark();
    Manager()->GetRawFullFrame(0.01, &frame, eFilterWheelOPEN);
    Manager()->GetRawFullFrame(0.01, &frame, eFilterWheelOPEN);
    EXPECT_EQ(WrittenRegisters(seq), (std::vector<uint8_t>{0x08, 0x09}));
    EXPECT_EQ(World().TraceSince(seq, QStringLiteral("trigger")).size(), 2u);
    seq = Mark();
    Manager()->GetRawFullFrame(0.01, &frame, eFilterWheelOPEN);
    EXPECT_TRUE(WrittenRegisters(seq).empty());
    Manager()->GetRawFullFrame(0.02, &frame, eFilterWheelOPEN);
    EXPECT_EQ(WrittenRegisters(seq), (std::vector<uint8_t>{0x08, 0x09}));
}

TEST_F(CameraManagerTest, AFullFrameCarriesTheActualExposureTheLampsAndTheWorldsPixels)
{
    Ready();
    IlluminatorManager::Instance()->SetIntensity(eIlluminator2, eIllum_Channel_White, 50.0);
    IlluminatorManager::Instance()->SetEnabled(eIlluminator2, true);
    CameraRawFrame frame;
    // 88e6 x 0.02 + 426 = 1760426 clocks hold 501 whole rows of 3508, so the actual time is (501 x
    // 3508 - 426) / 88e6, about 19.967 ms. Rounding down keeps it from exceeding the requested
    // time.
    const double actual = Manager()->ConvertDesiredIntegrationTimeToActual(0.02);
    // Whole rows of (2608 + 900) / 88 MHz.
    EXPECT_NEAR(actual, (std::floor((426 + 88e6 * 0.02) / 3508) * 3508 - 426) / 88e6, 1e-12);
    Manager()->GetRawFullFrame(0.02, &frame, eFilterWheel550);
    EXPECT_EQ(frame.m_Width, 652u);
    EXPECT_EQ(frame.m_Height, 488u);
    EXPECT_EQ(frame.m_LampState, 0x2u);
    EXPECT_EQ(frame.m_WaveLength, 550u);
    // The frame carries the exposure in single precision, so the expected value goes through float
    // as well; the manager itself keeps the full double.
    EXPECT_EQ(frame.m_IntegrationTime, static_cast<double>(static_cast<float>(actual)));
    EXPECT_EQ(Manager()->GetGrabbingExposure(), actual);
    // Not flipped: row 0 is the sensor's first row.
    EXPECT_EQ(frame.GetImageData()[0], Truth(0, 0));
    EXPECT_EQ(frame.GetImageData()[487 * 652 + 651], Truth(651, 487));
    // The lamps stay on until the last Truth call, which works out the pixel for the light present
    // at that time.
    IlluminatorManager::Instance()->SetAllEnabled(false);
}

TEST_F(CameraManagerTest, TheAcquisitionWorkersReportComesBackAsTheManagersOwn)
{
    Ready();
    // As start-up connects them.
    FrameAcquisition::Instance()->Init(Manager());
    // Emitted on the manager's thread: what it reports is taken under a lock.
    std::mutex lock;
    std::vector<std::pair<STATUS_T, CameraRawFrame*>> acquired;
    // With a direct connection the lambda runs on the emitting thread, hence the mutex around
    // `acquired`.
    const QMetaObject::Connection watch = QObject::connect(
        Manager(), &CameraManager::FrameAcquired, Manager(),
        [&](STATUS_T status, CameraRawFrame* frame)
        {
            std::lock_guard<std::mutex> guard(lock);
            acquired.emplace_back(status, frame);
        },
        Qt::DirectConnection);
    CameraRawFrame frame;
    Manager()->GetRawFullFrame(0.01, &frame, eFilterWheelOPEN);
    // The report may arrive after GetRawFullFrame has returned, so the test waits for it.
    const bool came = WaitFor(
        [&]
        {
            std::lock_guard<std::mutex> guard(lock);
            return acquired.size() == 1;
        });
    // The lambda refers to local variables, so it is disconnected before the ASSERT below can
    // leave the test early.
    QObject::disconnect(watch);
    ASSERT_TRUE(came);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(acquired.at(0).first, STATUS_OK);
    // The same address, so the report hands on the caller's own frame and not a copy.
    EXPECT_EQ(acquired.at(0).second, &frame);
}

TEST_F(CameraManagerTest, BinSkipTwoGivesTheFrameTheCapacityItNeeds)
{
    Ready();
    Manager()->SetBinSkip(2);
    uint16_t w = 0, h = 0;
    Manager()->GetCurrentRawImageSize(&w, &h);
    ASSERT_EQ(w, 1304);
    ASSERT_EQ(h, 976);
    EXPECT_EQ(QSettings(IniPath(), QSettings::IniFormat).value("BIN_SKIP").toInt(), 2);
    CameraRawFrame frame; // the default capacity, 688 x 502
    // 688 x 502 is 345376 pixels and the frame needs 1272704. Without this gap the test would not
    // show that the frame's buffer grows.
    ASSERT_LT(frame.GetMaxDataSize(), 1304 * 976);
    Manager()->GetRawFullFrame(0.01, &frame, eFilterWheelOPEN);
    EXPECT_EQ(frame.m_Width, 1304u);
    EXPECT_EQ(frame.m_Height, 976u);
    EXPECT_EQ(frame.GetImageData()[975 * 1304 + 1303], Truth(1303, 975));
    // A cropped frame of it, flipped.
    CameraRawFrame crop;
    // The crop covers rows 900 to 975. Flipping reverses the rows and not the columns, so its
    // first pixel is column 1200 of row 975.
    Manager()->GetRawCroppedFrame(0.01, 1200, 900, 100, 76, &crop, eFilterWheelOPEN, true);
    EXPECT_EQ(crop.m_Width, 100u);
    EXPECT_EQ(crop.m_Height, 76u);
    EXPECT_EQ(crop.GetImageData()[0], Truth(1200, 975));
}

TEST_F(CameraManagerTest, StandbyStopsTheFramesAndLeavingItSetsTheCameraUpAgain)
{
    Ready();
    CameraRawFrame frame;
    // This exposure of 0.01 becomes the grabbing exposure that must be back in the sensor after
    // standby.
    Manager()->GetRawFullFrame(0.01, &frame, eFilterWheelOPEN);
    Manager()->EnterStandby();
    EXPECT_EQ(SensorRegister(REGISTER_OUTPUT_CONTROL) & 0x0002, 0);
    // A pulse in standby renders nothing (a grab would wait it out and close the capture).
    const uint64_t made = FramesMade();
    uint64_t dropped = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(World().Mutex());
        dropped = Model().Dropped();
    }
    double actual = 0.0;
    Manager()->TriggerCameraAcquisition(0.01, &actual);
    {
        std::lock_guard<std::recursive_mutex> lock(World().Mutex());
        // The model did see the pulse and counted it as dropped, which rules out that no pulse was
        // sent.
        EXPECT_EQ(Model().Dropped(), dropped + 1);
    }
    EXPECT_EQ(FramesMade(), made);

    // A red gain of 30 in the measurement set, chosen during standby, makes it visible which set
    // the sensor holds afterwards: the preview set has 10.
    Manager()->SetRedGainMeasure(30);
    Manager()->PrepareCameraForMeas();
    QSignalSpy updated(Manager(), &CameraManager::CameraROIsUpdated);
    Manager()->ExitStandby();
    EXPECT_EQ(updated.count(), 1);
    EXPECT_NE(SensorRegister(REGISTER_OUTPUT_CONTROL) & 0x0002, 0);
    // The set-up put the preview set back, and the grabbing exposure.
    EXPECT_EQ(SensorRegister(0x2D), 10);
    EXPECT_EQ(Manager()->GetRedGain(), 10);
    // (426 + 880000) / 3508 is 250.97, cut to 250 rows.
    EXPECT_EQ(SensorRegister(0x09), static_cast<int>((426 + 88e6 * 0.01) / 3508));
    Manager()->GetRawFullFrame(0.01, &frame, eFilterWheelOPEN);
    // Counted from before standby was left, so the set-up itself must not have made a frame.
    EXPECT_EQ(FramesMade(), made + 1);
}

TEST_F(CameraManagerTest, TheCamerasPulseLengthIsSetWithoutTouchingTheStoredTriggerTime)
{
    Ready();
    EXPECT_EQ(Manager()->SetCameraTriggerTime_us(800), 800u);
    EXPECT_EQ(Manager()->GetCameraTriggerTime_us(), 800u);
    const uint64_t seq = Mark();
    CameraRawFrame frame;
    Manager()->GetRawFullFrame(0.01, &frame, eFilterWheelOPEN);
    const std::vector<SimTraceEvent> pulses = World().TraceSince(seq, QStringLiteral("trigger"));
    ASSERT_EQ(pulses.size(), 1u);
    EXPECT_EQ(pulses[0].data.value("request").toInt(), 800);
    // The camera now pulses for 800 us while the stored setting stays at 500, and the save below
    // writes the stored one.
    EXPECT_EQ(Manager()->GetTriggerTime_us(), 500u);
    Manager()->SetFocusMetric(1.0); // a save
    EXPECT_EQ(QSettings(IniPath(), QSettings::IniFormat).value("TRIGGER_TIME_US").toInt(), 500);
}
