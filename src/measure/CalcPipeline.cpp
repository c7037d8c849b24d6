/*
 * Turns the raw camera frames of one cube position into a calibrated reflectance image and one
 * averaged reflectance, in numbered steps picked by a process mask. Calc drives a run: steps 0 to
 * 4 go through RunFront over the Bayer list, steps 9 to 12 through RunBack over the gray list, and
 * the others through the member pointers in CalcStepsThreaded. Results stay in the caller's cube,
 * and steps hand values on through the image record (exposure, wavelength, side sensor), so their
 * order matters. Calibration data comes from the replaceable Sources(), and idle working buffers
 * are shared between pipelines in s_WorkBuffers. Side-sensor calibration scales wait in the
 * pipelines until StoreFovssCalScales writes them.
 */
#include "CalcPipeline.h"

#include "CalDataManager.h"
#include "ProcessMask.h"

#include "base/Debug.h"
#include "base/InstrumentHelpers.h"
#include "base/MathHelper.h"
#include "base/ParamManager.h"
#include "camera/Aperture.h"
#include "camera/CameraManager.h"
#include "factory/FactoryDataManager.h"

#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace
{
// Several of these names are overloaded, with a no-argument member for the table and a kernel that
// takes images and lists. The declared pointer type makes the compiler pick the no-argument one.
const CALC_FUNC_THREADED_T pt2CalcRawToReflCopy = &CalcPipeline::CalcRawToReflCopy;
const CALC_FUNC_THREADED_T pt2CalcSubtractBias = &CalcPipeline::CalcSubtractBias;
const CALC_FUNC_THREADED_T pt2CalcSubtractDarkCurrent = &CalcPipeline::CalcSubtractDarkCurrent;
const CALC_FUNC_THREADED_T pt2CalcLinearity = &CalcPipeline::CalcLinearity;
const CALC_FUNC_THREADED_T pt2CalcSubtractAmbiant = &CalcPipeline::CalcSubtractAmbiant;
const CALC_FUNC_THREADED_T pt2CalcExtractSideSensorValue = &CalcPipeline::CalcExtractSideSensorValue;
const CALC_FUNC_THREADED_T pt2CalcFovssComp = &CalcPipeline::CalcFovssComp;
const CALC_FUNC_THREADED_T pt2CalcHDR_Combination = &CalcPipeline::CalcHDR_Combination;
const CALC_FUNC_THREADED_T pt2CalcCovertToGray = &CalcPipeline::CalcCovertToGray;
const CALC_FUNC_THREADED_T pt2CalcFlatField = &CalcPipeline::CalcFlatField;
const CALC_FUNC_THREADED_T pt2CalcCorrectLampDrift = &CalcPipeline::CalcCorrectLampDrift;
const CALC_FUNC_THREADED_T pt2CalcScaleToWhite = &CalcPipeline::CalcScaleToWhite;
const CALC_FUNC_THREADED_T pt2CalcScaleToReflectance = &CalcPipeline::CalcScaleToReflectance;
const CALC_FUNC_THREADED_T pt2CalcAverageROI_Pixels = &CalcPipeline::CalcAverageROI_Pixels;
const CALC_FUNC_THREADED_T pt2CalcApplyWL_Correction = &CalcPipeline::CalcApplyWL_Correction;

// The row number is the step number, so rows and the STEP_ constants below must move together.
// Calc uses the enable bits of the rows it passes, but calls through the pointer only for steps 5
// to 8, 13 and 14. Steps 0 to 4 and 9 to 12 run in combined walks, so a change to one of those
// kernels needs the same change in FrontWalk or BackRun.
const CALC_RESULTS_STEP_THREADED_T CalcStepsThreaded[CalcPipeline::NUM_CALC_STEPS] = {
    {0, pt2CalcRawToReflCopy},
    {ProcessMask::STEP_BIAS, pt2CalcSubtractBias},
    {ProcessMask::STEP_DARK_CURRENT, pt2CalcSubtractDarkCurrent},
    {ProcessMask::STEP_LINEARITY, pt2CalcLinearity},
    {ProcessMask::STEP_AMBIENT, pt2CalcSubtractAmbiant},
    {ProcessMask::STEP_SIDE_SENSOR, pt2CalcExtractSideSensorValue},
    {ProcessMask::STEP_FOVSS, pt2CalcFovssComp},
    {ProcessMask::STEP_HDR, pt2CalcHDR_Combination},
    {ProcessMask::STEP_GRAY, pt2CalcCovertToGray},
    {ProcessMask::STEP_FLAT_FIELD, pt2CalcFlatField},
    {ProcessMask::STEP_LAMP_DRIFT, pt2CalcCorrectLampDrift},
    {ProcessMask::STEP_SCALE_TO_WHITE, pt2CalcScaleToWhite},
    {ProcessMask::STEP_SCALE_TO_REFL, pt2CalcScaleToReflectance},
    {ProcessMask::STEP_APERTURE_AVERAGE, pt2CalcAverageROI_Pixels},
    {ProcessMask::STEP_WAVELENGTH, pt2CalcApplyWL_Correction},
};

// Row numbers in CalcStepsThreaded, not mask bits. The constants with similar names in ProcessMask
// are the bits.
constexpr int32_t STEP_COPY = 0;
constexpr int32_t STEP_BIAS = 1;
constexpr int32_t STEP_DARK_CURRENT = 2;
constexpr int32_t STEP_LINEARITY = 3;
constexpr int32_t STEP_AMBIENT = 4;
constexpr int32_t STEP_GRAY = 8;
constexpr int32_t STEP_FLAT_FIELD = 9;
constexpr int32_t STEP_LAMP_DRIFT = 10;
constexpr int32_t STEP_SCALE_TO_WHITE = 11;
constexpr int32_t STEP_SCALE_TO_REFL = 12;
constexpr int32_t STEP_AVERAGE = 13;

// Out of line on purpose: GCC folds a call through the constant table into
// its targets and then reports a bogus index for the table under
// -fsanitize=bounds.
__attribute__((noinline)) CALC_FUNC_THREADED_T StepFunction(int32_t step)
{
    return CalcStepsThreaded[step].calc;
}

// A step runs when the mask holds all of its bits, not just one of them. The copy step has no
// bits, so the test is 0 == 0 and it is enabled under any mask.
bool StepEnabled(int32_t step, uint32_t mask)
{
    const uint32_t bits = CalcStepsThreaded[step].enableBits;
    return (mask & bits) == bits;
}

// The calibration data and the camera. Never starts the camera manager: the
// pool threads that read it must not.
class InstrumentSources final : public CalcPipelineSources
{
public:
    const ZEL_Double_Image* GetWhiteCalCubeFramePointer(eFilterWheel position) const override
    {
        return CalDataManager::Instance()->GetWhiteCalCubeFramePointer(position);
    }
    const ZEL_Double_Image* GetBlackCalCubeFramePointer(eFilterWheel position) const override
    {
        return CalDataManager::Instance()->GetBlackCalCubeFramePointer(position);
    }
    double GetMasterWhiteMeasWindowAverage(eFilterWheel position) const override
    {
        return CalDataManager::Instance()->GetMasterWhiteMeasWindowAverage(position);
    }
    double GetMasterBlackMeasWindowAverage(eFilterWheel position) const override
    {
        return CalDataManager::Instance()->GetMasterBlackMeasWindowAverage(position);
    }
    double GetMasterWhiteFOVSS_Average(eFilterWheel position) const override
    {
        return CalDataManager::Instance()->GetMasterWhiteFOVSS_Average(position);
    }
    double GetMasterBlackFOVSS_Average(eFilterWheel position) const override
    {
        return CalDataManager::Instance()->GetMasterBlackFOVSS_Average(position);
    }
    PixelsInROI_Grayscale_Vector GetFovssROI_Grayscale() const override
    {
        return Camera()->GetFovssROI_Grayscale();
    }
    PixelsInROI_Grayscale_Vector GetFovssL_ROI_Grayscale() const override
    {
        return Camera()->GetFovssL_ROI_Grayscale();
    }
    PixelsInROI_Grayscale_Vector GetFovssR_ROI_Grayscale() const override
    {
        return Camera()->GetFovssR_ROI_Grayscale();
    }
    PixelsInROI_Grayscale_Vector GetMeasWindowROI_Grayscale() const override
    {
        return Camera()->GetMeasWindowROI_Grayscale();
    }

private:
    static CameraManager* Camera()
    {
        // Existing() may return null when no manager has been started. The status thrown then is
        // caught in Calc and becomes the result of the run.
        CameraManager* camera = CameraManager::Existing();
        if (camera == nullptr)
            throw STATUS_FAILED_TO_INIT;
        return camera;
    }
};

const InstrumentSources s_InstrumentSources;
// Null means the instrument's own sources. It is atomic because pipelines on several threads read
// it through Sources() while SetSources may store to it.
std::atomic<const CalcPipelineSources*> s_Sources{nullptr};

// The raw-size working buffers no run is using, of every size asked for.
class WorkBuffers
{
public:
    Image::PixelBuffer Take(size_t bytes)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // The latest first: its pages are the likeliest to be resident.
            for (auto it = m_Idle.rbegin(); it != m_Idle.rend(); ++it)
            {
                // Buffers are matched on their exact byte size, so a larger idle one is passed
                // over. Without a match a new buffer is allocated below, after the lock has been
                // released.
                if (it->size() != bytes)
                    continue;
                Image::PixelBuffer buffer = std::move(*it);
                // erase needs a forward iterator, and base() of a reverse iterator points one
                // element past the one it refers to. Stepping on first corrects that: with three
                // buffers and `it` at index 2, std::next(it).base() is index 2 as well.
                m_Idle.erase(std::next(it).base());
                return buffer;
            }
        }
        return Image::PixelBuffer(bytes);
    }
    void Give(Image::PixelBuffer&& buffer) noexcept
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        try
        {
            m_Idle.push_back(std::move(buffer));
        }
        catch (...)
        {
            // No room to keep it: it goes back to the system with `buffer`.
        }
    }
    void Release() noexcept
    {
        // Declared before the lock, so it is destroyed after it: the mutex is already free again
        // while the memory goes back to the system, and other threads are not held up by it.
        std::vector<Image::PixelBuffer> released;
        std::lock_guard<std::mutex> lock(m_Mutex);
        released.swap(m_Idle);
    }

private:
    std::mutex m_Mutex;
    std::vector<Image::PixelBuffer> m_Idle;
};

WorkBuffers s_WorkBuffers;

uint64_t PixelsOf(const Image& image)
{
    // Widened before the multiplication, so a large width times height cannot wrap in 32 bits.
    return static_cast<uint64_t>(image.m_Width) * image.m_Height;
}

// A run of neighbouring listed indices: a row span of a region, walked as
// contiguous memory.
struct Span
{
    // First pixel index and length of the run. SpansOf makes spans of at least one pixel; an index
    // that repeats or steps back in the list starts a new span, so list order and duplicates are
    // kept.
    size_t start;
    size_t count;
};

// The list as spans, every index checked below `pixels` on the way
// (STATUS_BOOM_BAD_INDEX before any pixel changes).
std::vector<Span> SpansOf(const QVector<int32_t>& list, uint64_t pixels)
{
    // The indices 5, 6, 7, 20, 21 become {5, 3} and {20, 2}. An empty list gives no spans and no
    // error.
    std::vector<Span> spans;
    const int32_t* p = list.constData();
    const int32_t n = list.size();
    int32_t i = 0;
    while (i < n)
    {
        int32_t j = i + 1;
        // Eight at a time while the run lasts (a branch-free test), then one by one.
        while (j + 8 <= n)
        {
            // Tests whether the next eight entries continue the run by XOR against the values
            // expected; a single mismatch leaves a bit set in `differ`. For 10 to 20 (eleven
            // entries) one block takes j from 1 to 9 and the loop below adds the last two.
            // Unsigned arithmetic keeps the additions defined at the top of the int32 range.
            const uint32_t base = static_cast<uint32_t>(p[j - 1]) + 1;
            uint32_t differ = 0;
            for (uint32_t k = 0; k < 8; ++k)
                differ |= static_cast<uint32_t>(p[j + k]) ^ (base + k);
            if (differ != 0)
                break;
            j += 8;
        }
        while (j < n && p[j] == p[j - 1] + 1)
            ++j;
        // Indices inside a run rise by one, so its two ends vouch for everything between them. A
        // negative last index turns into a huge unsigned number and fails the second test.
        if (p[i] < 0 || static_cast<uint64_t>(p[j - 1]) >= pixels)
            throw STATUS_BOOM_BAD_INDEX;
        spans.push_back({static_cast<size_t>(p[i]), static_cast<size_t>(j - i)});
        i = j;
    }
    return spans;
}

// The largest index the spans reach, -1 for none.
int64_t Largest(const std::vector<Span>& spans)
{
    // The spans need not be sorted, so each one's end is compared. The -1 for an empty list lets
    // the capacity checks pass and makes `largest + 1` a pixel count of 0.
    int64_t largest = -1;
    for (const Span& s : spans)
        largest = std::max<int64_t>(largest, static_cast<int64_t>(s.start + s.count) - 1);
    return largest;
}

template <typename Fn> void ForEachRun(const std::vector<Span>& spans, Fn&& fn)
{
    for (const Span& s : spans)
        fn(s.start, s.count);
}

// The list's spans with the largest index, checked as an index list.
struct SpanList
{
    std::vector<Span> spans;
    int64_t largest;
};

// The limit passed is 2^31, which no int32 index reaches, so only negative entries are refused
// here. The caller must still compare `largest` with its images through CheckHolds or
// CheckCapacity before it touches pixels.
SpanList Walk(const QVector<int32_t>& roi)
{
    SpanList walk{SpansOf(roi, static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) + 1), -1};
    walk.largest = Largest(walk.spans);
    return walk;
}

// The linearity table blended for one wavelength: the red, green and blue
// tables weighted by where the wavelength falls, one entry per 12-bit count.
struct BlendedLUT
{
    explicit BlendedLUT(uint32_t waveLength)
    {
        // The weights add up to 1 and change linearly between 450, 550 and 650 nm. At 500 nm green
        // and blue count half each, at 600 nm red and green do; below 450 nm it is blue alone and
        // from 650 nm red alone.
        const double wl = static_cast<double>(waveLength);
        double kR = 0.0, kG = 0.0, kB = 0.0;
        if (wl < 450.0)
            kB = 1.0;
        else if (wl < 550.0)
        {
            kG = (wl - 450.0) / 100.0;
            kB = 1.0 - kG;
        }
        else if (wl < 650.0)
        {
            kR = (wl - 550.0) / 100.0;
            kG = 1.0 - kR;
        }
        else
            kR = 1.0;
        const FactoryDataManager* factory = FactoryDataManager::Instance();
        for (uint32_t n = 0; n < FactoryDataManager::LUT_ENTRIES; ++n)
            m_Value[n] = kR * factory->GetLUT_RGB_Value(eRED, n) + kB * factory->GetLUT_RGB_Value(eBLUE, n) +
                         kG * factory->GetLUT_RGB_Value(eGREEN, n);
    }
    double m_Value[FactoryDataManager::LUT_ENTRIES];
};

// Rounded and read as a signed 16-bit count; zero, negative and values no
// count can hold stay as they are.
inline double Linearise(double v, const double* lut)
{
    const double rounded = v + 0.5;
    // Written as a negated range test so that a NaN also takes the early return. The upper bound
    // keeps the conversion to int32 below within its range.
    if (!(rounded > 0.0 && rounded < 2147483648.0))
        return v;
    // 0.4 becomes 0.9 and count 0, so it is returned unchanged, while 0.5 becomes count 1 and is
    // looked up. A value of 40000 turns negative in 16 bits and is returned as it is; counts
    // beyond the table but still positive use its last entry.
    const int16_t count = static_cast<int16_t>(static_cast<int32_t>(rounded));
    if (count <= 0)
        return v;
    return lut[std::min<int32_t>(count, FactoryDataManager::LUT_ENTRIES - 1)];
}

// Integer counts: v + 0.5 truncates to v from 0 up and to v + 1 below, so
// the linearity's rounding needs no floating point here.
template <bool BIAS, bool LIN> inline double FrontPixel(uint16_t raw, uint16_t bias, const double* lut)
{
    // Subtracted as signed integers, so a pixel darker than its bias stays negative instead of
    // wrapping: raw 100 with bias 103 gives -3, and the linearity then leaves it at -3 because its
    // count is not positive.
    const int32_t v =
        BIAS ? static_cast<int32_t>(raw) - static_cast<int32_t>(bias) : static_cast<int32_t>(raw);
    if (!LIN)
        return v;
    const int16_t count = static_cast<int16_t>(v >= 0 ? v : v + 1);
    return count > 0 ? lut[std::min<int32_t>(count, FactoryDataManager::LUT_ENTRIES - 1)] : v;
}

// The image holds the largest listed index.
void CheckHolds(const Image& image, int64_t largest)
{
    if (largest >= 0 && static_cast<uint64_t>(largest) >= PixelsOf(image))
        throw STATUS_BOOM_BAD_INDEX;
}

// Tests the allocated pixels, not the width and height. A comp-chain image takes its dimensions
// from the raw frame in CopyRecord, and the front steps check before that call, while the image
// still carries its earlier ones.
void CheckCapacity(const Image& image, int64_t largest)
{
    if (largest >= static_cast<int64_t>(image.GetMaxDataSize()))
        throw STATUS_BOOM_BAD_INDEX;
}

// Must come before the linearity and ambient steps, which read the wavelength and the exposure
// from the comp-chain image. It also resets the step tracker to the raw frame's value, so bits
// left by an earlier run vanish before MarkStep adds new ones.
void CopyRecord(const CameraRawFrame& raw, CompChainImage& comp)
{
    comp.m_eImageType = raw.m_eImageType;
    comp.m_Width = raw.m_Width;
    comp.m_Height = raw.m_Height;
    comp.m_WaveLength = raw.m_WaveLength;
    comp.m_IntegrationTime = raw.m_IntegrationTime;
    comp.m_Temp = raw.m_Temp;
    comp.m_TimeStamp = raw.m_TimeStamp;
    comp.m_SideSensor = raw.m_SideSensor;
    comp.m_ProcessMaskTracker = raw.m_ProcessMaskTracker;
    comp.m_LampState = raw.m_LampState;
}

// What steps 9 to 12 multiply and divide by, gathered in step order before
// any pixel changes.
struct BackInputs
{
    // The pointers are borrowed from the factory and calibration data, not owned, and are indexed
    // with the same pixel numbers as the image. A member keeps its default while its step is not
    // gathered, and BackRun does not read it then.
    const double* flatField = nullptr;
    double lampDrift = 1.0;
    const double* black = nullptr;
    const double* white = nullptr;
    double exposureOverWhite = 0.0; // currentExposure / whiteCalExposure
    double whiteOverBlack = 0.0;    // whiteCalExposure / blackCalExposure
    double exposureOverBlack = 0.0; // currentExposure / blackCalExposure
    const double* plaque = nullptr;
};

template <bool FF, bool LD, bool SW, bool SR>
void BackRun(double* comp, size_t start, size_t n, const BackInputs& in)
{
    for (size_t i = start; i < start + n; ++i)
    {
        // The steps are chained on one local value, so each uses the result of the one before and
        // the pixel is written once. The template flags are constants, so a disabled step costs
        // nothing per pixel.
        double m = comp[i];
        if (FF)
            m = m * in.flatField[i];
        if (LD)
            m = m * in.lampDrift;
        if (SW)
        {
            const double b = in.black[i];
            // Black and white are brought to the current exposure first. With exposures of 20 now
            // and 10 for both calibrations, pixel 110, black 5 and white 105: the denominator is 2
            // * (105 - 1 * 5) = 200, the numerator 110 - 2 * 5 = 100, the result 0.5. A pixel
            // where white equals black at the same exposure has denominator 0 and gives 0.
            const double denominator = in.exposureOverWhite * (in.white[i] - in.whiteOverBlack * b);
            m = denominator == 0.0 ? 0.0 : (m - in.exposureOverBlack * b) / denominator;
        }
        if (SR)
            m = m * in.plaque[i];
        comp[i] = m;
    }
}

using BackRunFn = void (*)(double*, size_t, size_t, const BackInputs&);

// One walk per combination of steps 9 to 12 (bit 0 flat field to bit 3 plaque).
template <size_t... S> constexpr std::array<BackRunFn, sizeof...(S)> BackRuns(std::index_sequence<S...>)
{
    // The position in the array is the bit set itself: entry 5 (binary 0101) runs flat field and
    // scale to white, and entry 0 writes every pixel back as it was. The bit order has to match
    // the shifts in RunBack and BackStep.
    return {{&BackRun<(S & 1) != 0, (S & 2) != 0, (S & 4) != 0, (S & 8) != 0>...}};
}
constexpr std::array<BackRunFn, 16> BACK_RUNS = BackRuns(std::make_index_sequence<16>());

// Steps 9 to 12, those of `steps` (bits 0 to 3), over the spans.
void BackWalk(CompChainImage& image, const std::vector<Span>& spans, unsigned steps, const BackInputs& in)
{
    double* comp = image.GetImageData();
    const BackRunFn run = BACK_RUNS[steps & 15];
    for (const Span& span : spans)
        run(comp, span.start, span.count, in);
}

const double* FactoryCubePixels(eFactoryReflCube cube, eFilterWheel position, int64_t largest)
{
    // The highest index is turned into a pixel count: 99 asks for 100 pixels, and the -1 of an
    // empty list asks for 0.
    return FactoryDataManager::Instance()->GetReflCubePixels(cube, position,
                                                             static_cast<uint32_t>(largest + 1));
}

void GatherFlatField(eFilterWheel position, int64_t largest, BackInputs& in)
{
    in.flatField = FactoryCubePixels(eFactoryCubeMeasPlaneFlatFieldReflCube, position, largest);
}

void GatherLampDrift(eFilterWheel position, const CompChainImage& image, BackInputs& in)
{
    // Whatever the record holds at this point is used: the value from the side-sensor and FOVSS
    // steps if they ran, otherwise the one copied from the raw frame.
    const double currentSideSensor = image.m_SideSensor;
    if (currentSideSensor == 0.0)
        throw STATUS_BOOM_DIV_BY_0;
    // A lamp dimmer than at the white calibration raises the pixels: 1000 then and 800 now gives a
    // factor of 1.25.
    in.lampDrift =
        CalcPipeline::Sources().GetWhiteCalCubeFramePointer(position)->m_SideSensor / currentSideSensor;
}

void GatherScaleToWhite(eFilterWheel position, const CompChainImage& image, int64_t largest, BackInputs& in)
{
    const ZEL_Double_Image* black = CalcPipeline::Sources().GetBlackCalCubeFramePointer(position);
    const ZEL_Double_Image* white = CalcPipeline::Sources().GetWhiteCalCubeFramePointer(position);
    const double blackCalExposure = black->m_IntegrationTime;
    const double whiteCalExposure = white->m_IntegrationTime;
    // Both calibration exposures are divisors below, so a zero is refused before any ratio is
    // formed.
    if (blackCalExposure == 0.0 || whiteCalExposure == 0.0)
        throw STATUS_BOOM_DIV_BY_0;
    // The calibration images are gray images of the same camera window.
    if (largest >= 0 && (static_cast<uint64_t>(largest) >= PixelsOf(*black) ||
                         static_cast<uint64_t>(largest) >= PixelsOf(*white)))
        throw STATUS_BOOM_BAD_INDEX;
    const double currentExposure = image.m_IntegrationTime;
    in.black = black->GetImageData();
    in.white = white->GetImageData();
    in.exposureOverWhite = currentExposure / whiteCalExposure;
    in.whiteOverBlack = whiteCalExposure / blackCalExposure;
    in.exposureOverBlack = currentExposure / blackCalExposure;
}

void GatherPlaque(eFilterWheel position, int64_t largest, BackInputs& in)
{
    in.plaque = FactoryCubePixels(eFactoryCubeCalPlaqueReflCube, position, largest);
}

// Gathers step `step` (9 to 12) for the image.
void GatherBack(int32_t step, eFilterWheel position, const CompChainImage& image, int64_t largest,
                BackInputs& in)
{
    // Collects the inputs of one step and leaves the pixels alone, so a status thrown in here
    // means that step has not touched the image. Callers pass 9 to 12; the default branch is the
    // plaque step.
    switch (step)
    {
    case STEP_FLAT_FIELD:
        return GatherFlatField(position, largest, in);
    case STEP_LAMP_DRIFT:
        return GatherLampDrift(position, image, in);
    case STEP_SCALE_TO_WHITE:
        return GatherScaleToWhite(position, image, largest, in);
    default:
        return GatherPlaque(position, largest, in);
    }
}

// One back step on its own, as the kernels of the table run it.
void BackStep(int32_t step, eFilterWheel position, const PixelsInROI_Grayscale_Vector& roi,
              CompChainImage* image)
{
    if (image == nullptr)
        throw STATUS_BAD_CMD_ARG;
    const SpanList walk = Walk(roi);
    CheckCapacity(*image, walk.largest);
    BackInputs in;
    GatherBack(step, position, *image, walk.largest, in);
    // Step 9 maps to bit 0, so scale to white (11) gives 1 << 2 = 4 and selects the walk with that
    // step alone. The step tracker is not updated here; that is left to MarkStep.
    BackWalk(*image, walk.spans, 1u << (step - STEP_FLAT_FIELD), in);
}
} // namespace

CalcPipeline::CalcPipeline(QObject* parent) : XObject(parent)
{
    Clear();
}

// Keeps the bare pointer, so the object must outlive the runs that may use it. Null goes back to
// the instrument's sources.
void CalcPipeline::SetSources(const CalcPipelineSources* sources)
{
    s_Sources.store(sources);
}

const CalcPipelineSources& CalcPipeline::Sources()
{
    const CalcPipelineSources* sources = s_Sources.load();
    return sources != nullptr ? *sources : s_InstrumentSources;
}

// Resets the state of the last run but leaves m_PendingFovssCalScale alone, since
// StoreFovssCalScales collects it after the runs. Calc calls this first, then records its own
// arguments.
void CalcPipeline::Clear()
{
    m_pFrame = nullptr;
    m_FilterIndex = eFilterWheelOPEN;
    m_CalcElapsedTime = 0;
    m_ProcessMask = 0;
}

// Bad arguments (null cube, position out of range, position not in use) are thrown as
// STATUS_BAD_CMD_ARG, while a status thrown by a step is caught, logged and returned. Exceptions
// of other types pass through. CalcNoThrow turns all three into a returned status. The cube
// pointer is kept after the run, because CalcApplyFlexCorrection uses it later.
STATUS_T CalcPipeline::Calc(eFilterWheel wlIndex, uint32_t processMask, ImageCubeMeasurement* pFrame)
{
    Clear();
    if (pFrame == nullptr || wlIndex < 0 || wlIndex >= ImageCubeMeasurement::NUM_CUBE_POSITIONS ||
        !pFrame->m_MeasImages[wlIndex].IsWavelengthInUse())
        throw STATUS_BAD_CMD_ARG;
    m_pFrame = pFrame;
    m_FilterIndex = wlIndex;
    m_ProcessMask = processMask;
    m_Timer.start();
    // Hands the working buffer back however the function is left, including by an exception that
    // the catch below does not take.
    struct WorkBack
    {
        CalcPipeline* pipeline;
        ~WorkBack() { pipeline->ReturnWorkBuffer(); }
    } workBack{this};

    // Only a mask of exactly the averaging bit starts at the average, which then reads the pixels
    // an earlier run left in the cube. With any further bit set, the run starts again from the raw
    // frames.
    int32_t step = processMask == ProcessMask::STEP_APERTURE_AVERAGE ? STEP_AVERAGE : STEP_COPY;
    try
    {
        while (step < NUM_CALC_STEPS)
        {
            if (!StepEnabled(step, processMask))
            {
                ++step;
                continue;
            }
            // RunFront and RunBack return the last step they cover (4 and 12), so the increment at
            // the end of the loop goes on at 5 or 13. They mark their own steps; MarkStep is
            // called here just for the single ones.
            if (step == STEP_COPY)
                step = RunFront();
            else if (step >= STEP_FLAT_FIELD && step <= STEP_SCALE_TO_REFL)
                step = RunBack(step);
            else
            {
                (this->*StepFunction(step))();
                MarkStep(step);
            }
            ++step;
        }
    }
    catch (STATUS_T status)
    {
        m_CalcElapsedTime = m_Timer.elapsed();
        DebugLog(QStringLiteral("Error in pipeline for filter %1, 0x%2")
                     .arg(wlIndex)
                     .arg(QString::number(static_cast<uint8_t>(status), 16)),
                 this, false, DEBUG_INT);
        return status;
    }
    m_CalcElapsedTime = m_Timer.elapsed();
    DebugLog(
        QStringLiteral("Finished pipeline for filter %1 with processMask: %2 for thread: %3 in time %4 ms")
            .arg(wlIndex)
            .arg(processMask)
            .arg(reinterpret_cast<quintptr>(QThread::currentThreadId()))
            .arg(m_CalcElapsedTime),
        this, false, DEBUG_INT);
    return STATUS_OK;
}

STATUS_T CalcPipeline::CalcNoThrow(eFilterWheel wlIndex, uint32_t processMask,
                                   ImageCubeMeasurement* pFrame) noexcept
{
    try
    {
        return Calc(wlIndex, processMask, pFrame);
    }
    catch (STATUS_T status)
    {
        return status;
    }
    catch (...)
    {
        return STATUS_CPP_EXCEPTION;
    }
}

// Frees the idle buffers. One that a running pipeline holds is not in the pool and joins it when
// that run ends.
void CalcPipeline::ReleaseWorkBuffers() noexcept
{
    s_WorkBuffers.Release();
}

// Swaps the pixel storage, so the image now works in the pool's buffer and m_Work holds the
// image's own. The buffer is taken in the image's byte size, which keeps the capacity checks made
// before the swap valid.
void CalcPipeline::LendWorkBuffer(CompChainImage& image)
{
    if (m_Work.empty())
        m_Work = s_WorkBuffers.Take(image.GetPixelBufferBytes());
    image.ExchangePixels(m_Work);
    m_WorkLent = true;
}

void CalcPipeline::ReturnWorkBuffer() noexcept
{
    m_WorkLent = false;
    if (m_Work.empty())
        return;
    // Give leaves the buffer unmoved when it cannot store it. Swapping with an empty one
    // afterwards frees it in that case, and leaves m_Work empty in both, which LendWorkBuffer
    // relies on to take a buffer of the right size next time.
    s_WorkBuffers.Give(std::move(m_Work));
    Image::PixelBuffer().swap(m_Work);
}

// Adds the step's bits to the tracker of every lit frame of the position, also for the steps from
// 8 on that work on image 0 alone. Unlit frames are not marked, and step 0 has no bits to add.
void CalcPipeline::MarkStep(int32_t step)
{
    ZEL_Wavelength_Packet& lit = LitPacket();
    for (int32_t k = 0; k < lit.m_NumRawFrameImages; ++k)
        lit.m_pCompChainImage[k].m_ProcessMaskTracker |= CalcStepsThreaded[step].enableBits;
    DebugLog(QStringLiteral("Calc step %1 for filter %2 time ms: %3")
                 .arg(step)
                 .arg(m_FilterIndex)
                 .arg(m_Timer.elapsed()),
             this, false, DEBUG_INT);
}

// --- Steps 0 to 4: the Bayer list of every lit and unlit frame --------------

namespace
{

// One frame's steps 0, 1 and 3 and, for a lit frame, 4, in one walk. OFF_RAW:
// the unlit frame is computed alongside (and written) from its raw frame;
// otherwise its comp-chain image is read as it stands.
template <bool BIAS, bool LIN, bool AMB, bool OFF_RAW>
void FrontWalk(const std::vector<Span>& spans, const uint16_t* raw, const double* lut, double* comp,
               const uint16_t* bias, const uint16_t* offRaw, const double* offLut, double* off, double ratio)
{
    // Carries each pixel through copy, bias, linearity and ambient in one go. When the unlit frame
    // comes along from its raw data, its pixel is worked out and stored first, because the lit
    // pixel subtracts it in the same pass.
    ForEachRun(spans,
               [&](size_t start, size_t n)
               {
                   for (size_t i = start; i < start + n; ++i)
                   {
                       double offValue = 0.0;
                       if (OFF_RAW)
                       {
                           offValue = FrontPixel<BIAS, LIN>(offRaw[i], BIAS ? bias[i] : 0, offLut);
                           off[i] = offValue;
                       }
                       else if (AMB)
                           offValue = off[i];
                       double v = FrontPixel<BIAS, LIN>(raw[i], BIAS ? bias[i] : 0, lut);
                       if (AMB)
                           v = v - ratio * offValue;
                       comp[i] = v;
                   }
               });
}

using FrontWalkFn = void (*)(const std::vector<Span>&, const uint16_t*, const double*, double*,
                             const uint16_t*, const uint16_t*, const double*, double*, double);

// One walk per combination: bit 0 bias, 1 linearity, 2 ambient, 3 unlit frame alongside.
template <size_t... S> constexpr std::array<FrontWalkFn, sizeof...(S)> FrontWalks(std::index_sequence<S...>)
{
    return {{&FrontWalk<(S & 1) != 0, (S & 2) != 0, (S & 4) != 0, (S & 8) != 0>...}};
}
constexpr std::array<FrontWalkFn, 16> FRONT_WALKS = FrontWalks(std::make_index_sequence<16>());
} // namespace

// Does steps 0 to 4 for all lit and unlit frames of the position. The order is fixed: check the
// list against the images, lend the buffer, copy the records, then walk. A failed check therefore
// leaves the pixels, records and buffers as they were.
int32_t CalcPipeline::RunFront()
{
    ZEL_Wavelength_Packet& lit = LitPacket();
    ZEL_Wavelength_Packet& unlit = UnlitPacket();
    const bool bias = StepEnabled(STEP_BIAS, m_ProcessMask);
    const bool dark = StepEnabled(STEP_DARK_CURRENT, m_ProcessMask);
    const bool lin = StepEnabled(STEP_LINEARITY, m_ProcessMask);
    const bool amb = StepEnabled(STEP_AMBIENT, m_ProcessMask);
    const PixelsInROI_Bayer_Vector roi = m_pFrame->GetPixelsOfInterestROI_Bayer(m_ProcessMask);
    const SpanList walk = Walk(roi);
    const int64_t largest = walk.largest;

    // Every image the walk reads or writes holds the list, checked before any pixel changes.
    const CameraRawFrame& biasFrame = m_pFrame->m_LampOffImages[eFilterWheelBIAS].m_pCameraImages[0];
    for (int32_t k = 0; k < lit.m_NumRawFrameImages; ++k)
    {
        CheckHolds(lit.m_pCameraImages[k], largest);
        CheckCapacity(lit.m_pCompChainImage[k], largest);
    }
    for (int32_t k = 0; k < unlit.m_NumRawFrameImages; ++k)
    {
        CheckHolds(unlit.m_pCameraImages[k], largest);
        CheckCapacity(unlit.m_pCompChainImage[k], largest);
    }
    if (bias)
        CheckHolds(biasFrame, largest);
    if (amb)
        CheckCapacity(unlit.m_pCompChainImage[0], largest);

    // Until its gray step, the first lit image works in the working buffer.
    if (StepEnabled(STEP_GRAY, m_ProcessMask) && lit.m_NumRawFrameImages > 0)
        LendWorkBuffer(lit.m_pCompChainImage[0]);
    // The records go first because the table blending and the exposure ratio below read wavelength
    // and integration time from the comp-chain images.
    for (int32_t k = 0; k < lit.m_NumRawFrameImages; ++k)
        CopyRecord(lit.m_pCameraImages[k], lit.m_pCompChainImage[k]);
    for (int32_t k = 0; k < unlit.m_NumRawFrameImages; ++k)
        CopyRecord(unlit.m_pCameraImages[k], unlit.m_pCompChainImage[k]);

    // Unlit frames past the first are not used by the ambient step: their own walk.
    const bool offAlongside = unlit.m_NumRawFrameImages > 0;
    std::unique_ptr<BlendedLUT> offLut;
    if (lin && offAlongside)
        offLut = std::make_unique<BlendedLUT>(unlit.m_pCompChainImage[0].m_WaveLength);
    std::unique_ptr<BlendedLUT> lut;
    CompChainImage& off = unlit.m_pCompChainImage[0];
    for (int32_t k = 0; k < lit.m_NumRawFrameImages; ++k)
    {
        CompChainImage& comp = lit.m_pCompChainImage[k];
        // Blending runs over the whole table, so the result is kept while neighbouring lit frames
        // share a wavelength and rebuilt when it changes.
        if (lin && (!lut || (k > 0 && comp.m_WaveLength != lit.m_pCompChainImage[k - 1].m_WaveLength)))
            lut = std::make_unique<BlendedLUT>(comp.m_WaveLength);
        // Brings the unlit frame to the lit frame's exposure: 40 lit against 20 unlit gives 2, so
        // a pixel of 500 with 30 unlit becomes 440. It is worked out per lit frame, as their
        // exposures may differ.
        const double ratio = amb ? comp.m_IntegrationTime / off.m_IntegrationTime : 0.0;
        // The first lit walk also fills the unlit comp-chain image; later lit frames read it from
        // there. Frame 0 therefore has to be walked before the others.
        const bool offRaw = offAlongside && k == 0;
        const uint16_t* offRawData = offAlongside ? unlit.m_pCameraImages[0].GetImageData() : nullptr;
        // With bias, linearity and ambient on, the first lit frame selects 1 + 2 + 4 + 8 = 15 and
        // any further one 7.
        const size_t walkKind = (bias ? 1 : 0) | (lin ? 2 : 0) | (amb ? 4 : 0) | (offRaw ? 8 : 0);
        FRONT_WALKS[walkKind](walk.spans, lit.m_pCameraImages[k].GetImageData(), lut ? lut->m_Value : nullptr,
                              comp.GetImageData(), biasFrame.GetImageData(), offRawData,
                              offLut ? offLut->m_Value : nullptr, off.GetImageData(), ratio);
    }
    // Unlit frames the lit walk did not carry along.
    for (int32_t k = lit.m_NumRawFrameImages > 0 ? 1 : 0; k < unlit.m_NumRawFrameImages; ++k)
    {
        CompChainImage& comp = unlit.m_pCompChainImage[k];
        // The same steps as in the combined walk, but one after the other. CalcSubtractBias works
        // from the raw frame again and overwrites the copy, so linearity has to follow it.
        CalcRawToReflCopy(unlit.m_pCameraImages[k], roi, &comp);
        if (bias)
            CalcSubtractBias(unlit.m_pCameraImages[k], biasFrame, roi, &comp);
        if (lin)
            CalcLinearity(roi, &comp);
    }

    MarkStep(STEP_COPY);
    if (bias)
        MarkStep(STEP_BIAS);
    if (dark)
        MarkStep(STEP_DARK_CURRENT);
    if (lin)
        MarkStep(STEP_LINEARITY);
    if (amb)
        MarkStep(STEP_AMBIENT);
    return STEP_AMBIENT;
}

void CalcPipeline::CalcRawToReflCopy()
{
    const PixelsInROI_Bayer_Vector roi = m_pFrame->GetPixelsOfInterestROI_Bayer(m_ProcessMask);
    for (ZEL_Wavelength_Packet* packet : {&LitPacket(), &UnlitPacket()})
        for (int32_t k = 0; k < packet->m_NumRawFrameImages; ++k)
            CalcRawToReflCopy(packet->m_pCameraImages[k], roi, &packet->m_pCompChainImage[k]);
}

void CalcPipeline::CalcSubtractBias()
{
    const PixelsInROI_Bayer_Vector roi = m_pFrame->GetPixelsOfInterestROI_Bayer(m_ProcessMask);
    const CameraRawFrame& biasFrame = m_pFrame->m_LampOffImages[eFilterWheelBIAS].m_pCameraImages[0];
    for (ZEL_Wavelength_Packet* packet : {&LitPacket(), &UnlitPacket()})
        for (int32_t k = 0; k < packet->m_NumRawFrameImages; ++k)
            CalcSubtractBias(packet->m_pCameraImages[k], biasFrame, roi, &packet->m_pCompChainImage[k]);
}

void CalcPipeline::CalcLinearity()
{
    const PixelsInROI_Bayer_Vector roi = m_pFrame->GetPixelsOfInterestROI_Bayer(m_ProcessMask);
    for (ZEL_Wavelength_Packet* packet : {&LitPacket(), &UnlitPacket()})
        for (int32_t k = 0; k < packet->m_NumRawFrameImages; ++k)
            CalcLinearity(roi, &packet->m_pCompChainImage[k]);
}

void CalcPipeline::CalcSubtractAmbiant()
{
    const PixelsInROI_Bayer_Vector roi = m_pFrame->GetPixelsOfInterestROI_Bayer(m_ProcessMask);
    ZEL_Wavelength_Packet& lit = LitPacket();
    for (int32_t k = 0; k < lit.m_NumRawFrameImages; ++k)
        CalcSubtractAmbiant(UnlitPacket().m_pCompChainImage[0], roi, &lit.m_pCompChainImage[k]);
}

void CalcPipeline::CalcRawToReflCopy(const CameraRawFrame& rawFrame, const PixelsInROI_Bayer_Vector& roi,
                                     CompChainImage* reflFrame)
{
    const SpanList walk = Walk(roi);
    const int64_t largest = walk.largest;
    CheckHolds(rawFrame, largest);
    CheckCapacity(*reflFrame, largest);
    CopyRecord(rawFrame, *reflFrame);
    const uint16_t* raw = rawFrame.GetImageData();
    double* comp = reflFrame->GetImageData();
    ForEachRun(walk.spans,
               [&](size_t start, size_t n)
               {
                   for (size_t i = start; i < start + n; ++i)
                       comp[i] = raw[i];
               });
}

// Computes raw minus bias afresh and overwrites what the image held, so it does not build on
// earlier steps and would undo a linearity correction made before it.
void CalcPipeline::CalcSubtractBias(const CameraRawFrame& rawFrame, const CameraRawFrame& biasFrame,
                                    const PixelsInROI_Bayer_Vector& roi, CompChainImage* reflFrame)
{
    const SpanList walk = Walk(roi);
    const int64_t largest = walk.largest;
    CheckHolds(rawFrame, largest);
    CheckHolds(biasFrame, largest);
    CheckCapacity(*reflFrame, largest);
    const uint16_t* raw = rawFrame.GetImageData();
    const uint16_t* bias = biasFrame.GetImageData();
    double* comp = reflFrame->GetImageData();
    ForEachRun(walk.spans,
               [&](size_t start, size_t n)
               {
                   for (size_t i = start; i < start + n; ++i)
                       comp[i] = FrontPixel<true, false>(raw[i], bias[i], nullptr);
               });
}

// Works in place with the table for the image's own m_WaveLength, so the record must have been
// copied first. A second call would look up values that are already corrected.
void CalcPipeline::CalcLinearity(const PixelsInROI_Bayer_Vector& roi, CompChainImage* reflFrame)
{
    const SpanList walk = Walk(roi);
    CheckCapacity(*reflFrame, walk.largest);
    const BlendedLUT lut(reflFrame->m_WaveLength);
    double* comp = reflFrame->GetImageData();
    ForEachRun(walk.spans,
               [&](size_t start, size_t n)
               {
                   for (size_t i = start; i < start + n; ++i)
                       comp[i] = Linearise(comp[i], lut.m_Value);
               });
}

// The unlit image must have been through the same copy, bias and linearity steps as the lit one,
// or the two are not on the same scale. With exposures 40 and 10 the factor is 4, so an unlit 12
// takes 48 off the lit pixel.
void CalcPipeline::CalcSubtractAmbiant(const CompChainImage& lampOffFrame,
                                       const PixelsInROI_Bayer_Vector& roi, CompChainImage* reflFrame)
{
    const SpanList walk = Walk(roi);
    const int64_t largest = walk.largest;
    CheckCapacity(lampOffFrame, largest);
    CheckCapacity(*reflFrame, largest);
    // The unlit frame brought to the lit frame's exposure; a zero unlit exposure is carried on.
    const double ratio = reflFrame->m_IntegrationTime / lampOffFrame.m_IntegrationTime;
    const double* off = lampOffFrame.GetImageData();
    double* comp = reflFrame->GetImageData();
    ForEachRun(walk.spans,
               [&](size_t start, size_t n)
               {
                   for (size_t i = start; i < start + n; ++i)
                       comp[i] = comp[i] - ratio * off[i];
               });
}

// --- Steps 5 to 7: side sensor, FOVSS compensation, HDR ---------------------

double CalcPipeline::CalcExtractSideSensorValue(double calWhiteIntegrationTime,
                                                const PixelsInROI_Grayscale_Vector& roi,
                                                const CompChainImage& reflFrame)
{
    // Averages the four Bayer colours over the region, so it needs the image before the gray step
    // has replaced the raw layout.
    const PixelAveragesDouble averages = CalculateAvgColorsCompChainFrame(reflFrame, roi);
    const double gray = ConvertRawColorToGray(averages.m_AverageR, averages.m_AverageG1, averages.m_AverageG2,
                                              averages.m_AverageB,
                                              FilterWheelEnumFromWaveLengthValue(reflFrame.m_WaveLength));
    // Refers the value to the white calibration's exposure, so frames of different exposures
    // compare: gray 800 at exposure 20, with white taken at 10, gives 400. A caller passing the
    // frame's own exposure gets the gray value as it is.
    return (calWhiteIntegrationTime / reflFrame.m_IntegrationTime) * gray;
}

// Counts the pixels of the region at full scale and accepts as many as ClippedPixelsAllowed grants
// for its size. Beyond that the error is reported with its region and thrown, which ends the run
// for this position.
void CalcPipeline::ThrowIfClipped(const CameraRawFrame& rawFrame, const PixelsInROI_Grayscale_Vector& roi,
                                  const char* region)
{
    const eFilterWheel position = FilterWheelEnumFromWaveLengthValue(rawFrame.m_WaveLength);
    const PixelCountAtLevel count = CountGrayColourPixelsAtLevel(rawFrame, roi, position, RAW_FULL_SCALE);
    if (count.m_AtLevel <= ClippedPixelsAllowed(count.m_Pixels))
        return;
    Error(QStringLiteral("Frame at %1 nm clipped: %2 of %3 pixels of %4 at full scale")
              .arg(rawFrame.m_WaveLength)
              .arg(count.m_AtLevel)
              .arg(count.m_Pixels)
              .arg(QLatin1String(region)),
          STATUS_CAM_EXPOSURE_ERROR, this);
    throw STATUS_CAM_EXPOSURE_ERROR;
}

void CalcPipeline::CalcExtractSideSensorValue()
{
    const CalcPipelineSources& sources = Sources();
    ZEL_Wavelength_Packet& lit = LitPacket();
    // A white calibration is the reference itself, so it uses each frame's own exposure (a ratio
    // of 1) and does not read a stored white frame.
    const bool ownExposure = (m_ProcessMask & ProcessMask::CAL_WHITE) != 0;
    const double whiteExposure =
        ownExposure ? 0.0 : sources.GetWhiteCalCubeFramePointer(m_FilterIndex)->m_IntegrationTime;
    const PixelsInROI_Grayscale_Vector fovssROIs = sources.GetFovssROI_Grayscale();
    const PixelsInROI_Grayscale_Vector fovssL_ROI = sources.GetFovssL_ROI_Grayscale();
    const PixelsInROI_Grayscale_Vector fovssR_ROI = sources.GetFovssR_ROI_Grayscale();
    const PixelsInROI_Grayscale_Vector measWindowROI = sources.GetMeasWindowROI_Grayscale();
    const PixelsInROI_Grayscale_Vector fovssC_ROI = m_pFrame->m_pAperture != nullptr
                                                        ? m_pFrame->m_pAperture->GetROI_12mmBoxGrayscale()
                                                        : PixelsInROI_Grayscale_Vector();
    // A white calibration finds its exposures from its own frames; a measurement and a side-sensor
    // calibration take theirs with whatever measurement gains a host has set since.
    const bool clipChecked = (m_ProcessMask & ProcessMask::CALIBRATION) == 0 ||
                             (m_ProcessMask & ProcessMask::CAL_SIDE_SENSOR) != 0;
    const struct
    {
        const PixelsInROI_Grayscale_Vector& roi;
        const char* name;
    } clipRegions[] = {
        {fovssROIs, "the side sensor"},
        {measWindowROI, "the measurement window"},
        {fovssC_ROI, "the aperture's 12 mm box"},
    };
    for (int32_t k = 0; k < lit.m_NumRawFrameImages; ++k)
    {
        CompChainImage& image = lit.m_pCompChainImage[k];
        // Checked on the raw frame, since bias, linearity and ambient have already moved the
        // comp-chain values away from full scale. It comes before the averages, so a clipped frame
        // stores none.
        if (clipChecked)
            for (const auto& region : clipRegions)
                ThrowIfClipped(lit.m_pCameraImages[k], region.roi, region.name);
        const double exposure = ownExposure ? image.m_IntegrationTime : whiteExposure;
        image.m_SideSensor = CalcExtractSideSensorValue(exposure, fovssROIs, image);
        // Kept per frame, as CalcFovssComp needs the window average next to the side-sensor value.
        // The m_Crud values below are one set per position, so a later lit frame replaces those of
        // an earlier one.
        lit.m_pMeasWindowAvg[k] = CalcExtractSideSensorValue(exposure, measWindowROI, image);
        lit.m_Crud[eCrudLocationsL] = CalcExtractSideSensorValue(exposure, fovssL_ROI, image);
        lit.m_Crud[eCrudLocationsR] = CalcExtractSideSensorValue(exposure, fovssR_ROI, image);
        lit.m_Crud[eCrudLocationsC] = CalcExtractSideSensorValue(exposure, fovssC_ROI, image);
        // Written back to the raw frame too: CopyRecord takes the side sensor from there, so a
        // later run on the same cube starts from this value.
        lit.m_pCameraImages[k].m_SideSensor = image.m_SideSensor;
    }
}

// Takes out the part of the side-sensor reading that comes from the sample. The ratio mm / ssm is
// placed on the line between the black and white masters, which gives the expected extra signal
// and window average. With black 10 / 100 and white 220 / 110, measuring the white master (220,
// 110) gives an error of 10 and k = 1, so 110 - 10 = 100; measuring the black one (10, 100) gives
// an error of 0 and again 100.
double CalcPipeline::CalcFovssComp(double mfb, double ssfb, double mfw, double ssfw, double mm, double ssm)
{
    if (ssfb == 0.0 || ssm == 0.0 || ssfw == 0.0)
    {
        DebugLog(QStringLiteral("ssfw == %1 || ssfb == %2 || ssm == %3").arg(ssfw).arg(ssfb).arg(ssm),
                 nullptr, true, ERROR_INT);
        throw STATUS_BOOM_DIV_BY_0;
    }
    const double rB = mfb / ssfb;
    const double rW = mfw / ssfw;
    // Zero when both masters have the same ratio of window to side sensor. There is then no line
    // to place the measurement on, and both the slope and fwM would divide by it.
    const double denom = rW - rB;
    if (denom == 0.0)
    {
        DebugLog("denom1 == 0.0", nullptr, true, ERROR_INT);
        throw STATUS_BOOM_DIV_BY_0;
    }
    const double x = mm / ssm;
    const double m = (ssfw - ssfb) / denom;
    const double ssError = m * x - m * rB;
    const double fwM = mfb + (x - rB) * (mfw - mfb) / denom;
    if (fwM == 0.0)
    {
        DebugLog("fwM == 0.0", nullptr, true, ERROR_INT);
        throw STATUS_BOOM_DIV_BY_0;
    }
    // Scales the error from the window average expected at this ratio to the one measured.
    const double k = mm / fwM;
    return ssm - k * ssError;
}

void CalcPipeline::CalcFovssComp()
{
    const CalcPipelineSources& sources = Sources();
    ZEL_Wavelength_Packet& lit = LitPacket();
    const double mfb = sources.GetMasterBlackMeasWindowAverage(m_FilterIndex);
    const double ssfb = sources.GetMasterBlackFOVSS_Average(m_FilterIndex);
    const double mfw = sources.GetMasterWhiteMeasWindowAverage(m_FilterIndex);
    const double ssfw = sources.GetMasterWhiteFOVSS_Average(m_FilterIndex);
    // NaN stands for "no scale found". Set before the loop, so a division error further down
    // leaves nothing for StoreFovssCalScales to pick up.
    m_PendingFovssCalScale = std::nan("");
    // Needs step 5 of the same run, which filled m_pMeasWindowAvg and m_SideSensor. The side
    // sensor is replaced in place, so a second pass would compensate it twice.
    for (int32_t k = 0; k < lit.m_NumRawFrameImages; ++k)
    {
        CompChainImage& image = lit.m_pCompChainImage[k];
        image.m_SideSensor = CalcFovssComp(mfb, ssfb, mfw, ssfw, lit.m_pMeasWindowAvg[k], image.m_SideSensor);
    }

    if ((m_ProcessMask & ProcessMask::CAL_SIDE_SENSOR) != 0)
    {
        // A side-sensor calibration ends here: it finds the scale that would bring the compensated
        // value to the white calibration's, for example 1000 / 800 = 1.25. The image keeps the
        // compensated value without the factory scale.
        const double ff = lit.m_pCompChainImage[0].m_SideSensor;
        if (ff == 0.0)
        {
            DebugLog("ff == 0.0", this, true, ERROR_INT);
            throw STATUS_BOOM_DIV_BY_0;
        }
        // Stored on the operation thread once every position is done
        // (StoreFovssCalScales): the factory scale saves the factory file.
        m_PendingFovssCalScale = sources.GetWhiteCalCubeFramePointer(m_FilterIndex)->m_SideSensor / ff;
        return;
    }

    const double whiteSideSensor = sources.GetWhiteCalCubeFramePointer(m_FilterIndex)->m_SideSensor;
    const double fc = FactoryDataManager::Instance()->GetFovssCalScaleFactory(m_FilterIndex);
    for (int32_t k = 0; k < lit.m_NumRawFrameImages; ++k)
    {
        // For the first frame this is taken before fc is applied, so it holds the scale this
        // measurement would need by itself, which CalcSliderFE_Fit later compares with the factory
        // one. With white 1000, a compensated 800 and fc 1.2 it is 1.25, and the side sensor
        // becomes 960.
        lit.m_UFCSF = whiteSideSensor / lit.m_pCompChainImage[0].m_SideSensor;
        CompChainImage& image = lit.m_pCompChainImage[k];
        image.m_SideSensor = fc * image.m_SideSensor;
        lit.m_pCameraImages[k].m_SideSensor = image.m_SideSensor;
    }
}

void CalcPipeline::CalcHDR_Combination()
{
    // One lit frame per position: nothing to combine. Several frames are not
    // combined yet (the rule for them is not settled).
}

// Call it after the runs of all `count` pipelines have ended, since it reads and resets their
// members without a lock. The values are gathered first and handed over in one call per table; the
// factory table is written only when the mask has the CAL_FACTORY bits.
void CalcPipeline::StoreFovssCalScales(CalcPipeline* pipelines, int32_t count, uint32_t processMask)
{
    QVector<eFilterWheel> positions;
    DoubleVector values;
    for (int32_t p = 0; p < count; ++p)
    {
        // Positions that found no scale are left out, and if that is true of all of them nothing
        // is written.
        if (std::isnan(pipelines[p].m_PendingFovssCalScale))
            continue;
        positions << pipelines[p].m_FilterIndex;
        values << pipelines[p].m_PendingFovssCalScale;
    }
    if (positions.isEmpty())
        return;
    FactoryDataManager* factory = FactoryDataManager::Instance();
    factory->SetValues(eFactoryFovssCalScaleMeas, positions, values);
    if ((processMask & ProcessMask::CAL_FACTORY) != 0)
        factory->SetValues(eFactoryFovssCalScaleFactory, positions, values);
    // Back to NaN, so that a second call does not store the same scales again.
    for (int32_t p = 0; p < count; ++p)
        pipelines[p].m_PendingFovssCalScale = std::nan("");
}

// --- Steps 8 to 13: image 0, the gray list ----------------------------------

void CalcPipeline::CalcCovertToGray(const CompChainImage& srcFrame, const PixelsInROI_Grayscale_Vector& roi,
                                    CompChainImage* dstFrame)
{
    ConvertCompChainFrameToGrayscale(srcFrame, roi, *dstFrame);
}

void CalcPipeline::CalcCovertToGray()
{
    CompChainImage& image = LitPacket().m_pCompChainImage[0];
    const PixelsInROI_Grayscale_Vector roi = m_pFrame->GetPixelsOfInterestROI_Grayscale(m_ProcessMask);
    // In a run through Calc the buffer is lent whenever this step is enabled and there is a lit
    // frame. A call without a lent buffer converts the image in place.
    if (!m_WorkLent)
    {
        CalcCovertToGray(image, roi, &image);
        return;
    }
    // The gray frame into the image's own buffer, which it takes back; the
    // working buffer keeps the raw frame's pages for the next run.
    ConvertCompChainFrameToGrayscaleInto(image, roi, m_Work);
    m_WorkLent = false;
}

// Gathers the inputs of the enabled steps from `first` to 12, then changes the pixels in one walk.
// Gathering ahead gives the same result as step by step, because the inputs come from calibration
// data and the image record, which the walk does not alter. Steps 9, 10 and 12 together give the
// bits 1 + 2 + 8 = 11.
int32_t CalcPipeline::RunBack(int32_t first)
{
    CompChainImage& image = LitPacket().m_pCompChainImage[0];
    const PixelsInROI_Grayscale_Vector roi = m_pFrame->GetPixelsOfInterestROI_Grayscale(m_ProcessMask);
    const SpanList walk = Walk(roi);
    const int64_t largest = walk.largest;
    CheckCapacity(image, largest);
    BackInputs in;
    unsigned steps = 0;
    auto walkAndMark = [&]()
    {
        // Captured by reference, so it applies the steps collected up to the moment it is called.
        // With none collected the pixels keep their values and nothing is marked.
        BackWalk(image, walk.spans, steps, in);
        for (int32_t s = STEP_FLAT_FIELD; s <= STEP_SCALE_TO_REFL; ++s)
            if ((steps >> (s - STEP_FLAT_FIELD)) & 1)
                MarkStep(s);
    };
    for (int32_t s = first; s <= STEP_SCALE_TO_REFL; ++s)
    {
        if (!StepEnabled(s, m_ProcessMask))
            continue;
        try
        {
            GatherBack(s, m_FilterIndex, image, largest, in);
        }
        catch (STATUS_T)
        {
            // The steps before the failing one still apply, as if run one by one.
            walkAndMark();
            throw;
        }
        // Set after GatherBack has returned, so a step that failed is neither applied nor marked.
        steps |= 1u << (s - STEP_FLAT_FIELD);
    }
    walkAndMark();
    // The last step covered, even if it was disabled, so that Calc goes on with the average.
    return STEP_SCALE_TO_REFL;
}

void CalcPipeline::CalcFlatField()
{
    CalcFlatField(m_FilterIndex, m_pFrame->GetPixelsOfInterestROI_Grayscale(m_ProcessMask),
                  &LitPacket().m_pCompChainImage[0]);
}

void CalcPipeline::CalcCorrectLampDrift()
{
    CalcCorrectLampDrift(m_FilterIndex, m_pFrame->GetPixelsOfInterestROI_Grayscale(m_ProcessMask),
                         &LitPacket().m_pCompChainImage[0]);
}

void CalcPipeline::CalcScaleToWhite()
{
    CalcScaleToWhite(m_FilterIndex, m_pFrame->GetPixelsOfInterestROI_Grayscale(m_ProcessMask),
                     &LitPacket().m_pCompChainImage[0]);
}

void CalcPipeline::CalcScaleToReflectance()
{
    CalcScaleToReflectance(m_FilterIndex, m_pFrame->GetPixelsOfInterestROI_Grayscale(m_ProcessMask),
                           &LitPacket().m_pCompChainImage[0]);
}

// This and the three kernels below apply one step to a given image and list, in place and without
// marking it. They go through the same gather and walk code as RunBack, so both ways use the same
// arithmetic.
void CalcPipeline::CalcFlatField(eFilterWheel filterWheel, const PixelsInROI_Grayscale_Vector& roi,
                                 CompChainImage* reflFrame)
{
    BackStep(STEP_FLAT_FIELD, filterWheel, roi, reflFrame);
}

void CalcPipeline::CalcCorrectLampDrift(eFilterWheel filterWheel, const PixelsInROI_Grayscale_Vector& roi,
                                        CompChainImage* reflFrame)
{
    BackStep(STEP_LAMP_DRIFT, filterWheel, roi, reflFrame);
}

void CalcPipeline::CalcScaleToWhite(eFilterWheel filterWheel, const PixelsInROI_Grayscale_Vector& roi,
                                    CompChainImage* reflFrame)
{
    BackStep(STEP_SCALE_TO_WHITE, filterWheel, roi, reflFrame);
}

void CalcPipeline::CalcScaleToReflectance(eFilterWheel filterWheel, const PixelsInROI_Grayscale_Vector& roi,
                                          CompChainImage* reflFrame)
{
    BackStep(STEP_SCALE_TO_REFL, filterWheel, roi, reflFrame);
}

double CalcPipeline::CalcAverageROI_Pixels(const CompChainImage& reflImage,
                                           const PixelsInROI_Grayscale_Vector& roi)
{
    if (roi.isEmpty())
        throw STATUS_BOOM_DIV_BY_0;
    const int64_t pixels = static_cast<int64_t>(PixelsOf(reflImage));
    const double* data = reflImage.GetImageData();
    double sum = 0.0;
    int64_t used = 0;
    for (const int32_t g : roi)
    {
        // Listed pixels outside the image are skipped and not counted, unlike in the walks above,
        // which refuse the list. Pixels 0.2 and 0.4 with a third index outside give 0.3.
        if (g < 0 || g >= pixels)
            continue;
        sum += data[g];
        ++used;
    }
    return sum / static_cast<double>(used);
}

void CalcPipeline::CalcAverageROI_Pixels()
{
    // The aperture's own list, not the mask's: the measured area alone.
    const PixelsInROI_Grayscale_Vector roi = m_pFrame->m_pAperture != nullptr
                                                 ? m_pFrame->m_pAperture->GetROI_Grayscale()
                                                 : PixelsInROI_Grayscale_Vector();
    ZEL_Wavelength_Packet& lit = LitPacket();
    // Without an aperture the list is empty, the kernel throws STATUS_BOOM_DIV_BY_0 and m_Refl
    // keeps its former value.
    lit.m_Refl = CalcAverageROI_Pixels(lit.m_pCompChainImage[0], roi);
}

// --- Flex fit and correction -------------------------------------------------

void CalcPipeline::CalcApplyFlexCorrection(CompChainImage* reflImage, const PixelsInROI_Grayscale_Vector& roi,
                                           double flexCorrection)
{
    // Multiplies in place, so a repeated call or an index listed twice applies the factor again.
    // Indices outside the image are ignored.
    const int64_t pixels = static_cast<int64_t>(PixelsOf(*reflImage));
    double* data = reflImage->GetImageData();
    for (const int32_t g : roi)
        if (g >= 0 && g < pixels)
            data[g] *= flexCorrection;
}

void CalcPipeline::CalcApplyFlexCorrection()
{
    // Works on the position of the last Calc, so that must have been called first and its cube
    // must still exist. After construction the cube pointer is null and the call is refused.
    if (m_pFrame == nullptr || m_FilterIndex < 0 || m_FilterIndex >= ImageCubeMeasurement::NUM_CUBE_POSITIONS)
        throw STATUS_BAD_CMD_ARG;
    const PixelsInROI_Grayscale_Vector roi = m_pFrame->m_pAperture != nullptr
                                                 ? m_pFrame->m_pAperture->GetROI_Grayscale()
                                                 : PixelsInROI_Grayscale_Vector();
    CalcApplyFlexCorrection(&LitPacket().m_pCompChainImage[0], roi, m_pFrame->m_FlexFitError[m_FilterIndex]);
}

void CalcPipeline::CalcSliderFE_Fit(ImageCubeMeasurement* pFrame)
{
    // Compares how this measurement's side-sensor scales vary over the wavelengths with the
    // factory's flex profile. It needs m_UFCSF at each position from 400 to 700 nm except 690, so
    // the FOVSS step must have run for them.
    if (pFrame == nullptr)
        throw STATUS_BAD_CMD_ARG;
    constexpr int32_t FIT_ENTRIES = 36;
    constexpr int32_t FIT_POSITIONS = 30;
    const FactoryDataManager* factory = FactoryDataManager::Instance();
    DoubleVector flexError(FIT_ENTRIES, 0.0);
    const DoubleVector flexProfilePrime = factory->GetFlexProfilePrime();
    for (int32_t p = eFilterWheel400; p <= eFilterWheel700; ++p)
    {
        if (p == eFilterWheel690)
            continue;
        const eFilterWheel position = static_cast<eFilterWheel>(p);
        // 1 means the measurement needed exactly the factory scale; 1.2 against 1.25 gives 0.96.
        flexError[p] = factory->GetFovssCalScaleFactory(position) / pFrame->m_MeasImages[p].m_UFCSF;
    }
    // The 690 nm position is not taken from its own measurement but as the mean of its neighbours,
    // 0.98 and 1.02 giving 1.00. It has to be filled before the derivative, where the 0 left by
    // the loop would show up as a steep step.
    flexError[eFilterWheel690] = (flexError[eFilterWheel680] + flexError[eFilterWheel700]) / 2;
    const DoubleVector flexErrorPrime = DoubleVectorDerivative(flexError, 1);
    // Checked before mid(), which would return a shorter vector without complaint and leave the
    // two sides of the correlation with different lengths.
    if (flexProfilePrime.size() < FIT_POSITIONS)
        throw STATUS_BAD_INCOMING_DATA;
    const double r =
        PearsonCoeff(flexErrorPrime.mid(0, FIT_POSITIONS), flexProfilePrime.mid(0, FIT_POSITIONS));
    DebugLog(QStringLiteral("Raw R=%1").arg(r), nullptr, false, DEBUG_INT);
    // The threshold is not among the parameters: this read throws
    // STATUS_PARAM_BAD_NAME and the fit ends here, the fit errors unchanged.
    const double threshold = ParamManager::Instance()->GetInt("FLEXFITCORRELATIONTHRESHOLD") / 100.0;
    DebugLog(QStringLiteral("FE Fit threshold %1 not applied").arg(threshold), nullptr, false, DEBUG_INT);
}
