/*
 * Holds the instrument's factory data in memory and mirrors it to the factory volume: per-position
 * values, dates and plaque curves in one ini file, frames, cubes and the colour table in binary
 * files. Construction loads it all over defaults; setters check their input, then update memory
 * and, but for one value family, the file, under one recursive mutex. The flex-profile derivative
 * and the bias averages are recomputed whenever their source changes. Frame sources and
 * recalculation steps are callbacks, which have to be set before a learn or C-detection run.
 */
#include "FactoryDataManager.h"
#include "ParallelRows.h"

#include "base/Debug.h"
#include "base/FileManager.h"
#include "base/FileNames.h"
#include "base/IniFile.h"
#include "base/MathHelper.h"
#include "base/OperatorTask.h"
#include "base/ParamManager.h"
#include "base/Singleton.h"
#include "base/StringTables.h"
#include "base/SystemClock.h"
#include "image/ImageCubeMeasurement.h"
#include "image/ImageHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <sys/mman.h>
#include <unistd.h>

const char* const FactoryDataManager::FILE_NAME = "factorymanager.ini";
// Appended to the full settings path, so the damaged copy lies beside the file it came from.
const char* const FactoryDataManager::DAMAGED_SUFFIX = ".damaged";
const char* const FactoryDataManager::BIAS_FRAME_FILE = "biasframe.bin";
const char* const FactoryDataManager::DARK_CURRENT_FRAME_FILE = "darkcurrentframe.bin";
const char* const FactoryDataManager::MEAS_PLANE_FF_CUBE_FILE = "measplaneffcube.bin";
const char* const FactoryDataManager::CAL_PLAQUE_CUBE_FILE = "calplaquecube.bin";
const char* const FactoryDataManager::CAL_BLACK_CUBE_FILE = "calblackcube.bin";
const char* const FactoryDataManager::LUT_RGB_FILE = "lutrgb.bin";
// This cube and the side-sensor one are not held by the store: RecalculateCrudValues reads the
// file when it runs and returns false if there is none.
const char* const FactoryDataManager::CAL_WHITE_CUBE_FILE = "calwhitecube.bin";
const char* const FactoryDataManager::CAL_SIDE_SENSOR_CUBE_FILE = "calsidesensorcube.bin";

namespace
{
LazySingleton<FactoryDataManager> s_Instance;

// One writer at a time, of the memory and the files alike.
std::recursive_mutex s_FileMutex;

// Atomic because the setter and the readers share no lock. While it is null, RecalculateCrudValues
// throws and StoreCrudFromCalculatedValues returns false.
std::atomic<FactoryDataManager::CalculatedCrud> s_CalculatedCrud{nullptr};
// While it is null, GraySize gives the default of 326 x 244.
std::atomic<FactoryDataManager::GraySizeSource> s_GraySize{nullptr};
// While it is null, both learn calls throw STATUS_OP_INVALID_OPERATION before the frame in use is
// touched.
std::atomic<FactoryDataManager::LearnFrameSource> s_LearnFrames{nullptr};
// Guards s_CrudRecalculation alone, whose several callbacks have to be exchanged as one set. It is
// held just for the copy and not while a callback runs, so a callback may lock the store itself.
std::mutex s_CrudRecalculationMutex;
FactoryDataManager::CrudRecalculation s_CrudRecalculation;

// The C-detection recomputations' masks: the FOVSS calibration ahead of the
// white one; the held frames up to the side-sensor values and the grey
// image, the side-sensor one with the HDR step as well.
constexpr uint32_t CRUD_FOVSS_MASK = 0x12000008;
constexpr uint32_t CRUD_WHITE_MASK = 0x02009F08;
constexpr uint32_t CRUD_SIDE_SENSOR_MASK = 0x0400DF08;

constexpr QFileDevice::Permissions FILE_MODE =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// The default camera window at bin 4: 652 x 488 raw pixels.
constexpr int DEFAULT_GRAY_WIDTH = 326;
constexpr int DEFAULT_GRAY_HEIGHT = 244;

// Positions 400 to 500 nm carry blue light by default.
constexpr int32_t LAST_BLUE_POSITION = eFilterWheel500;
constexpr double DEFAULT_WHITE = 35.0;
constexpr double DEFAULT_BLUE = 100.0;
// The bounded families start at 0, so a negative limit can mark the unbounded ones.
constexpr double NO_RANGE = -1.0;

// These texts are part of the file format, shared by Load and WriteKeys: with a changed text the
// value in an existing file is no longer found and the default applies.
const char* const FACTORY_CERT_DATE = "FACTORY_CERT_DATE";
const char* const SERVICE_DATE = "SERVICE_DATE";
const char* const FIRST_USE_FLAG = "FIRST_USE_FLAG";
const char* const SERVICE_CERT_DATE = "SERVICE_CERT_DATE";
const char* const CAL_PLAQUE_GLOSS = "CAL_PLAQUE_GLOSS";
const char* const CRUD_GENERATED = "CRUD_GENERATED";

// Each family's setter range (NO_RANGE: any finite value) and whether its setter saves.
struct Family
{
    // Both ends are allowed. Only min is compared with NO_RANGE, so a row without limits has to
    // carry it there.
    double min, max;
    // False keeps SetValues from saving for this family alone. The value still reaches the file
    // with the next save made for another reason, because WriteKeys writes every family.
    bool saves;
};
// Indexed by eFactoryValue, so the rows must stand in the order of that enum, not in that of
// FILE_ORDER. A row left out at the end would be zero-filled: its family would accept only 0 and
// would not be saved.
constexpr Family FAMILIES[NUM_FACTORY_VALUES] = {
    {0, 10000, true},            // CalExposure
    {0, 10000, true},            // FlexProfile
    {0, 10000, true},            // MeasExposure
    {0, 10000, true},            // LampOffExposure
    {0, 10000, true},            // LampStabilization
    {NO_RANGE, NO_RANGE, false}, // FovssCalScaleMeas
    {NO_RANGE, NO_RANGE, true},  // FovssCalScaleFactory
    {NO_RANGE, NO_RANGE, true},  // CalWhiteScale
    {0, 100, true},
    {0, 100, true},
    {0, 100, true}, // blue 1 to 3
    {0, 100, true},
    {0, 100, true},
    {0, 100, true},             // white 1 to 3
    {NO_RANGE, NO_RANGE, true}, // CWL
    {NO_RANGE, NO_RANGE, true}, // CrudBCRA
    {0, 100, true},
    {0, 100, true},
    {0, 100, true},
    {0, 100, true},
    {0, 100, true},
    {0, 100, true},
    {0, 100, true}, // the seven C-detection columns
};

// The per-position keys in the order of the file: what Load reads and Save writes.
constexpr eFactoryValue FILE_ORDER[] = {
    eFactoryCalExposure,
    eFactoryFlexProfile,
    eFactoryMeasExposure,
    eFactoryLampOffExposure,
    eFactoryLampStabilization,
    eFactoryCWL,
    eFactoryFovssCalScaleMeas,
    eFactoryFovssCalScaleFactory,
    eFactoryCalWhiteScale,
    static_cast<eFactoryValue>(eFactoryCrudFirst + eCrudCalWhiteFovssL),
    static_cast<eFactoryValue>(eFactoryCrudFirst + eCrudCalWhiteFovssR),
    static_cast<eFactoryValue>(eFactoryCrudFirst + eCrudCalWhiteFovssC),
    static_cast<eFactoryValue>(eFactoryCrudFirst + eCrudCalWhiteFovssLR),
    static_cast<eFactoryValue>(eFactoryCrudFirst + eCrudCalSS_FovssL),
    static_cast<eFactoryValue>(eFactoryCrudFirst + eCrudCalSS_FovssR),
    static_cast<eFactoryValue>(eFactoryCrudFirst + eCrudCalSS_FovssLR),
    eFactoryCrudBCRA,
    eFactoryIntensityWhite1,
    eFactoryIntensityBlue1,
    eFactoryIntensityWhite2,
    eFactoryIntensityBlue2,
    eFactoryIntensityWhite3,
    eFactoryIntensityBlue3,
};
// Compares the count only; that each family appears once is up to the list itself.
static_assert(sizeof(FILE_ORDER) / sizeof(FILE_ORDER[0]) == NUM_FACTORY_VALUES, "every family has its key");

// Per filter position 400 to 700 nm, then BIAS, OPEN, BLANK, DARKCURRENT, HOME.
const double DEFAULT_CAL_EXPOSURE[NUM_FILTER_WHEEL_POSITIONS] = {
    0.05,  0.025, 0.025,  0.0125, 0.0125, 0.0125, 0.03,   0.025,  0.025,  0.025,  0.025,  0.025,
    0.025, 0.025, 0.0125, 0.0125, 0.0125, 0.0125, 0.0125, 0.0125, 0.0125, 0.0125, 0.0125, 0.0125,
    0.025, 0.025, 0.0125, 0.0125, 0.025,  0.001,  0.1,    0.001,  0.001,  0.001,  0.001,  0.001,
};
// Same position order as the exposures. Load derives m_FlexProfileDerivative only after the file's
// values have replaced these.
const double DEFAULT_FLEX_PROFILE[NUM_FILTER_WHEEL_POSITIONS] = {
    1.00730283, 1.00520547, 0.98595571, 0.95827789, 0.95401913, 0.95727802, 0.96783558, 0.98393781,
    0.98492672, 0.97068781, 0.95592081, 0.95039511, 0.95048975, 0.95047165, 0.95012097, 0.950125,
    0.95005114, 0.95042763, 0.94982771, 0.94995685, 0.95003667, 0.9499703,  0.9494497,  0.95017927,
    0.94993356, 0.94959513, 0.94969639, 0.94983812, 0.95025696, 0.95045647, 0.95065598, 1.0,
    0.95045647, 1.0,        1.0,        0.95045647,
};
const double DEFAULT_CRUD_BCRA[NUM_FILTER_WHEEL_POSITIONS] = {
    79.97, 82.36, 83.62, 84.9,  85.38, 86.05, 86.72, 87.37, 87.87, 88.34, 88.67, 88.98,
    89.26, 89.44, 89.66, 89.79, 89.79, 89.81, 89.84, 89.93, 90.05, 89.88, 89.79, 89.75,
    89.78, 89.42, 89.39, 89.95, 89.9,  89.74, 89.79, 1.0,   89.74, 1.0,   1.0,   89.74,
};
// One percentage per plaque, in the order of eCalPlaqueID, repeated over the whole curve: the
// first plaque gets 85 at each of its NUM_PLAQUE_VALUES points.
const double DEFAULT_PLAQUE_PERCENT[NUM_CAL_PLAQUE_ID] = {85.0, 0.0, 30.0};

// The text ends every per-position key, which makes the entries of FilterWheelStrings part of the
// file format too.
QString PositionText(int32_t position)
{
    return GetStringFromList(position, FilterWheelStrings, NUM_FILTERWHEELSTRINGS);
}

QString FactoryPath(const char* name)
{
    return FileNames::PathInVolume(fvFACTORY, QLatin1String(name));
}

// The size a reflectance cube's frames must have, both when a file is loaded and when a
// measurement is taken over; a frame of another size is refused.
QSize GraySize()
{
    const FactoryDataManager::GraySizeSource source = s_GraySize.load();
    return source != nullptr ? source() : QSize(DEFAULT_GRAY_WIDTH, DEFAULT_GRAY_HEIGHT);
}

// Frame n of a managed file into an image of the expected data type; a frame
// of another type is damaged, however well it fits.
void InjectTyped(const QByteArray& bytes, uint16_t n, Image& image, eDataType type)
{
    InjectManagedFrameFromFile(bytes, n, image);
    if (image.m_eDataType != type)
    {
        // Cleared before the throw, so that a caller which catches the status is not left with
        // pixels of the wrong type.
        image.Clear();
        throw STATUS_BAD_CAMERA_FRAME;
    }
}

// A 16-bit raw frame copied through the frame format, so that a frame of any
// capacity that fits is taken; another kind is STATUS_BAD_CAMERA_FRAME.
void CopyRawFrame(const CameraRawFrame& frame, CameraRawFrame& copy)
{
    if (frame.m_eDataType != eDataType_uint16_t)
        throw STATUS_BAD_CAMERA_FRAME;
    QByteArray bytes;
    CreateManagedSingleFrame(frame, bytes);
    InjectTyped(bytes, 0, copy, eDataType_uint16_t);
}

// Positions 400 to 700 nm that have a cube slot, in slot order.
template <typename Fn> void ForEachSlotPosition(Fn&& fn)
{
    // Visits must follow the slot numbers: SetFactoryReflCube appends wavelengths in visiting
    // order, and the interpolation then uses the place in that list as the slot index.
    for (int32_t p = eFilterWheel400; p <= eFilterWheel700; ++p)
        if (p != eFilterWheel690)
            fn(static_cast<eFilterWheel>(p), FactoryDataManager::CubeSlot(static_cast<eFilterWheel>(p)));
}

// File layout: a 4-byte frame count, then the frames one after another in slot order. The loaders
// refuse a file whose number of frames is not the one they expect, so a cube is saved with all its
// slots.
template <typename Slot> void SaveCube(const std::vector<Slot>& cube, const QString& path)
{
    QByteArray bytes(4, '\0');
    PutFrameField<uint32_t>(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(cube.size()));
    QByteArray frame;
    for (const Slot& slot : cube)
    {
        slot.GetFrame(frame);
        bytes.append(frame);
    }
    FileManager::Instance()->SaveFile(path, bytes, FILE_MODE);
}

// The Lagrange weights of one target wavelength: the same three or four
// points, and the same polynomial, as the per-curve interpolation takes.
struct TargetWeights
{
    // Index of the window's first point among the source wavelengths; w[i] belongs to point first
    // + i.
    int first = 0;
    // 3 at the ends of the curve, 4 inside. With 3 the last weight stays 0 and the pixel loop
    // leaves it out.
    int count = 0;
    double w[4] = {};
};

// Picks the source points around `at` and weights them so that the interpolated value is the sum
// of weight times point value. `x` must ascend and hold at least 3 points. With x = 400, 410, 420,
// 430, 440 and at = 415 the window is 400 to 430 and the weights are -0.0625, 0.5625, 0.5625 and
// -0.0625. They add up to 1, so a flat curve stays flat.
TargetWeights WeightsFor(const double* x, int size, double at)
{
    // At the ends only the first or last three points serve, and a target beyond them is
    // extrapolated. With 400, 410, 420, 430, 440 a target of 405 takes 400 to 420, one of 436
    // takes 420 to 440.
    TargetWeights t;
    if (size <= 3 || at <= x[1])
        t.first = 0, t.count = 3;
    else if (at > x[size - 2])
        t.first = size - 3, t.count = 3;
    else
    {
        // Finds the first point from index 2 on that is not below the target and steps back two,
        // so that two points lie on either side. For 425 on 400, 410, 420, 430, 440, k stops at 3
        // (430) and the window is 410 to 440. Since k ends at size - 2 at the latest, first + 3 is
        // at most size - 1 and stays inside the array.
        int k = 2;
        while (k < size - 2 && x[k] < at)
            ++k;
        t.first = k - 2, t.count = 4;
    }
    const double* p = x + t.first;
    for (int i = 0; i < t.count; ++i)
    {
        if (at == p[i])
        {
            // At a point the curve's own value, exactly.
            std::fill(t.w, t.w + 4, 0.0);
            t.w[i] = 1.0;
            return t;
        }
        // Lagrange factor of point i: 1 at p[i] and 0 at the window's other points. Two equal
        // wavelengths in the window make a divisor zero and the weight infinite or NaN, which
        // InterpolateFactoryReflCube refuses with STATUS_BAD_INCOMING_DATA.
        double w = 1.0;
        for (int j = 0; j < t.count; ++j)
            if (j != i)
                w *= (at - p[j]) / (p[i] - p[j]);
        t.w[i] = w;
    }
    return t;
}
} // namespace

// Building the object runs Load and, on a first use, Save, so the call that creates it reads and
// may write the factory volume.
FactoryDataManager* FactoryDataManager::Instance()
{
    return s_Instance.Get([] { return new FactoryDataManager(); });
}

// The loaded flag decides about first use. A 0, which is also the default when no file supplies
// one, marks this process as the first and is saved as 1 at once. A later start then reads 1 and
// m_FirstUseInProcess stays false.
FactoryDataManager::FactoryDataManager()
    : m_CrudGenerated(false), m_FirstUseFlag(0),
      m_FirstUseInProcess(false), m_FovssCalScaleMeas{}, m_FovssCalScaleFactory{}, m_CalWhiteScale{},
      m_CalExposure{}, m_FlexProfile{}, m_MeasExposure{}, m_LampOffExposure{}, m_LampStabilization{},
      m_LampIllumIntensity{}, m_CWL{}, m_Crud{}, m_CrudBCRAComparison{}, m_CalPlaqueGloss(0.0), m_LUT_RGB{}
{
    m_BiasFrame.Clear();
    m_DarkCurrentFrame.Clear();
    Load();
    if (m_FirstUseFlag == 0)
    {
        m_FirstUseInProcess = true;
        m_FirstUseFlag = 1;
        Save();
    }
}

void FactoryDataManager::SetCalculatedCrudSource(CalculatedCrud source)
{
    s_CalculatedCrud.store(source);
}

void FactoryDataManager::SetGraySizeSource(GraySizeSource source)
{
    s_GraySize.store(source);
}

QString FactoryDataManager::Path()
{
    return FileManager::SettingsFilePath(fvFACTORY, FILE_NAME);
}

// The C-detection families lie together from eFactoryCrudFirst on, in region order. The check
// matters because a region outside the range would add up to the number of some other family, or
// of none.
eFactoryValue FactoryDataManager::CrudValue(eCrudRegions region)
{
    if (region < 0 || region >= NUM_CRUD_REGIONS)
        throw STATUS_BAD_CMD_ARG;
    return static_cast<eFactoryValue>(eFactoryCrudFirst + region);
}

// The three lamps of a channel are consecutive families, so the lamp number is simply added: white
// with illuminator 1 gives eFactoryIntensityWhite2. Nothing is checked here; SetLampIntensity runs
// CheckIndex first.
eFactoryValue FactoryDataManager::IntensityValue(eIlluminator illuminator, eIlluminatorChannel channel)
{
    return static_cast<eFactoryValue>(
        (channel == eIllum_Channel_White ? eFactoryIntensityWhite1 : eFactoryIntensityBlue1) + illuminator);
}

// Builds the ini key of one value from a family prefix and the position text. Load and WriteKeys
// both take their keys from here, so a reworded prefix would cut off the values in files already
// written. Neither argument is checked; both callers pass entries of FILE_ORDER and positions in
// range.
QString FactoryDataManager::KeyOf(eFactoryValue kind, int32_t position)
{
    const QString wl = PositionText(position);
    switch (kind)
    {
    case eFactoryCalExposure:
        return QStringLiteral("CAL_EXPOSURE_") + wl;
    case eFactoryFlexProfile:
        return QStringLiteral("FLEX_PROFILE_") + wl;
    case eFactoryMeasExposure:
        return QStringLiteral("MEAS_EXPOSURE_") + wl;
    case eFactoryLampOffExposure:
        return QStringLiteral("LAMP_OFF_EXPOSURE_") + wl;
    case eFactoryLampStabilization:
        return QStringLiteral("LAMP_STABILIZATION_") + wl;
    case eFactoryCWL:
        return QStringLiteral("CWL_") + wl;
    // These three carry no separator.
    case eFactoryFovssCalScaleMeas:
        return QStringLiteral("FOVSS_CAL_SCALE_MEAS") + wl;
    case eFactoryFovssCalScaleFactory:
        return QStringLiteral("FOVSS_CAL_SCALE_FACTORY") + wl;
    case eFactoryCalWhiteScale:
        return QStringLiteral("CAL_WHITE_SCALE") + wl;
    case eFactoryCrudBCRA:
        return QStringLiteral("CRUD_BCRA_") + wl;
    case eFactoryIntensityBlue1:
    case eFactoryIntensityBlue2:
    case eFactoryIntensityBlue3:
    case eFactoryIntensityWhite1:
    case eFactoryIntensityWhite2:
    case eFactoryIntensityWhite3:
    {
        // Relies on the white families following the blue ones in eFactoryValue. The distance to
        // the first family of the group is the lamp number, the reverse of IntensityValue.
        const bool white = kind >= eFactoryIntensityWhite1;
        const int32_t lamp = kind - (white ? eFactoryIntensityWhite1 : eFactoryIntensityBlue1);
        return QStringLiteral("MEAS_ILLUM_INTENSITY_%1_%2_%3")
            .arg(GetStringFromList(lamp, IlluminatorStrings, NUM_ILLUMINATORSTRINGS),
                 GetStringFromList(white ? eIllum_Channel_White : eIllum_Channel_Blue, IllumChannelStrings,
                                   NUM_ILLUMCHANNELSTRINGS),
                 wl);
    }
    // The kinds left over are the C-detection columns, whose key begins with the name of the
    // region.
    default:
        return GetStringFromList(kind - eFactoryCrudFirst, CrudStrings, NUM_CRUDSTRINGS) + QLatin1Char('_') +
               wl;
    }
}

// The cast spares a second switch for const access. The reference is read at once and nothing is
// written through it.
double FactoryDataManager::ValueAt(eFactoryValue kind, int32_t p) const
{
    return const_cast<FactoryDataManager*>(this)->ValueRef(kind, static_cast<eFilterWheel>(p));
}

// The one place that ties a family to its array, for loading, saving, getting and setting alike.
// It checks neither argument: GetValue and SetValues do so beforehand, while Load and WriteKeys
// loop over known ones. Whoever writes through the reference also sees to the lock, the save and
// the derived data.
double& FactoryDataManager::ValueRef(eFactoryValue kind, eFilterWheel p)
{
    switch (kind)
    {
    case eFactoryCalExposure:
        return m_CalExposure[p];
    case eFactoryFlexProfile:
        return m_FlexProfile[p];
    case eFactoryMeasExposure:
        return m_MeasExposure[p];
    case eFactoryLampOffExposure:
        return m_LampOffExposure[p];
    case eFactoryLampStabilization:
        return m_LampStabilization[p];
    case eFactoryFovssCalScaleMeas:
        return m_FovssCalScaleMeas[p];
    case eFactoryFovssCalScaleFactory:
        return m_FovssCalScaleFactory[p];
    case eFactoryCalWhiteScale:
        return m_CalWhiteScale[p];
    case eFactoryIntensityBlue1:
    case eFactoryIntensityBlue2:
    case eFactoryIntensityBlue3:
        return m_LampIllumIntensity[p][kind - eFactoryIntensityBlue1][eIllum_Channel_Blue];
    case eFactoryIntensityWhite1:
    case eFactoryIntensityWhite2:
    case eFactoryIntensityWhite3:
        return m_LampIllumIntensity[p][kind - eFactoryIntensityWhite1][eIllum_Channel_White];
    case eFactoryCWL:
        return m_CWL[p];
    case eFactoryCrudBCRA:
        return m_CrudBCRAComparison[p];
    // As in KeyOf, the rest are C-detection columns, the second index being the region. An
    // unchecked kind would end up here as well and index past the row.
    default:
        return m_Crud[p][kind - eFactoryCrudFirst];
    }
}

// Resets memory only: it saves nothing and takes no lock, because Load calls it with s_FileMutex
// already held.
void FactoryDataManager::SetAllToDefaults()
{
    const QDateTime now = SystemClock::Now();
    m_FactoryCertDate = now;
    m_ServiceDate = now;
    m_ServiceCertDate = now;
    m_FirstUseFlag = 0;
    for (int32_t p = 0; p < NUM_FILTER_WHEEL_POSITIONS; ++p)
    {
        m_MeasExposure[p] = 0.025;
        m_LampOffExposure[p] = 0.025;
        m_LampStabilization[p] = 0.01;
        // Nominal centre wavelengths in steps of 10 nm: position 0 gives 400, position 10 gives
        // 500 and position 30 gives 700. The positions after 700 nm are filled by the same
        // formula, so that no entry is left unset.
        m_CWL[p] = 400.0 + 10.0 * p;
        m_FovssCalScaleMeas[p] = 1.0;
        m_FovssCalScaleFactory[p] = 1.0;
        m_CalWhiteScale[p] = 1.0;
        std::fill(std::begin(m_Crud[p]), std::end(m_Crud[p]), 0.0);
        m_CalExposure[p] = DEFAULT_CAL_EXPOSURE[p];
        m_FlexProfile[p] = DEFAULT_FLEX_PROFILE[p];
        m_CrudBCRAComparison[p] = DEFAULT_CRUD_BCRA[p];
        for (auto& lamp : m_LampIllumIntensity[p])
        {
            // White lights every position; blue only the short wavelengths.
            lamp[eIllum_Channel_White] = DEFAULT_WHITE;
            lamp[eIllum_Channel_Blue] = p <= LAST_BLUE_POSITION ? DEFAULT_BLUE : 0.0;
        }
    }
    for (int32_t plaque = 0; plaque < NUM_CAL_PLAQUE_ID; ++plaque)
    {
        m_CalPlaque[plaque].m_Refls.fill(DEFAULT_PLAQUE_PERCENT[plaque], NUM_PLAQUE_VALUES);
        m_CalPlaque[plaque].m_Wavelengths = WLFactory(400, 700, NUM_PLAQUE_VALUES);
    }
    m_CalPlaqueGloss = 100.0;
    // Identity table: entry n holds n for each colour, so values pass through unchanged until a
    // stored or new table replaces it.
    for (int32_t n = 0; n < LUT_ENTRIES; ++n)
        for (int32_t c = 0; c < NUM_RGB; ++c)
            m_LUT_RGB[n][c] = static_cast<uint16_t>(n);
    m_BiasFrame.Clear();
    m_BiasFramePixelAverages = PixelAverages();
    m_CrudGenerated = false;
}

// Defaults go in first and the files over them, so a key or file that is missing leaves a usable
// value. The loaders for frames, table and cubes report a refused file and return, so one of them
// does not keep the others from loading. The lock is held from the first default to the last cube,
// and the loaders called here take it again.
void FactoryDataManager::Load()
{
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    SetAllToDefaults();
    {
        IniFile ini(Path());
        IniSettings& file = ini.Settings();
        GetSetting_QDateTime(file, FACTORY_CERT_DATE, &m_FactoryCertDate);
        GetSetting_QDateTime(file, SERVICE_DATE, &m_ServiceDate);
        GetSetting_uint32_t(file, FIRST_USE_FLAG, &m_FirstUseFlag);
        GetSetting_QDateTime(file, SERVICE_CERT_DATE, &m_ServiceCertDate);
        for (int32_t p = 0; p < NUM_FILTER_WHEEL_POSITIONS; ++p)
            for (eFactoryValue kind : FILE_ORDER)
                GetSetting_double(file, KeyOf(kind, p), &ValueRef(kind, static_cast<eFilterWheel>(p)));
        // Placed after the loop, when the whole profile has been read; any earlier and the
        // derivative would describe default values.
        RecalculateFlexProfilePrime();
        for (int32_t plaque = 0; plaque < NUM_CAL_PLAQUE_ID; ++plaque)
        {
            const QString name = GetStringFromList(plaque, CalPlaqueStrings, NUM_CALPLAQUESTRINGS);
            const QString keys[2] = {QStringLiteral("CAL_PLAQUE_REFLS_") + name,
                                     QStringLiteral("CAL_PLAQUE_WLS_") + name};
            DoubleVector* fields[2] = {&m_CalPlaque[plaque].m_Refls, &m_CalPlaque[plaque].m_Wavelengths};
            for (int i = 0; i < 2; ++i)
            {
                // A curve of another length would be read past by its users.
                DoubleVector values = *fields[i];
                // Read into a copy, so a curve of the wrong length never reaches m_CalPlaque. The
                // two curves of a plaque are judged separately: reflectances may come from the
                // file while the wavelengths stay at their default.
                if (GetSetting_doubleVector(file, keys[i], &values) && values.size() != NUM_PLAQUE_VALUES)
                    Error(QStringLiteral("%1 holds %2 values, not %3; the default stays")
                              .arg(keys[i])
                              .arg(values.size())
                              .arg(NUM_PLAQUE_VALUES),
                          STATUS_BAD_INCOMING_DATA, this);
                else
                    *fields[i] = values;
            }
        }
        GetSetting_double(file, CAL_PLAQUE_GLOSS, &m_CalPlaqueGloss);
        GetSetting_bool(file, CRUD_GENERATED, &m_CrudGenerated);
        // Judged after the keys were read: what could be taken from a damaged file stays in
        // memory, and the copy put aside holds the bytes as they were before any save.
        KeepIfDamaged(ini.Status() == QSettings::FormatError, ini.Bytes());
    }
    LoadFrame(QLatin1String(BIAS_FRAME_FILE), m_BiasFrame);
    // LoadFrame leaves the averages alone, so they are brought into line here, also when no bias
    // frame was found.
    UpdateBiasPixelAverages();
    LoadFrame(QLatin1String(DARK_CURRENT_FRAME_FILE), m_DarkCurrentFrame);
    LoadLUTFile();
    LoadFactoryReflCube(eFactoryCubeMeasPlaneFlatFieldReflCube, FactoryPath(MEAS_PLANE_FF_CUBE_FILE));
    LoadFactoryReflCube(eFactoryCubeCalPlaqueReflCube, FactoryPath(CAL_PLAQUE_CUBE_FILE));
    LoadFactoryRawCube(eFactoryCubeCalBlackRawCube, FactoryPath(CAL_BLACK_CUBE_FILE));
}

void FactoryDataManager::KeepIfDamaged(bool unparsable, const QByteArray& bytes)
{
    // The bytes as read: a file that was refused (a FIFO, a link, too large)
    // holds none, and no save replaces it.
    if (bytes.isEmpty())
        return;
    // The writer escapes every control byte, so a raw one is damage, as is
    // a line the reader cannot parse.
    bool damaged = unparsable;
    // The cast matters where char is signed: a byte such as 0xC3 from a UTF-8 text would otherwise
    // be negative, fall below 0x20 and count as damage. Line ends and tabs are let through; a zero
    // byte, for example, is not.
    for (char c : bytes)
        damaged = damaged || (static_cast<uchar>(c) < 0x20 && c != '\n' && c != '\r' && c != '\t');
    if (!damaged)
        return;
    // Kept before the next save replaces it, for whoever repairs the unit.
    const QString kept = Path() + QLatin1String(DAMAGED_SUFFIX);
    // A copy that fails is reported and goes no further: Load still has frames, table and cubes to
    // read after this.
    try
    {
        FileManager::Instance()->SaveFile(kept, bytes, FILE_MODE);
    }
    catch (STATUS_T status)
    {
        Error(QStringLiteral("Damaged factory data file %1 could not be kept as %2").arg(Path(), kept),
              status, this);
    }
    Error(QStringLiteral("Factory data file %1 is damaged; kept as %2").arg(Path(), kept),
          STATUS_FILE_READ_FAIL, this);
}

// Without a file the frame keeps its present content, which at construction is empty. A file whose
// frame is not 16-bit raw data is treated like a damaged one.
void FactoryDataManager::LoadFrame(const QString& name, CameraRawFrame& frame)
{
    const QString path = FileNames::PathInVolume(fvFACTORY, name);
    if (!QFile::exists(path))
        return;
    // A damaged frame leaves the frame empty; the rest of the store still loads.
    try
    {
        InjectTyped(FileManager::Instance()->GetFile(path), 0, frame, eDataType_uint16_t);
    }
    catch (STATUS_T status)
    {
        frame.Clear();
        Error(QStringLiteral("Couldn't load frame file %1").arg(path), status, this);
    }
}

// When the table is missing or refused, the identity table of SetAllToDefaults stays in force.
// LoadLUT_RGB tests the size before it writes its first entry, so the two cannot end up mixed.
void FactoryDataManager::LoadLUTFile()
{
    const QString path = FactoryPath(LUT_RGB_FILE);
    if (!QFile::exists(path))
    {
        DebugLog(QStringLiteral("LoadLUT_RGB: Couldn't find file %1").arg(path), this, false, INFO_INT);
        return;
    }
    try
    {
        LoadLUT_RGB(FileManager::Instance()->GetFile(path));
    }
    catch (STATUS_T status)
    {
        Error(QStringLiteral("LoadLUT_RGB: Couldn't load file %1").arg(path), status, this);
    }
}

// Writes the whole store rather than the one value that changed, so the file is complete even if
// it did not exist before. The keys mirror those read in Load: a field added to only one of the
// two would be lost at the next start.
void FactoryDataManager::WriteKeys(IniSettings& file)
{
    SetSetting_QDateTime(file, FACTORY_CERT_DATE, m_FactoryCertDate);
    SetSetting_QDateTime(file, SERVICE_DATE, m_ServiceDate);
    SetSetting_uint32_t(file, FIRST_USE_FLAG, m_FirstUseFlag);
    SetSetting_QDateTime(file, SERVICE_CERT_DATE, m_ServiceCertDate);
    for (int32_t p = 0; p < NUM_FILTER_WHEEL_POSITIONS; ++p)
        for (eFactoryValue kind : FILE_ORDER)
            SetSetting_double(file, KeyOf(kind, p), ValueAt(kind, p));
    for (int32_t plaque = 0; plaque < NUM_CAL_PLAQUE_ID; ++plaque)
    {
        const QString name = GetStringFromList(plaque, CalPlaqueStrings, NUM_CALPLAQUESTRINGS);
        SetSetting_doubleVector(file, QStringLiteral("CAL_PLAQUE_REFLS_") + name,
                                m_CalPlaque[plaque].m_Refls);
        SetSetting_doubleVector(file, QStringLiteral("CAL_PLAQUE_WLS_") + name,
                                m_CalPlaque[plaque].m_Wavelengths);
    }
    SetSetting_double(file, CAL_PLAQUE_GLOSS, m_CalPlaqueGloss);
    SetSetting_bool(file, CRUD_GENERATED, m_CrudGenerated);
}

void FactoryDataManager::Save()
{
    // Locked again when a setter already holds it, which with a plain mutex would block for good.
    // Holding it through the write keeps other setters from changing a field between two keys, so
    // the file shows one consistent state.
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    QDir().mkpath(FileNames::VolumeDir(fvFACTORY));
    // Carries the error text out of the block, so that the IniFile is already destroyed when the
    // failure is reported and thrown.
    QString failure;
    {
        // A file that could not be parsed was reported, and kept, when it was
        // loaded; the save writes what was read of it and the whole store, and
        // its status is the write's own.
        IniFile ini(Path(), 0644);
        WriteKeys(ini.Settings());
        // Whole or not at all, and on the disk once saved.
        if (!ini.Save())
            failure = ini.ErrorString();
    }
    if (!failure.isEmpty())
    {
        Error(QStringLiteral("Factory data could not be saved: %1").arg(failure), STATUS_FILE_WRITE_FAIL,
              this);
        throw STATUS_FILE_WRITE_FAIL;
    }
}

// Shared by the date setters, which pass the member to change. An invalid date is refused before
// the lock is taken. The member is assigned before Save, because Save writes what the members
// hold.
void FactoryDataManager::SetDate(QDateTime* field, const QDateTime& date)
{
    if (!date.isValid())
        throw STATUS_BAD_CMD_ARG;
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    *field = date;
    Save();
}

void FactoryDataManager::SetFactoryCertDate(const QDateTime& date)
{
    SetDate(&m_FactoryCertDate, date);
}

void FactoryDataManager::SetServiceDate(const QDateTime& date)
{
    SetDate(&m_ServiceDate, date);
}

void FactoryDataManager::SetServiceCertDate(const QDateTime& date)
{
    SetDate(&m_ServiceCertDate, date);
}

// A text that does not match the format gives an invalid QDateTime, which SetDate refuses with
// STATUS_BAD_CMD_ARG; the stored date stays. The two overloads below work the same way.
void FactoryDataManager::SetFactoryCertDate(const QString& text, const QString& format)
{
    SetFactoryCertDate(QDateTime::fromString(text, format));
}

void FactoryDataManager::SetServiceDate(const QString& text, const QString& format)
{
    SetServiceDate(QDateTime::fromString(text, format));
}

void FactoryDataManager::SetServiceCertDate(const QString& text, const QString& format)
{
    SetServiceCertDate(QDateTime::fromString(text, format));
}

QString FactoryDataManager::GetFactoryCertDateString(const QString& format) const
{
    return m_FactoryCertDate.toString(format);
}

QString FactoryDataManager::GetServiceDateString(const QString& format) const
{
    return m_ServiceDate.toString(format);
}

QString FactoryDataManager::GetServiceCertDateString(const QString& format) const
{
    return m_ServiceCertDate.toString(format);
}

void FactoryDataManager::SetFirstUseFlag()
{
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    m_FirstUseFlag = 1;
    Save();
}

// Makes the next start count as a first use, since the constructor looks for 0. For the running
// process m_FirstUseInProcess stays as the constructor left it.
void FactoryDataManager::ClearFirstUseFlag()
{
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    m_FirstUseFlag = 0;
    Save();
}

// Guards the array access in ValueRef, which trusts its position. The special positions after 700
// nm, such as BIAS and HOME, are valid here.
void FactoryDataManager::CheckPosition(eFilterWheel position)
{
    if (position < 0 || position >= NUM_FILTER_WHEEL_POSITIONS)
        throw STATUS_BAD_CMD_ARG;
}

// The kind is tested first because it indexes FAMILIES, and NaN and infinities are refused even
// where no range applies. For eFactoryIntensityBlue1, limited to 0 to 100, a value of 100 passes
// and 100.5 does not; for eFactoryCWL any finite value passes, a negative one included.
bool FactoryDataManager::ValueInRange(eFactoryValue kind, double value)
{
    if (kind < 0 || kind >= NUM_FACTORY_VALUES || !std::isfinite(value))
        return false;
    const Family& family = FAMILIES[kind];
    return family.min == NO_RANGE || (value >= family.min && value <= family.max);
}

// An unknown kind has to be refused here, as ValueAt would otherwise take it for a C-detection
// column.
double FactoryDataManager::GetValue(eFactoryValue kind, eFilterWheel position) const
{
    CheckPosition(position);
    if (kind < 0 || kind >= NUM_FACTORY_VALUES)
        throw STATUS_BAD_CMD_ARG;
    return ValueAt(kind, position);
}

void FactoryDataManager::SetValues(eFactoryValue kind, const QVector<eFilterWheel>& positions,
                                   const DoubleVector& values)
{
    SetValues(QVector<eFactoryValue>{kind}, positions, values);
}

// Sets the same values for every kind in the list: values[i] belongs to positions[i]. Kinds
// {White1, Blue1} with positions {400, 410} and values {35, 40} give both families 35 at 400 nm
// and 40 at 410 nm. All pairs are checked before the first is stored, so one bad value leaves
// everything as it was. A position given twice takes the later value.
void FactoryDataManager::SetValues(const QVector<eFactoryValue>& kinds,
                                   const QVector<eFilterWheel>& positions, const DoubleVector& values)
{
    if (positions.size() != values.size())
        throw STATUS_BAD_CMD_ARG;
    for (int i = 0; i < positions.size(); ++i)
    {
        CheckPosition(positions[i]);
        for (eFactoryValue kind : kinds)
            if (!ValueInRange(kind, values[i]))
                throw STATUS_BAD_CMD_ARG;
    }
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    bool save = false;
    for (eFactoryValue kind : kinds)
    {
        for (int i = 0; i < positions.size(); ++i)
            ValueRef(kind, positions[i]) = values[i];
        // The derivative is not written to the file, so it has to be renewed here, as in Load,
        // whenever the profile changes.
        if (kind == eFactoryFlexProfile)
            RecalculateFlexProfilePrime();
        // One save at the end serves all kinds. eFactoryFovssCalScaleMeas on its own changes
        // memory only; listed with any other kind it is written along with that one.
        save = save || FAMILIES[kind].saves;
    }
    // Every save ends with the file system's sync, which a busy disk makes slow.
    if (save && !positions.isEmpty())
        Save();
}

void FactoryDataManager::SetValue(eFactoryValue kind, eFilterWheel position, double value)
{
    SetValues(kind, {position}, {value});
}

// Checked together because the intensity array is indexed directly by all three. In
// SetLampIntensity the check must also come before IntensityValue: a blue illuminator number past
// the last would otherwise add up to a white family and change the wrong lamp.
void FactoryDataManager::CheckIndex(eFilterWheel filter, eIlluminator illuminator,
                                    eIlluminatorChannel channel)
{
    if (filter < 0 || filter >= NUM_FILTER_WHEEL_POSITIONS || illuminator < 0 ||
        illuminator >= NUM_ILLUMINATORS || channel < 0 || channel >= NUM_ILLUMINATOR_CHANNELS)
        throw STATUS_BAD_CMD_ARG;
}

double FactoryDataManager::GetLampIntensity(eFilterWheel filter, eIlluminator illuminator,
                                            eIlluminatorChannel channel) const
{
    CheckIndex(filter, illuminator, channel);
    return m_LampIllumIntensity[filter][illuminator][channel];
}

void FactoryDataManager::SetLampIntensity(eFilterWheel filter, eIlluminator illuminator,
                                          eIlluminatorChannel channel, double percent)
{
    CheckIndex(filter, illuminator, channel);
    SetValue(IntensityValue(illuminator, channel), filter, percent);
}

void FactoryDataManager::SetCalPlaqueGloss(double gloss)
{
    if (!std::isfinite(gloss))
        throw STATUS_BAD_CMD_ARG;
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    m_CalPlaqueGloss = gloss;
    Save();
}

Refls FactoryDataManager::GetCalPlaque(eCalPlaqueID plaque) const
{
    if (plaque < 0 || plaque >= NUM_CAL_PLAQUE_ID)
        throw STATUS_BAD_CMD_ARG;
    return m_CalPlaque[plaque];
}

// Both vectors must have the full length, the same rule that Load applies, because the users of a
// curve read NUM_PLAQUE_VALUES points without asking for its size.
void FactoryDataManager::SetCalPlaque(eCalPlaqueID plaque, const Refls& curve)
{
    if (plaque < 0 || plaque >= NUM_CAL_PLAQUE_ID || curve.m_Refls.size() != NUM_PLAQUE_VALUES ||
        curve.m_Wavelengths.size() != NUM_PLAQUE_VALUES)
        throw STATUS_BAD_CMD_ARG;
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    m_CalPlaque[plaque] = curve;
    Save();
}

// Recomputes the whole derivative from the whole profile. It takes no lock of its own; Load and
// SetValues call it while they hold s_FileMutex.
void FactoryDataManager::RecalculateFlexProfilePrime()
{
    DoubleVector profile(NUM_FILTER_WHEEL_POSITIONS);
    std::copy(std::begin(m_FlexProfile), std::end(m_FlexProfile), profile.begin());
    m_FlexProfileDerivative = DoubleVectorDerivative(profile, 1);
}

// Stores a frame under `name` and puts it into use as `field`, which must be a member of this
// object. The frame is first converted to a checked 16-bit copy, and the file is made from that
// copy, so file and memory hold the same pixels. A frame of another type throws before anything is
// written.
void FactoryDataManager::SaveFrame(const QString& name, const CameraRawFrame& frame, CameraRawFrame& field)
{
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    CameraRawFrame copy;
    CopyRawFrame(frame, copy);
    QByteArray bytes;
    CreateManagedSingleFrame(copy, bytes);
    // The frame in use changes only once its file holds it, so memory and
    // file never disagree after a failed write.
    FileManager::Instance()->SaveFile(FileNames::PathInVolume(fvFACTORY, name), bytes, FILE_MODE);
    field = copy;
    // Told apart by address: of the two frames stored this way only the bias frame has averages
    // derived from it.
    if (&field == &m_BiasFrame)
        UpdateBiasPixelAverages();
}

void FactoryDataManager::UpdateBiasPixelAverages()
{
    try
    {
        m_BiasFramePixelAverages = FindAveragePixelsCenter(m_BiasFrame);
    }
    catch (STATUS_T)
    {
        // No frame, or one too small for a centre cell: nothing to subtract.
        m_BiasFramePixelAverages = PixelAverages();
    }
}

void FactoryDataManager::SetBiasFrame(const CameraRawFrame& frame)
{
    SaveFrame(QLatin1String(BIAS_FRAME_FILE), frame, m_BiasFrame);
}

void FactoryDataManager::SetDarkCurrentFrame(const CameraRawFrame& frame)
{
    SaveFrame(QLatin1String(DARK_CURRENT_FRAME_FILE), frame, m_DarkCurrentFrame);
}

void FactoryDataManager::SetLearnFrameSource(LearnFrameSource source)
{
    s_LearnFrames.store(source);
}

namespace
{
// Fetches one frame from the registered source for the given filter position. Without a source it
// throws, and the learn calls then never reach SaveFrame.
CameraRawFrame LearnFrame(uint16_t averageCount, eFilterWheel position)
{
    const FactoryDataManager::LearnFrameSource source = s_LearnFrames.load();
    if (source == nullptr)
        throw STATUS_OP_INVALID_OPERATION;
    CameraRawFrame frame;
    source(averageCount, position, &frame);
    return frame;
}
} // namespace

// The new frame is complete before SetBiasFrame is called, so a source that throws leaves the bias
// frame and its file as they were. LearnDarkCurrent follows the same course at its own filter
// position.
void FactoryDataManager::LearnImageBias(uint16_t averageCount)
{
    SetBiasFrame(LearnFrame(averageCount, eFilterWheelBIAS));
}

void FactoryDataManager::LearnDarkCurrent(uint16_t averageCount)
{
    SetDarkCurrentFrame(LearnFrame(averageCount, eFilterWheelDARKCURRENT));
}

void FactoryDataManager::RecalculateAllCrudValuesInOperator()
{
    OperatorTask::Instance()->OpStart(OP_FACTORY_LEARN, FACTORY_LEARN_CRUD);
}

// Gives the caller its own copy by writing the slot to bytes and reading them back, so the image
// does not refer to the cube afterwards. A cube that is not loaded is no error here: the image
// comes back empty.
void FactoryDataManager::GetReflCubeFrame(eFactoryReflCube cube, eFilterWheel position,
                                          ZEL_Calibrated_Reflectance_Image& image) const
{
    const ZEL_Calibrated_Reflectance_Image* slot = ReflSlot(cube, position);
    if (slot == nullptr)
    {
        image.Clear();
        return;
    }
    QByteArray frame;
    slot->GetFrame(frame);
    image.Clear();
    // A returned pointer equal to the start means that no bytes were taken, which is how a refused
    // frame shows.
    if (image.SetFromFrame(frame) == reinterpret_cast<const uint8_t*>(frame.constData()))
        throw STATUS_BAD_CAMERA_FRAME;
}

void FactoryDataManager::SaveFactoryReflCube(eFactoryReflCube cube, const QString& path)
{
    // The cast turns a negative enum value into a very large number, so one comparison covers both
    // ends of the range.
    if (static_cast<uint32_t>(cube) >= NUM_FACTORY_REFL_CUBES)
        throw STATUS_BOOM_BAD_INDEX;
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    // Without a cube there is nothing to write; the throw comes before the file is opened, so an
    // existing one stays as it is.
    if (!m_FactoryReflCube[cube])
        throw STATUS_BAD_CAMERA_FILE;
    SaveCube(*m_FactoryReflCube[cube], path);
}

// Loads a cube in two passes over a mapped file. The first takes every frame into one scratch
// image and checks number, data type, size and wavelengths; only then does the second write into
// the cube in use. Problems found on the way are reported by Error and not thrown, apart from a
// bad cube index, so a caller that needs the cube has to look whether it is there.
void FactoryDataManager::LoadFactoryReflCube(eFactoryReflCube cube, const QString& path)
{
    if (static_cast<uint32_t>(cube) >= NUM_FACTORY_REFL_CUBES)
        throw STATUS_BOOM_BAD_INDEX;
    DebugLog(QStringLiteral("Loading Refl Cube %1 from file %2").arg(cube).arg(path), this, false, DEBUG_INT);
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    // A new instrument has no cubes until the factory installs them: not an error.
    if (!QFile::exists(path))
    {
        DebugLog(QStringLiteral("LoadFactoryReflCube: %1 Couldn't find file %2").arg(cube).arg(path), this,
                 false, INFO_INT);
        return;
    }
    try
    {
        // The file mapped, not read, and its pages let go after each frame is
        // taken: a cube never has its whole file resident beside it.
        if (!QFileInfo(path).isFile())
            throw STATUS_FILE_PATH_INVALID;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() > INT32_MAX)
            throw STATUS_FILE_READ_FAIL;
        // An empty file is not mapped, because a mapping of length 0 fails; `bytes` is then empty
        // and the pointer stays null.
        const qint64 size = file.size();
        uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
        if (size > 0 && mapped == nullptr)
            throw STATUS_FILE_READ_FAIL;
        // No copy is made: `bytes` points into the mapping, which ends when `file` is destroyed,
        // so nothing may keep it beyond this block. Its size is an int, hence the limit on the
        // file size above.
        const QByteArray bytes =
            QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), static_cast<int>(size));
        // Takes one frame and then drops the mapping's pages. They are file-backed, so the next
        // access, in either pass, reads them from the file again.
        const auto take = [&](int32_t slot, ZEL_Calibrated_Reflectance_Image& image)
        {
            InjectTyped(bytes, static_cast<uint16_t>(slot), image, eDataType_double);
            if (mapped != nullptr)
                madvise(mapped, static_cast<size_t>(size), MADV_DONTNEED);
        };
        const int32_t count = GetNumberOfFramesInFile(bytes);
        if (count != NUM_CUBE_SLOTS)
        {
            Error(QStringLiteral(
                      "LoadFactoryReflCube: %1 number of frames in file %2 doesn't match expected %3")
                      .arg(cube)
                      .arg(count)
                      .arg(NUM_CUBE_SLOTS),
                  STATUS_BAD_CAMERA_FILE, this);
            return;
        }
        // Every frame checked through one scratch image first: a file refused
        // anywhere leaves the cube in use as it was, and a reload needs no
        // second cube beside it.
        const QSize gray = GraySize();
        const ZEL_Calibrated_Reflectance_Image blank(Image::DefaultMaxWidth() / 2,
                                                     Image::DefaultMaxHeight() / 2);
        ZEL_Calibrated_Reflectance_Image scratch = blank;
        // A set keeps each wavelength once, so its size shows duplicates: two slots with the same
        // wavelength leave it one short of NUM_CUBE_SLOTS and the file is refused.
        std::set<uint32_t> wavelengths;
        for (int32_t slot = 0; slot < NUM_CUBE_SLOTS; ++slot)
        {
            take(slot, scratch);
            if (static_cast<int>(scratch.m_Width) != gray.width() ||
                static_cast<int>(scratch.m_Height) != gray.height())
            {
                Error(QStringLiteral("LoadFactoryReflCube: %1 frame %2 is %3 x %4, not the camera's %5 x %6")
                          .arg(cube)
                          .arg(slot)
                          .arg(scratch.m_Width)
                          .arg(scratch.m_Height)
                          .arg(gray.width())
                          .arg(gray.height()),
                      STATUS_BAD_CAMERA_FILE, this);
                return;
            }
            wavelengths.insert(scratch.m_WaveLength);
        }
        // Equal wavelengths would divide by zero in the interpolation.
        if (wavelengths.size() != static_cast<size_t>(NUM_CUBE_SLOTS))
        {
            Error(QStringLiteral("LoadFactoryReflCube: %1 has %2 distinct wavelengths, not %3")
                      .arg(cube)
                      .arg(wavelengths.size())
                      .arg(NUM_CUBE_SLOTS),
                  STATUS_BAD_CAMERA_FILE, this);
            return;
        }
        scratch.Clear();
        // A cube already in use is overwritten slot by slot in its own buffers. Memory for a cube
        // is allocated only when there was none before.
        std::unique_ptr<ReflCube>& target = m_FactoryReflCube[cube];
        if (target == nullptr)
            target = std::make_unique<ReflCube>(NUM_CUBE_SLOTS, blank);
        for (int32_t slot = 0; slot < NUM_CUBE_SLOTS; ++slot)
            take(slot, (*target)[slot]);
    }
    catch (STATUS_T status)
    {
        Error(QStringLiteral("LoadFactoryReflCube: %1, Couldn't inject factory data").arg(cube), status,
              this);
    }
}

// Turns a measurement into a factory cube. It copies one image per slot into a new cube, shifts
// the values from the filters' actual centre wavelengths to those the images are labelled with,
// then puts the cube into use and saves it. A missing image, a wrong type or size, or a wavelength
// that occurs twice throws before the cube in use is touched.
void FactoryDataManager::SetFactoryReflCube(eFactoryReflCube cube, const ImageCubeMeasurement& measurement,
                                            const QString& path)
{
    if (static_cast<uint32_t>(cube) >= NUM_FACTORY_REFL_CUBES)
        throw STATUS_BOOM_BAD_INDEX;
    DoubleVector cwl;
    {
        // The centre wavelengths are copied under the lock, so that all of them belong to one
        // state while the long interpolation runs without it.
        std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
        ForEachSlotPosition([&](eFilterWheel p, int32_t) { cwl.append(m_CWL[p]); });
    }
    // Made aside, so that a refused measurement leaves the cube in use as it
    // was; interpolated over the pool without the lock.
    const QSize gray = GraySize();
    auto made = std::make_unique<ReflCube>(
        NUM_CUBE_SLOTS, ZEL_Calibrated_Reflectance_Image(static_cast<uint32_t>(gray.width()),
                                                         static_cast<uint32_t>(gray.height())));
    DoubleVector ending;
    std::set<uint32_t> wavelengths;
    ForEachSlotPosition(
        [&](eFilterWheel p, int32_t slot)
        {
            const ZEL_Wavelength_Packet& packet = measurement.m_MeasImages[p];
            if (!packet.m_pCompChainImage)
                throw STATUS_BAD_CAMERA_FRAME;
            const CompChainImage& image = packet.m_pCompChainImage[0];
            // The loader takes nothing else back, and the pipeline reads gray-sized slots.
            if (image.m_eDataType != eDataType_double || static_cast<int>(image.m_Width) != gray.width() ||
                static_cast<int>(image.m_Height) != gray.height())
                throw STATUS_BAD_CAMERA_FRAME;
            ZEL_Calibrated_Reflectance_Image& target = (*made)[slot];
            target.m_eImageType = eImageCalibratedReflectance;
            target.m_eDataType = image.m_eDataType;
            target.m_Width = image.m_Width;
            target.m_Height = image.m_Height;
            target.m_WaveLength = image.m_WaveLength;
            // Only the pixels and the few header fields above are taken over. Both buffers are
            // filled without gaps, width times height values from the start, which the size check
            // has made equal for all slots.
            std::copy(image.GetImageData(), image.GetImageData() + image.m_Width * image.m_Height,
                      target.GetImageData());
            ending.append(image.m_WaveLength);
            wavelengths.insert(image.m_WaveLength);
        });
    if (wavelengths.size() != static_cast<size_t>(NUM_CUBE_SLOTS))
        throw STATUS_BAD_CAMERA_FRAME;
    DebugLog("Interpolating From Actual to Nominal", this, false, DEBUG_INT);
    // From where the light was really measured to where it is wanted: with a filter whose m_CWL is
    // 401.2 nm and whose image is labelled 400, slot 0 holds samples for 401.2 and afterwards the
    // value computed for 400.
    InterpolateFactoryReflCube(made->data(), cwl, ending);
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    // The member has to be replaced first, because SaveFactoryReflCube writes the cube it finds
    // there. The lock spans both steps, so no other setter gets between them.
    m_FactoryReflCube[cube] = std::move(made);
    SaveFactoryReflCube(cube, path);
}

void FactoryDataManager::SetCalPlaqueCube(const ImageCubeMeasurement& measurement)
{
    SetFactoryReflCube(eFactoryCubeCalPlaqueReflCube, measurement, FactoryPath(CAL_PLAQUE_CUBE_FILE));
}

// Same interpolation with a factor of 1.0 for each slot, which leaves the weights as they are.
void FactoryDataManager::InterpolateFactoryReflCube(ZEL_Calibrated_Reflectance_Image* reflFrames,
                                                    const DoubleVector& startingWavelengths,
                                                    const DoubleVector& endingWavelengths)
{
    InterpolateFactoryReflCube(reflFrames, startingWavelengths, endingWavelengths,
                               DoubleVector(startingWavelengths.size(), 1.0));
}

// Resamples a cube in place along the wavelength axis, separately for each pixel. Frame k holds
// the samples at startingWavelengths[k]; afterwards frame j holds the value at
// endingWavelengths[j]. scaleFactor[k] multiplies the samples of frame k before they are combined.
// Only pixels change: the m_WaveLength label of a frame is left alone. reflFrames must point to
// NUM_CUBE_SLOTS frames.
void FactoryDataManager::InterpolateFactoryReflCube(ZEL_Calibrated_Reflectance_Image* reflFrames,
                                                    const DoubleVector& startingWavelengths,
                                                    const DoubleVector& endingWavelengths,
                                                    const DoubleVector& scaleFactor)
{
    if (startingWavelengths.size() != scaleFactor.size())
    {
        Error(QStringLiteral(
                  "Can't interpolate factory refl cube, startingWavelengths size is %1, doesn't match "
                  "scale factor %2")
                  .arg(startingWavelengths.size())
                  .arg(scaleFactor.size()),
              STATUS_BAD_INCOMING_DATA, nullptr);
        throw STATUS_BAD_INCOMING_DATA;
    }
    // WeightsFor is told that there are NUM_CUBE_SLOTS wavelengths, so a shorter list would be
    // read past its end. Entries beyond that number are ignored.
    if (startingWavelengths.size() < NUM_CUBE_SLOTS)
        throw STATUS_BAD_INCOMING_DATA;
    // Result j goes into frame j, so there cannot be more targets than frames. With fewer targets
    // the remaining frames keep their old pixels.
    const int targets = endingWavelengths.size();
    if (targets > NUM_CUBE_SLOTS)
        throw STATUS_BAD_CAMERA_FRAME;
    // Frame 0 sets the number of pixels for all of them. A smaller frame would be overrun and is
    // refused; of a larger one only the first `pixels` values are converted.
    const uint32_t pixels = reflFrames[0].m_Width * reflFrames[0].m_Height;
    for (int k = 0; k < NUM_CUBE_SLOTS; ++k)
        if (reflFrames[k].m_Width * reflFrames[k].m_Height < pixels)
            throw STATUS_BAD_CAMERA_FRAME;

    // The weights depend on the wavelengths only: once per target, each
    // pixel's factor folded in.
    std::vector<TargetWeights> weights(targets);
    for (int j = 0; j < targets; ++j)
    {
        TargetWeights& t = weights[j];
        t = WeightsFor(startingWavelengths.constData(), NUM_CUBE_SLOTS, endingWavelengths[j]);
        for (int i = 0; i < t.count; ++i)
        {
            // The factor belongs to the source slot, not to the target. For a target of 415
            // between 410 and 420, a factor of 1.02 on the 410 slot turns its weight of 0.5625
            // into 0.57375, and the other weights stay. Folding it in here saves a multiplication
            // for each pixel.
            t.w[i] *= scaleFactor[t.first + i];
            if (!std::isfinite(t.w[i]))
                throw STATUS_BAD_INCOMING_DATA;
        }
    }
    // The buffer pointers are fetched once, before the rows are shared out. Each row covers its
    // own range of pixels, so the workers need no lock among themselves.
    double* planes[NUM_CUBE_SLOTS];
    for (int k = 0; k < NUM_CUBE_SLOTS; ++k)
        planes[k] = reflFrames[k].GetImageData();

    // Rows in parallel; each pixel reads all its slots before it writes any.
    const uint32_t width = std::max<uint32_t>(reflFrames[0].m_Width, 1);
    // Rounds up to whole rows: 326 x 244 pixels are 79544, and (79544 + 325) / 326 gives 244. An
    // empty frame has width raised to 1 and no pixels, which gives 0 rows instead of a division by
    // zero.
    ForEachRowInParallel((pixels + width - 1) / width,
                         [&](uint32_t row)
                         {
                             const uint32_t end = std::min(pixels, (row + 1) * width);
                             // Source and target frames are the same memory. Once target 0 is
                             // written, the old value of slot 0 is gone from its plane, though
                             // target 1 may still need it; it is found here.
                             double y[NUM_CUBE_SLOTS];
                             for (uint32_t p = row * width; p < end; ++p)
                             {
                                 for (int k = 0; k < NUM_CUBE_SLOTS; ++k)
                                     y[k] = planes[k][p];
                                 for (int j = 0; j < targets; ++j)
                                 {
                                     const TargetWeights& t = weights[j];
                                     const double* v = y + t.first;
                                     double r = t.w[0] * v[0] + t.w[1] * v[1] + t.w[2] * v[2];
                                     if (t.count == 4)
                                         r += t.w[3] * v[3];
                                     // Inner windows have negative weights, so a steep curve can
                                     // undershoot: samples 1, 0, 0, 1 with a target midway give
                                     // -0.125, which is stored as 0.001. No finite result ends up
                                     // below that floor.
                                     planes[j][p] = r <= 0.001 ? 0.001 : r;
                                 }
                             }
                         });
}

// The counterpart of the step in SetFactoryReflCube: the cube is stored at nominal wavelengths and
// is shifted here, in memory only, to the filters' centre wavelengths in m_CWL. The file keeps the
// nominal version. To be called again when m_CWL or m_CalWhiteScale has changed, since the shifted
// cube does not follow them by itself.
void FactoryDataManager::InterpolateCalPlaqueCube()
{
    DebugLog("Interpolating CalPlaque from nominal to actual", this, false, DEBUG_INT);
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    DoubleVector actual, factors;
    for (int32_t p = eFilterWheel400; p <= eFilterWheel700; ++p)
        if (p != eFilterWheel690)
        {
            actual.append(m_CWL[p]);
            factors.append(m_CalWhiteScale[p]);
        }
    // The interpolation works in place, so a second run on its own result would shift and scale
    // the values twice. A successful reload puts the nominal values back first.
    LoadFactoryReflCube(eFactoryCubeCalPlaqueReflCube, FactoryPath(CAL_PLAQUE_CUBE_FILE));
    ReflCube* cube = m_FactoryReflCube[eFactoryCubeCalPlaqueReflCube].get();
    if (cube == nullptr)
        return;
    // Taken from the labels of the slots, which the interpolation does not alter, and therefore in
    // the same order as the frames.
    DoubleVector nominal;
    for (const ZEL_Calibrated_Reflectance_Image& slot : *cube)
        nominal.append(slot.m_WaveLength);
    // With any value but 0 the white scale is left out and only the shift in wavelength remains.
    if (ParamManager::Instance()->GetInt(QStringLiteral("DISABLECALWHITESCALE")) == 0)
        InterpolateFactoryReflCube(cube->data(), nominal, actual, factors);
    else
        InterpolateFactoryReflCube(cube->data(), nominal, actual);
}

// Adds up the frames of the store; a cube that is not loaded counts as nothing. The lock keeps a
// cube from being exchanged during the sum.
size_t FactoryDataManager::HeldFrameBytes() const
{
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    size_t bytes = m_BiasFrame.FrameBytes() + m_DarkCurrentFrame.FrameBytes();
    for (const auto& cube : m_FactoryReflCube)
        if (cube)
            for (const ZEL_Calibrated_Reflectance_Image& image : *cube)
                bytes += image.FrameBytes();
    for (const auto& cube : m_FactoryRawCube)
        if (cube)
            for (const CameraRawFrame& frame : *cube)
                bytes += frame.FrameBytes();
    return bytes;
}

// Null stands for a cube that is not loaded, while a bad cube index throws. The pointer leads into
// the cube itself and ends with it when another cube takes its place, so it is for use within the
// calling method.
const CameraRawFrame* FactoryDataManager::RawSlot(eFactoryRawCube cube, eFilterWheel position) const
{
    if (static_cast<uint32_t>(cube) >= NUM_FACTORY_RAW_CUBES)
        throw STATUS_BOOM_BAD_INDEX;
    const int32_t slot = CubeSlot(position);
    return m_FactoryRawCube[cube] ? &(*m_FactoryRawCube[cube])[slot] : nullptr;
}

// `index` counts pixels from the start of the frame, row after row, and must be below the slot's
// own width times height. A cube that is not loaded throws as well, since no pixel value could
// stand for that case.
double FactoryDataManager::GetRawCubePixel(eFactoryRawCube cube, eFilterWheel position, uint32_t index) const
{
    const CameraRawFrame* slot = RawSlot(cube, position);
    if (slot == nullptr || index >= slot->m_Width * slot->m_Height)
        throw STATUS_BAD_CAMERA_FILE;
    return slot->GetImageData()[index];
}

void FactoryDataManager::GetRawCubeFrame(eFactoryRawCube cube, eFilterWheel position,
                                         CameraRawFrame& frame) const
{
    const CameraRawFrame* slot = RawSlot(cube, position);
    // Cleared first, so that the caller's old frame does not survive when the cube is not loaded
    // or the copy is refused.
    frame.Clear();
    if (slot == nullptr)
        return;
    QByteArray bytes;
    slot->GetFrame(bytes);
    if (frame.SetFromFrame(bytes) == reinterpret_cast<const uint8_t*>(bytes.constData()))
        throw STATUS_BAD_CAMERA_FRAME;
}

// Gives 0.0 when the cube is not loaded, so a caller that divides by the exposure has to test for
// it.
double FactoryDataManager::GetRawCubeExposure(eFactoryRawCube cube, eFilterWheel position) const
{
    const CameraRawFrame* slot = RawSlot(cube, position);
    return slot != nullptr ? slot->m_IntegrationTime : 0.0;
}

void FactoryDataManager::SaveFactoryRawCube(eFactoryRawCube cube, const QString& path)
{
    if (static_cast<uint32_t>(cube) >= NUM_FACTORY_RAW_CUBES)
        throw STATUS_BOOM_BAD_INDEX;
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    if (!m_FactoryRawCube[cube])
        throw STATUS_BAD_CAMERA_FILE;
    SaveCube(*m_FactoryRawCube[cube], path);
}

// Collects the raw frames of a measurement into a new cube and puts that into use only when all
// were copied. Each copy is checked, so a frame that is not 16-bit raw data throws and the old
// cube stays.
void FactoryDataManager::SetFactoryRawCube(eFactoryRawCube cube, const ImageCubeMeasurement& measurement,
                                           const QString& path)
{
    if (static_cast<uint32_t>(cube) >= NUM_FACTORY_RAW_CUBES)
        throw STATUS_BOOM_BAD_INDEX;
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    // All slots exist from the start. A measurement with fewer frames in use fills the first ones
    // and leaves the others as they were constructed.
    auto made = std::make_unique<RawCube>(NUM_RAW_CUBE_SLOTS);
    int32_t slot = 0;
    // A full measurement offers 61 frames (690 nm is never taken); any more
    // than the slots are left out.
    auto take = [&](const ZEL_Wavelength_Packet& packet)
    {
        // The slot number moves on only for packets in use, so frames lie without gaps in the
        // order they were met. The second test keeps the index inside the cube.
        if (packet.IsWavelengthInUse() && slot < NUM_RAW_CUBE_SLOTS)
            CopyRawFrame(packet.m_pCameraImages[0], (*made)[slot++]);
    };
    // At each position the lit frame comes before the lamp-off one, and BIAS gives its lamp-off
    // frame only. With 690 nm left out that makes 30 lit and 31 lamp-off frames, the 61 of a full
    // measurement. This order is also that of the file.
    for (int32_t p = 0; p < ImageCubeMeasurement::NUM_CUBE_POSITIONS; ++p)
    {
        if (p != eFilterWheelBIAS)
            take(measurement.m_MeasImages[p]);
        take(measurement.m_LampOffImages[p]);
    }
    // As with the reflectance cubes, the member is replaced before the save, which reads it from
    // there.
    m_FactoryRawCube[cube] = std::move(made);
    SaveFactoryRawCube(cube, path);
}

void FactoryDataManager::SetCalBlackCube(const ImageCubeMeasurement& measurement)
{
    SetFactoryRawCube(eFactoryCubeCalBlackRawCube, measurement, FactoryPath(CAL_BLACK_CUBE_FILE));
}

// Unlike the reflectance loader, this one reads the whole file and builds a second cube beside the
// one in use. That cube takes its place only after the last frame was accepted, so a file with one
// bad frame changes nothing. Errors in the file are reported and not thrown; a missing file is
// only logged.
void FactoryDataManager::LoadFactoryRawCube(eFactoryRawCube cube, const QString& path)
{
    if (static_cast<uint32_t>(cube) >= NUM_FACTORY_RAW_CUBES)
        throw STATUS_BOOM_BAD_INDEX;
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    if (!QFile::exists(path))
    {
        DebugLog(QStringLiteral("LoadFactoryRawCube: %1 Couldn't find file %2").arg(cube).arg(path), this,
                 false, INFO_INT);
        return;
    }
    try
    {
        const QByteArray bytes = FileManager::Instance()->GetFile(path);
        const int32_t count = GetNumberOfFramesInFile(bytes);
        if (count != NUM_RAW_CUBE_SLOTS)
        {
            Error(
                QStringLiteral("LoadFactoryRawCube: %1 number of frames in file %2 doesn't match expected %3")
                    .arg(cube)
                    .arg(count)
                    .arg(NUM_RAW_CUBE_SLOTS),
                STATUS_BAD_CAMERA_FILE, this);
            return;
        }
        auto loaded = std::make_unique<RawCube>(NUM_RAW_CUBE_SLOTS);
        for (int32_t slot = 0; slot < NUM_RAW_CUBE_SLOTS; ++slot)
            InjectTyped(bytes, static_cast<uint16_t>(slot), (*loaded)[slot], eDataType_uint16_t);
        m_FactoryRawCube[cube] = std::move(loaded);
    }
    catch (STATUS_T status)
    {
        Error(QStringLiteral("LoadFactoryRawCube: %1, Couldn't inject factory data").arg(cube), status, this);
    }
}

// The bytes hold one colour after the other, each as LUT_ENTRIES 16-bit values, whereas the array
// is indexed by entry first. Entry 5 of colour 1 therefore starts at byte 2 * (LUT_ENTRIES + 5).
// Any other length throws before the table changes.
void FactoryDataManager::LoadLUT_RGB(const QByteArray& bytes)
{
    if (bytes.size() != LUT_BYTES)
        throw STATUS_BAD_CMD_ARG;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    for (int32_t c = 0; c < NUM_RGB; ++c)
        for (int32_t n = 0; n < LUT_ENTRIES; ++n)
            m_LUT_RGB[n][c] = GetFrameField<uint16_t>(data + 2 * (LUT_ENTRIES * c + n));
}

// LoadLUT_RGB comes first because it checks the length: bytes it refuses throw there and never
// reach the file. The file gets the bytes as they were given, already in the layout that the
// loader expects.
void FactoryDataManager::SetLUT_RGB(const QByteArray& bytes)
{
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    LoadLUT_RGB(bytes);
    FileManager::Instance()->SaveFile(FactoryPath(LUT_RGB_FILE), bytes, FILE_MODE);
}

// The reverse of LoadLUT_RGB with the same offsets; if one changes, the other has to change with
// it, or a saved table would come back scrambled.
QByteArray FactoryDataManager::GetLUT_RGB() const
{
    QByteArray bytes(LUT_BYTES, '\0');
    auto* data = reinterpret_cast<uint8_t*>(bytes.data());
    for (int32_t c = 0; c < NUM_RGB; ++c)
        for (int32_t n = 0; n < LUT_ENTRIES; ++n)
            PutFrameField<uint16_t>(data + 2 * (LUT_ENTRIES * c + n), m_LUT_RGB[n][c]);
    return bytes;
}

// Puts the identity table of the defaults back and writes it out. Without the file an earlier
// table would return at the next start.
void FactoryDataManager::GenerateLUT_RGB()
{
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    for (int32_t n = 0; n < LUT_ENTRIES; ++n)
        for (int32_t c = 0; c < NUM_RGB; ++c)
            m_LUT_RGB[n][c] = static_cast<uint16_t>(n);
    FileManager::Instance()->SaveFile(FactoryPath(LUT_RGB_FILE), GetLUT_RGB(), FILE_MODE);
}

// Describes one C-detection run, so that the white and the side-sensor cube can share
// RecalculateCrudValues. Both callers fill it by position, so the order of the fields must not
// change without them.
struct FactoryDataManager::CrudCube
{
    const char* title;
    const char* file;
    // Log text for a missing file; its %1 takes the path.
    const char* missing;
    // 0: no FOVSS calibration first.
    uint32_t fovssMask;
    uint32_t recalculationMask;
    // Pairs of target region and source location. Each pair fills one column of m_Crud from the
    // calculated values.
    std::vector<std::pair<eCrudRegions, _eCrudLocations>> columns;
    eCrudRegions left;
    eCrudRegions right;
    // Filled with the mean of the left and right columns and therefore not listed among the
    // columns above.
    eCrudRegions mean;
    // True when the calibrations have to be dropped after the run.
    bool invalidate;
};

// Replaces the whole set of callbacks at once. A run already under way goes on with the copy it
// took at its start.
void FactoryDataManager::SetCrudRecalculation(const CrudRecalculation& steps)
{
    std::lock_guard<std::mutex> lock(s_CrudRecalculationMutex);
    s_CrudRecalculation = steps;
}

// Needs the FOVSS calibration before the cube, hence the nonzero first mask. It fills left, right
// and centre, and the mean of left and right.
bool FactoryDataManager::RecalculateCalWhiteCrudValues()
{
    return RecalculateCrudValues({"RecalculateCalWhiteCrudValues",
                                  CAL_WHITE_CUBE_FILE,
                                  "Cand Detect-C for cal white, File %1 doesn't exist",
                                  CRUD_FOVSS_MASK,
                                  CRUD_WHITE_MASK,
                                  {{eCrudCalWhiteFovssL, eCrudLocationsL},
                                   {eCrudCalWhiteFovssR, eCrudLocationsR},
                                   {eCrudCalWhiteFovssC, eCrudLocationsC}},
                                  eCrudCalWhiteFovssL,
                                  eCrudCalWhiteFovssR,
                                  eCrudCalWhiteFovssLR,
                                  false});
}

// Runs without the FOVSS step and has no centre column. It asks for the calibrations to be
// invalidated at the end.
bool FactoryDataManager::RecalculateCalSS_CrudValues()
{
    return RecalculateCrudValues(
        {"RecalculateCalSS_CrudValues",
         CAL_SIDE_SENSOR_CUBE_FILE,
         "Cand Detect-C for SS, File %1 doesn't exist",
         0,
         CRUD_SIDE_SENSOR_MASK,
         {{eCrudCalSS_FovssL, eCrudLocationsL}, {eCrudCalSS_FovssR, eCrudLocationsR}},
         eCrudCalSS_FovssL,
         eCrudCalSS_FovssR,
         eCrudCalSS_FovssLR,
         true});
}

// Feeds a stored cube through the recalculation callbacks and takes the results into m_Crud. The
// order is fixed: optional FOVSS calibration, injection of the cube, recalculation, check, store,
// save. It returns false when the file is missing or a value is not finite, and throws when a
// callback is not set.
bool FactoryDataManager::RecalculateCrudValues(const CrudCube& cube)
{
    DebugLog(QLatin1String(cube.title), this, false, DEBUG_INT);
    const QString path = FactoryPath(cube.file);
    if (!QFile::exists(path))
    {
        DebugLog(QString::fromLatin1(cube.missing).arg(path), this, true, INFO_INT);
        return false;
    }
    // Copied under the mutex and called without it, since the steps may take long. All callbacks
    // are tested before the first one runs, so a half-configured set does not leave a run stopped
    // in the middle.
    CrudRecalculation steps;
    {
        std::lock_guard<std::mutex> lock(s_CrudRecalculationMutex);
        steps = s_CrudRecalculation;
    }
    const CalculatedCrud source = s_CalculatedCrud.load();
    if (steps.runFovssCalibration == nullptr || steps.injectCube == nullptr || steps.recalculate == nullptr ||
        steps.invalidateCalibrations == nullptr || source == nullptr)
        throw STATUS_OP_INVALID_OPERATION;
    if (cube.fovssMask != 0)
        steps.runFovssCalibration(cube.fovssMask);
    steps.injectCube(FileManager::Instance()->GetFile(path));
    steps.recalculate(cube.recalculationMask);
    // Every column is checked before one is stored: a bad cube changes nothing.
    bool finite = true;
    // The call stands before `&& finite` on purpose: the other way round, the first bad column
    // would end the checks, and the bad positions of later ones would not be reported.
    for (const auto& column : cube.columns)
        finite = NonFiniteCrud(source, column.second).isEmpty() && finite;
    bool stored = finite;
    if (finite)
    {
        // Here too the call comes first, so that each column is stored even if an earlier one
        // returned false.
        for (const auto& column : cube.columns)
            stored = StoreCrudFromCalculatedValues(column.first, column.second) && stored;
        // The mean is taken for all positions, after both columns are in place: left 88 and right
        // 90 give 89. At 690 nm it rests on the values interpolated in
        // StoreCrudFromCalculatedValues.
        std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
        for (int32_t p = 0; p < NUM_FILTER_WHEEL_POSITIONS; ++p)
            m_Crud[p][cube.mean] = (m_Crud[p][cube.left] + m_Crud[p][cube.right]) / 2;
    }
    // The recalculation completed a calibration from factory frames: none may stand.
    if (cube.invalidate)
        steps.invalidateCalibrations();
    // Comes after the invalidation, because Save throws when the file cannot be written and the
    // calibrations would then stay in force.
    if (finite)
        Save();
    return stored;
}

// Returns the names of the positions whose value is NaN or infinite, separated by blanks, and
// reports them as one error. An empty text means that the column can be used.
QString FactoryDataManager::NonFiniteCrud(CalculatedCrud source, _eCrudLocations location)
{
    QStringList positions;
    // Covers the same positions that are stored later. 690 nm is passed over because its value is
    // not read from the source but computed from the neighbours.
    for (int32_t f = 0; f <= eFilterWheelBIAS; ++f)
        if (f != eFilterWheel690 && !std::isfinite(source(f, location)))
            positions << GetStringFromList(f, FilterWheelStrings, NUM_FILTER_WHEEL_POSITIONS);
    const QString text = positions.join(QLatin1Char(' '));
    if (!text.isEmpty())
        Error(QStringLiteral("C-detection values of location %1 not finite at %2").arg(location).arg(text),
              STATUS_BAD_INCOMING_DATA, nullptr);
    return text;
}

// Copies one column of calculated values into m_Crud. An index out of range throws, whereas a
// missing source or a value that is not finite returns false and leaves the column as it was.
// Nothing is saved here; that is left to the caller, which can store several columns with one
// save.
bool FactoryDataManager::StoreCrudFromCalculatedValues(eCrudRegions crudToRegion,
                                                       _eCrudLocations crudFromLocation)
{
    if (crudToRegion < 0 || crudToRegion >= NUM_CRUD_REGIONS || crudFromLocation < 0 ||
        crudFromLocation >= NUM_CRUD_LOCATIONS)
        throw STATUS_BOOM_BAD_INDEX;
    DebugLog(QStringLiteral("Recalculating C-Detection values for region %1 from %2")
                 .arg(crudToRegion)
                 .arg(crudFromLocation),
             this, true, INFO_INT);
    // The column is checked again here, so that a call made outside RecalculateCrudValues cannot
    // store a NaN either.
    const CalculatedCrud source = s_CalculatedCrud.load();
    if (source == nullptr || !NonFiniteCrud(source, crudFromLocation).isEmpty())
        return false;
    std::lock_guard<std::recursive_mutex> lock(s_FileMutex);
    // The cube's packets are positions 0 to 31; rows 32 to 35 keep their values.
    for (int32_t f = 0; f <= eFilterWheelBIAS; ++f)
        if (f != eFilterWheel690)
            m_Crud[f][crudToRegion] = source(f, crudFromLocation);
    // No measurement exists at 690 nm, so the mean of its neighbours stands in: 89.4 at 680 nm and
    // 89.8 at 700 nm give 89.6. It has to follow the loop, which sets both neighbours.
    m_Crud[eFilterWheel690][crudToRegion] =
        (m_Crud[eFilterWheel680][crudToRegion] + m_Crud[eFilterWheel700][crudToRegion]) / 2;
    return true;
}
