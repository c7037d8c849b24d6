#pragma once

// What the instrument was given or learned at the factory. The scalar data
// (dates, first-use flag, the per-position values, the plaque curves) lives
// in "factorymanager.ini" of the factory volume; the bias and dark-current
// frames, the reflectance cubes, the black raw cube and the RGB look-up table
// live in files of their own beside it.
//
// One lock serialises every setter, Save and the loaders. The pixel and table
// getters take none: the pipelines read them while no calibration or command
// writes (the writers run on the operation and command threads between
// measurements).

#include "base/Instrument.h"
#include "base/StatusCodes.h"
#include "base/XObjectWithSettings.h"
#include "image/ImageHelper.h"
#include "image/ZEL_Calibrated_Reflectance_Image.h"
#include "image/ZEL_Camera_Raw_Image.h"

#include <QByteArray>
#include <QDateTime>
#include <QSize>
#include <QString>
#include <QVector>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

class ImageCubeMeasurement;

enum eFactoryReflCube : int32_t
{
    eFactoryCubeMeasPlaneFlatFieldReflCube = 0,
    eFactoryCubeCalPlaqueReflCube = 1,
    NUM_FACTORY_REFL_CUBES = 2,
};

enum eFactoryRawCube : int32_t
{
    eFactoryCubeCalBlackRawCube = 0,
    NUM_FACTORY_RAW_CUBES = 1,
};

// The C-detection columns: from the white calibration (left, right, centre,
// left-right mean) and from the side-sensor calibration.
enum eCrudRegions : int32_t
{
    eCrudCalWhiteFovssL = 0,
    eCrudCalWhiteFovssR = 1,
    eCrudCalWhiteFovssC = 2,
    eCrudCalWhiteFovssLR = 3,
    eCrudCalSS_FovssL = 4,
    eCrudCalSS_FovssR = 5,
    eCrudCalSS_FovssLR = 6,
    NUM_CRUD_REGIONS = 7,
};

// The three C-detection values a lit packet carries.
enum _eCrudLocations : int32_t
{
    eCrudLocationsL = 0,
    eCrudLocationsR = 1,
    eCrudLocationsC = 2,
    NUM_CRUD_LOCATIONS = 3,
};

enum eCalPlaqueID : int32_t
{
    eCalPlaqueID_White = 0,
    eCalPlaqueID_Trap = 1,
    eCalPlaqueID_Green = 2,
    NUM_CAL_PLAQUE_ID = 3,
};

enum eRGB : int32_t
{
    eRED = 0,
    eGREEN = 1,
    eBLUE = 2,
    NUM_RGB = 3,
};

// The per-position value families, one value for each of the 36 positions;
// the FILTER commands name them in this order.
enum eFactoryValue : int32_t
{
    eFactoryCalExposure = 0,
    eFactoryFlexProfile,
    eFactoryMeasExposure,
    eFactoryLampOffExposure,
    eFactoryLampStabilization,
    eFactoryFovssCalScaleMeas,
    eFactoryFovssCalScaleFactory,
    eFactoryCalWhiteScale,
    eFactoryIntensityBlue1,
    eFactoryIntensityBlue2,
    eFactoryIntensityBlue3,
    eFactoryIntensityWhite1,
    eFactoryIntensityWhite2,
    eFactoryIntensityWhite3,
    eFactoryCWL,
    eFactoryCrudBCRA,
    eFactoryCrudFirst, // then one per eCrudRegions
    NUM_FACTORY_VALUES = eFactoryCrudFirst + NUM_CRUD_REGIONS,
};

// The factory-learn operation's detail word: the low half is the number of
// frames to average, and the first request bit set, in the order below, acts.
enum : uint32_t
{
    FACTORY_LEARN_FRAME_COUNT = 0x0000FFFF,
    FACTORY_LEARN_BIAS = 0x00010000,
    FACTORY_LEARN_DARK_CURRENT = 0x00020000,
    FACTORY_LEARN_MEAS_PLANE_FF_CUBE = 0x00100000,
    FACTORY_LEARN_CAL_PLAQUE_CUBE = 0x00040000,
    FACTORY_LEARN_CRUD = 0x00200000,
};

class FactoryDataManager : public XObjectWithSettings
{
    Q_OBJECT

public:
    static const char* const FILE_NAME;      // "factorymanager.ini"
    static const char* const DAMAGED_SUFFIX; // ".damaged", the kept copy of a damaged FILE_NAME
    static const char* const BIAS_FRAME_FILE;
    static const char* const DARK_CURRENT_FRAME_FILE;
    static const char* const MEAS_PLANE_FF_CUBE_FILE;
    static const char* const CAL_PLAQUE_CUBE_FILE;
    static const char* const CAL_BLACK_CUBE_FILE;
    static const char* const LUT_RGB_FILE;
    static const char* const CAL_WHITE_CUBE_FILE;
    static const char* const CAL_SIDE_SENSOR_CUBE_FILE;

    static constexpr int32_t NUM_CUBE_SLOTS = 30;
    static constexpr int32_t NUM_RAW_CUBE_SLOTS = 61;
    static constexpr int32_t NUM_PLAQUE_VALUES = 31;
    static constexpr int32_t LUT_ENTRIES = 4096;
    static constexpr int32_t LUT_BYTES = LUT_ENTRIES * NUM_RGB * 2;

    static FactoryDataManager* Instance();

    void SetAllToDefaults() override;
    // Throws STATUS_FILE_WRITE_FAIL when the file could not be written.
    void Save() override;
    void Load() override;

    // An invalid date is STATUS_BAD_CMD_ARG and changes nothing; otherwise saved at once.
    void SetFactoryCertDate(const QDateTime& date);
    void SetServiceDate(const QDateTime& date);
    void SetServiceCertDate(const QDateTime& date);
    // The text parsed with the format, then as above.
    void SetFactoryCertDate(const QString& text, const QString& format);
    void SetServiceDate(const QString& text, const QString& format);
    void SetServiceCertDate(const QString& text, const QString& format);
    QDateTime GetFactoryCertDate() const { return m_FactoryCertDate; }
    QDateTime GetServiceDate() const { return m_ServiceDate; }
    QDateTime GetServiceCertDate() const { return m_ServiceCertDate; }
    // Empty for a date never set.
    QString GetFactoryCertDateString(const QString& format) const;
    QString GetServiceDateString(const QString& format) const;
    QString GetServiceCertDateString(const QString& format) const;

    // Stored at once; a cleared flag makes the next start the instrument's first.
    void SetFirstUseFlag();
    void ClearFirstUseFlag();
    // True for the whole run that found the flag at 0.
    bool NewbornInstrument() const { return m_FirstUseInProcess; }

    // One family's value at a position (0 to 35, else STATUS_BAD_CMD_ARG).
    double GetValue(eFactoryValue kind, eFilterWheel position) const;
    // All values checked first: one outside the family's range (NaN and
    // infinities always) or a count that differs from the positions is
    // STATUS_BAD_CMD_ARG and changes nothing. Then all stored and, for every
    // family but the measured FOVSS scale, the file saved once.
    void SetValues(eFactoryValue kind, const QVector<eFilterWheel>& positions, const DoubleVector& values);
    // The same values for several kinds, in one save of the file.
    void SetValues(const QVector<eFactoryValue>& kinds, const QVector<eFilterWheel>& positions,
                   const DoubleVector& values);
    void SetValue(eFactoryValue kind, eFilterWheel position, double value);
    // Whether a value passes the family's range.
    static bool ValueInRange(eFactoryValue kind, double value);

    double GetFovssCalScaleMeas(eFilterWheel p) const { return GetValue(eFactoryFovssCalScaleMeas, p); }
    // Stored only: reaches the file with the next save of anything else.
    void SetFovssCalScaleMeas(eFilterWheel p, double v) { SetValue(eFactoryFovssCalScaleMeas, p, v); }
    double GetFovssCalScaleFactory(eFilterWheel p) const { return GetValue(eFactoryFovssCalScaleFactory, p); }
    void SetFovssCalScaleFactory(eFilterWheel p, double v) { SetValue(eFactoryFovssCalScaleFactory, p, v); }
    double GetCalWhiteScale(eFilterWheel p) const { return GetValue(eFactoryCalWhiteScale, p); }
    void SetCalWhiteScale(eFilterWheel p, double v) { SetValue(eFactoryCalWhiteScale, p, v); }
    // Seconds, 0 to 10000.
    double GetCalExposure(eFilterWheel p) const { return GetValue(eFactoryCalExposure, p); }
    void SetCalExposure(eFilterWheel p, double v) { SetValue(eFactoryCalExposure, p, v); }
    // 0 to 10000; the derivative follows.
    double GetFlexProfile(eFilterWheel p) const { return GetValue(eFactoryFlexProfile, p); }
    void SetFlexProfile(eFilterWheel p, double v) { SetValue(eFactoryFlexProfile, p, v); }
    double GetMeasExposure(eFilterWheel p) const { return GetValue(eFactoryMeasExposure, p); }
    void SetMeasExposure(eFilterWheel p, double v) { SetValue(eFactoryMeasExposure, p, v); }
    double GetLampOffExposure(eFilterWheel p) const { return GetValue(eFactoryLampOffExposure, p); }
    void SetLampOffExposure(eFilterWheel p, double v) { SetValue(eFactoryLampOffExposure, p, v); }
    double GetLampStabilization(eFilterWheel p) const { return GetValue(eFactoryLampStabilization, p); }
    void SetLampStabilization(eFilterWheel p, double v) { SetValue(eFactoryLampStabilization, p, v); }
    // Nanometres.
    double GetCWL(eFilterWheel p) const { return GetValue(eFactoryCWL, p); }
    void SetCWL(eFilterWheel p, double v) { SetValue(eFactoryCWL, p, v); }
    // Percent.
    double GetCrudBCRAComparison(eFilterWheel p) const { return GetValue(eFactoryCrudBCRA, p); }
    void SetCrudBCRAComparison(eFilterWheel p, double v) { SetValue(eFactoryCrudBCRA, p, v); }
    // Percent, 0 to 100.
    double GetCrudRegions(eFilterWheel p, eCrudRegions region) const
    {
        return GetValue(CrudValue(region), p);
    }
    void SetCrudRegions(eFilterWheel p, eCrudRegions region, double v) { SetValue(CrudValue(region), p, v); }

    // Percent; an index outside its range is STATUS_BAD_CMD_ARG.
    double GetLampIntensity(eFilterWheel filter, eIlluminator illuminator, eIlluminatorChannel channel) const;
    // 0 to 100 (NaN refused with STATUS_BAD_CMD_ARG), then saved.
    void SetLampIntensity(eFilterWheel filter, eIlluminator illuminator, eIlluminatorChannel channel,
                          double percent);
    static eFactoryValue IntensityValue(eIlluminator illuminator, eIlluminatorChannel channel);

    double GetCalPlaqueGloss() const { return m_CalPlaqueGloss; }
    // Any finite value, then saved.
    void SetCalPlaqueGloss(double gloss);
    // A copy of a plaque's curve; a plaque outside the three is STATUS_BAD_CMD_ARG.
    Refls GetCalPlaque(eCalPlaqueID plaque) const;
    // Both vectors of 31 values, else STATUS_BAD_CMD_ARG and nothing changes; then saved.
    void SetCalPlaque(eCalPlaqueID plaque, const Refls& curve);
    // The flex profile's derivative over the 36 positions.
    DoubleVector GetFlexProfilePrime() const { return m_FlexProfileDerivative; }
    void RecalculateFlexProfilePrime();

    // The bias and dark-current frames, kept in memory and saved as managed
    // single frames. A frame that is not a 16-bit raw frame is STATUS_BAD_CAMERA_FRAME.
    void SetBiasFrame(const CameraRawFrame& frame);
    void SetDarkCurrentFrame(const CameraRawFrame& frame);
    // An index not below the frame's pixels is STATUS_BOOM_BAD_INDEX (so always, without a frame).
    uint16_t GetBiasPixel(uint32_t index) const
    {
        if (index >= m_BiasFrame.m_Width * m_BiasFrame.m_Height)
            throw STATUS_BOOM_BAD_INDEX;
        return m_BiasFrame.GetImageData()[index];
    }
    const CameraRawFrame& GetBiasFrame() const { return m_BiasFrame; }
    // Per-colour averages over the bias frame's central quarter, the cells
    // the exposure search averages its own frames over; all 0 without a
    // frame that has such a cell.
    PixelAverages GetBiasPixelAverages() const { return m_BiasFramePixelAverages; }
    const CameraRawFrame& GetDarkCurrentFrame() const { return m_DarkCurrentFrame; }

    // The cube slot of a position: 400 to 680 nm their own, 700 nm slot 29;
    // 690 nm, the other positions and a cube outside the table are STATUS_BOOM_BAD_INDEX.
    static int32_t CubeSlot(eFilterWheel position)
    {
        if (position == eFilterWheel700)
            return NUM_CUBE_SLOTS - 1;
        if (position < eFilterWheel400 || position >= eFilterWheel690)
            throw STATUS_BOOM_BAD_INDEX;
        return position;
    }
    // An index not below the slot's pixels (every index of a cube never
    // loaded) is STATUS_BAD_CAMERA_FILE.
    double GetReflCubePixel(eFactoryReflCube cube, eFilterWheel position, uint32_t index) const
    {
        const ZEL_Calibrated_Reflectance_Image* slot = ReflSlot(cube, position);
        if (slot == nullptr || index >= slot->m_Width * slot->m_Height)
            throw STATUS_BAD_CAMERA_FILE;
        return slot->GetImageData()[index];
    }
    // The slot's pixels for a walk over a whole image: checked once that the
    // slot holds `pixels` of them (else STATUS_BAD_CAMERA_FILE), then read
    // without a check per pixel.
    const double* GetReflCubePixels(eFactoryReflCube cube, eFilterWheel position, uint32_t pixels) const
    {
        const ZEL_Calibrated_Reflectance_Image* slot = ReflSlot(cube, position);
        if (slot == nullptr || pixels > slot->m_Width * slot->m_Height)
            throw STATUS_BAD_CAMERA_FILE;
        return slot->GetImageData();
    }
    // The slot image into the caller's; an image that cannot take it is
    // STATUS_BAD_CAMERA_FRAME. A cube never loaded gives an empty image.
    void GetReflCubeFrame(eFactoryReflCube cube, eFilterWheel position,
                          ZEL_Calibrated_Reflectance_Image& image) const;
    // The count 30, then the slots in order; a cube never loaded is STATUS_BAD_CAMERA_FILE.
    void SaveFactoryReflCube(eFactoryReflCube cube, const QString& path);
    // Keeps the cube as it was when the file is missing (logged as
    // information) or refused (logged as an error): a count other than 30, a
    // damaged frame, frames not of the camera's gray size or without 30
    // distinct wavelengths.
    void LoadFactoryReflCube(eFactoryReflCube cube, const QString& path);
    // A measured cube stored at nominal wavelengths: the lit packets' double
    // images of 400 to 700 nm (690 nm left out), brought from the filters'
    // centre wavelengths to the images' own, then saved. Each image must be
    // of the camera's gray size, of doubles, with 30 distinct wavelengths
    // among them, else STATUS_BAD_CAMERA_FRAME and the cube in use stays.
    void SetFactoryReflCube(eFactoryReflCube cube, const ImageCubeMeasurement& measurement,
                            const QString& path);
    void SetCalPlaqueCube(const ImageCubeMeasurement& measurement);
    // Brings 30 consecutive slot images from the starting to the ending
    // wavelengths, pixel by pixel (each pixel x its factor first). Checked
    // before any pixel changes: starting and factors of one length (else
    // STATUS_BAD_INCOMING_DATA, logged), at least 30 starting wavelengths
    // that give finite weights (STATUS_BAD_INCOMING_DATA), at most 30 ending
    // wavelengths and images of equal size (STATUS_BAD_CAMERA_FRAME).
    static void InterpolateFactoryReflCube(ZEL_Calibrated_Reflectance_Image* reflFrames,
                                           const DoubleVector& startingWavelengths,
                                           const DoubleVector& endingWavelengths,
                                           const DoubleVector& scaleFactor);
    static void InterpolateFactoryReflCube(ZEL_Calibrated_Reflectance_Image* reflFrames,
                                           const DoubleVector& startingWavelengths,
                                           const DoubleVector& endingWavelengths);
    // The plaque cube reloaded from its file and brought to the filters'
    // actual wavelengths (with the white scales unless "DISABLECALWHITESCALE");
    // in memory only.
    void InterpolateCalPlaqueCube();

    // The black raw cube: 61 slots, the same position mapping.
    double GetRawCubePixel(eFactoryRawCube cube, eFilterWheel position, uint32_t index) const;
    void GetRawCubeFrame(eFactoryRawCube cube, eFilterWheel position, CameraRawFrame& frame) const;
    double GetRawCubeExposure(eFactoryRawCube cube, eFilterWheel position) const;
    void SaveFactoryRawCube(eFactoryRawCube cube, const QString& path);
    void LoadFactoryRawCube(eFactoryRawCube cube, const QString& path);
    // The packets' first frames in packet order, lit (none for BIAS) before
    // unlit, packets without a frame passed over, into the slots until all
    // 61 are filled; then saved. A frame that is not a 16-bit raw frame is
    // STATUS_BAD_CAMERA_FRAME and the cube in use stays.
    void SetFactoryRawCube(eFactoryRawCube cube, const ImageCubeMeasurement& measurement,
                           const QString& path);
    void SetCalBlackCube(const ImageCubeMeasurement& measurement);

    // The look-up table's byte image: 4096 red, then green, then blue
    // entries, each little-endian 16 bits. Another length is
    // STATUS_BAD_CMD_ARG and changes nothing.
    void LoadLUT_RGB(const QByteArray& bytes);
    // As above, then the bytes saved unchanged.
    void SetLUT_RGB(const QByteArray& bytes);
    QByteArray GetLUT_RGB() const;
    // The pixel bytes of the frames the store holds: the bias and
    // dark-current frames and the cubes.
    size_t HeldFrameBytes() const;
    // The identity table, in use and saved.
    void GenerateLUT_RGB();
    // Counts above 4095 read entry 4095; a colour above 2 is STATUS_BOOM_BAD_INDEX.
    uint16_t GetLUT_RGB_Value(eRGB colour, uint32_t count) const
    {
        if (static_cast<uint32_t>(colour) >= NUM_RGB)
            throw STATUS_BOOM_BAD_INDEX;
        return m_LUT_RGB[std::min<uint32_t>(count, LUT_ENTRIES - 1)][colour];
    }

    // Copies column `location` of every lit packet's C-detection values into
    // column `region` (690 nm, never measured, the mean of its neighbours).
    // Nothing is saved. False, with nothing stored, when no cube is there to
    // copy from or a value is not finite (its positions in the error log).
    bool StoreCrudFromCalculatedValues(eCrudRegions crudToRegion, _eCrudLocations crudFromLocation);
    // The cube's C-detection values: packet 0 to 31, location.
    typedef double (*CalculatedCrud)(int32_t packet, _eCrudLocations location);
    static void SetCalculatedCrudSource(CalculatedCrud source);
    // The white-calibration (L, R, C and the L/R mean) and side-sensor (L, R
    // and their mean) C-detection columns recomputed from the factory
    // calibration cube and saved, on the operation thread. False when the
    // cube file is missing or a value is not finite; then nothing changes.
    // The side-sensor one leaves every calibration invalid. A failure of the
    // calculation is thrown.
    bool RecalculateCalWhiteCrudValues();
    bool RecalculateCalSS_CrudValues();
    // The measurement side of those recomputations: the FOVSS calibration's
    // run, the image-cube handler's cube emptied and filled with a managed
    // raw-cube file's frames, the recalculation's run, and all calibrations
    // dropped. Without them a recomputation is STATUS_OP_INVALID_OPERATION.
    struct CrudRecalculation
    {
        void (*runFovssCalibration)(uint32_t processMask) = nullptr;
        void (*injectCube)(const QByteArray& file) = nullptr;
        void (*recalculate)(uint32_t processMask) = nullptr;
        void (*invalidateCalibrations)() = nullptr;
    };
    static void SetCrudRecalculation(const CrudRecalculation& steps);
    // The camera's gray image size, which every reflectance cube must have;
    // 326 x 244 (the default camera window) until the camera installs its own.
    typedef QSize (*GraySizeSource)();
    static void SetGraySizeSource(GraySizeSource source);

    // The factory learns, run by the factory-learn operation. The bias and
    // dark-current learns average `averageCount` unlit 1 ms frames at their
    // wheel position (through the learn frame source) and store the result;
    // the cube learns are accepted and do nothing.
    void LearnImageBias(uint16_t averageCount);
    void LearnDarkCurrent(uint16_t averageCount);
    void LearnMeasPlaneFF_Cube() {}
    void LearnCalPlaque_Cube() {}
    void LearnCalBlack_Cube() {}
    // Queues the factory-learn operation that recomputes the C-detection
    // values, and returns at once.
    void RecalculateAllCrudValuesInOperator();
    // The measurement side's averaging of unlit frames at a wheel position
    // (the wheel moved there first and left there). Without one, a learn is
    // STATUS_OP_INVALID_OPERATION.
    typedef void (*LearnFrameSource)(uint16_t averageCount, eFilterWheel position, CameraRawFrame* frame);
    static void SetLearnFrameSource(LearnFrameSource source);

    bool m_CrudGenerated;

public slots:
    // Does nothing: the columns change only through the two recomputations
    // above, which no sequence runs.
    void RecalculateAllCrudValues() {}

private:
    typedef std::vector<ZEL_Calibrated_Reflectance_Image> ReflCube;
    typedef std::vector<CameraRawFrame> RawCube;

    FactoryDataManager();

    static eFactoryValue CrudValue(eCrudRegions region);
    struct CrudCube;
    bool RecalculateCrudValues(const CrudCube& cube);
    // The positions (nm) whose value of `location` in the cube is not finite.
    static QString NonFiniteCrud(CalculatedCrud source, _eCrudLocations location);
    static void CheckIndex(eFilterWheel filter, eIlluminator illuminator, eIlluminatorChannel channel);
    static void CheckPosition(eFilterWheel position);
    double& ValueRef(eFactoryValue kind, eFilterWheel position);
    double ValueAt(eFactoryValue kind, int32_t position) const;
    void SetDate(QDateTime* field, const QDateTime& date);
    static QString Path();
    // A factory file that the reader could not parse, or that holds raw
    // control bytes, is reported and copied beside itself.
    void KeepIfDamaged(bool unparsable, const QByteArray& bytes);
    // Every key Save writes, into `file`.
    void WriteKeys(IniSettings& file);
    static QString KeyOf(eFactoryValue kind, int32_t position);
    void LoadFrame(const QString& name, CameraRawFrame& frame);
    void SaveFrame(const QString& name, const CameraRawFrame& frame, CameraRawFrame& field);
    void UpdateBiasPixelAverages();
    void LoadLUTFile();
    const ZEL_Calibrated_Reflectance_Image* ReflSlot(eFactoryReflCube cube, eFilterWheel position) const
    {
        if (static_cast<uint32_t>(cube) >= NUM_FACTORY_REFL_CUBES)
            throw STATUS_BOOM_BAD_INDEX;
        const int32_t slot = CubeSlot(position);
        return m_FactoryReflCube[cube] ? &(*m_FactoryReflCube[cube])[slot] : nullptr;
    }
    const CameraRawFrame* RawSlot(eFactoryRawCube cube, eFilterWheel position) const;

    QDateTime m_FactoryCertDate;
    QDateTime m_ServiceDate;
    QDateTime m_ServiceCertDate;
    uint32_t m_FirstUseFlag;
    bool m_FirstUseInProcess;
    CameraRawFrame m_BiasFrame;
    PixelAverages m_BiasFramePixelAverages;
    CameraRawFrame m_DarkCurrentFrame;
    // Allocated when a file first fills them.
    std::unique_ptr<ReflCube> m_FactoryReflCube[NUM_FACTORY_REFL_CUBES];
    std::unique_ptr<RawCube> m_FactoryRawCube[NUM_FACTORY_RAW_CUBES];
    double m_FovssCalScaleMeas[NUM_FILTER_WHEEL_POSITIONS];
    double m_FovssCalScaleFactory[NUM_FILTER_WHEEL_POSITIONS];
    double m_CalWhiteScale[NUM_FILTER_WHEEL_POSITIONS];
    double m_CalExposure[NUM_FILTER_WHEEL_POSITIONS];
    double m_FlexProfile[NUM_FILTER_WHEEL_POSITIONS];
    DoubleVector m_FlexProfileDerivative;
    double m_MeasExposure[NUM_FILTER_WHEEL_POSITIONS];
    double m_LampOffExposure[NUM_FILTER_WHEEL_POSITIONS];
    double m_LampStabilization[NUM_FILTER_WHEEL_POSITIONS];
    double m_LampIllumIntensity[NUM_FILTER_WHEEL_POSITIONS][NUM_ILLUMINATORS][NUM_ILLUMINATOR_CHANNELS];
    double m_CWL[NUM_FILTER_WHEEL_POSITIONS];
    double m_Crud[NUM_FILTER_WHEEL_POSITIONS][NUM_CRUD_REGIONS];
    double m_CrudBCRAComparison[NUM_FILTER_WHEEL_POSITIONS];
    Refls m_CalPlaque[NUM_CAL_PLAQUE_ID];
    double m_CalPlaqueGloss;
    uint16_t m_LUT_RGB[LUT_ENTRIES][NUM_RGB];
};
