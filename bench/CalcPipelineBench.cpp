// One position's pipeline on a full camera window (652 x 488 Bayer, 326 x 244
// gray), as a calibration runs it and as a measurement's walk does (every
// step but the averaging): the table's fused walks over row spans, one
// blended table per image, beside a plain loop doing the same arithmetic
// step by step over the index lists, one table and cube read per pixel.
// "faults" counts the minor page faults of one position: a raw frame's pages
// past the gray one faulted in again cost about as much as the arithmetic.
#include "measure/CalcPipeline.h"

#include "base/FileNames.h"
#include "factory/FactoryDataManager.h"
#include "image/ImageHelper.h"
#include "measure/ProcessMask.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>

namespace
{
// Bayer dimensions, with one gray pixel for each 2 x 2 Bayer cell: 318176 Bayer pixels make 79544
// gray ones.
constexpr uint32_t W = 652;
constexpr uint32_t H = 488;
constexpr uint32_t GW = W / 2;
constexpr uint32_t GH = H / 2;
constexpr eFilterWheel POSITION = eFilterWheel560;
// A measurement's walk runs every step but the averaging; a calibration mask
// switches to the full-frame lists.
constexpr uint32_t MEAS_MASK = ProcessMask::STEPS & ~ProcessMask::STEP_APERTURE_AVERAGE;
constexpr uint32_t FULL_FRAME_MASK = MEAS_MASK | ProcessMask::CAL_PLAQUE;

// Argument 0 selects a measurement's lists, anything else the full frame. Both benchmarks take
// their mask from here, so runs with the same argument cover the same pixels and can be compared.
uint32_t MaskOf(const benchmark::State& state)
{
    return state.range(0) != 0 ? FULL_FRAME_MASK : MEAS_MASK;
}

// The pixel operations of one position: seven per Bayer pixel (four lit,
// three unlit), five per gray pixel.
int64_t PixelOperations(const ImageCubeMeasurement& cube, uint32_t mask)
{
    // The factors follow the passes of the plain loop. Lit and unlit each have copy, bias and
    // table, and the lit frame also has the unlit subtraction: seven. The gray passes are cell to
    // gray, flat field, side-sensor ratio, black and white, and plaque: five. A new pass there
    // needs a new count here.
    return 7 * static_cast<int64_t>(cube.GetPixelsOfInterestROI_Bayer(mask).size()) +
           5 * static_cast<int64_t>(cube.GetPixelsOfInterestROI_Grayscale(mask).size());
}

QSize GraySize()
{
    return QSize(GW, GH);
}

// Columns from `from` up to but not including `to`, over the full height. Going row by row yields
// ascending indices, which the in-place gray step relies on.
PixelsInROI_Grayscale_Vector GrayColumns(uint32_t from, uint32_t to)
{
    PixelsInROI_Grayscale_Vector list;
    for (uint32_t y = 0; y < GH; ++y)
        for (uint32_t x = from; x < to; ++x)
            list << static_cast<int32_t>(y * GW + x);
    return list;
}

// Fixed calibration data that ignores the filter position. The frame getters hand out pointers to
// members, so this object has to outlive every pipeline run that uses it.
struct BenchSources final : CalcPipelineSources
{
    BenchSources()
    {
        for (CompChainImage* image : {&white, &black})
        {
            image->m_Width = GW;
            image->m_Height = GH;
        }
        // The same exposure as the lit frame built in World, so every exposure ratio in the
        // arithmetic comes out as 1.
        white.m_IntegrationTime = 0.05;
        black.m_IntegrationTime = 0.05;
        white.m_SideSensor = 2000.0;
        for (uint32_t g = 0; g < GW * GH; ++g)
        {
            // A small ripple keeps the frames from being constant. White minus black stays between
            // 2958 and 2966, so the denominator of the black and white step never reaches zero
            // with this data.
            white.SetImageData(g, 3000.0 + (g % 7));
            black.SetImageData(g, 40.0 + (g % 3));
        }
    }
    const ZEL_Double_Image* GetWhiteCalCubeFramePointer(eFilterWheel) const override { return &white; }
    const ZEL_Double_Image* GetBlackCalCubeFramePointer(eFilterWheel) const override { return &black; }
    double GetMasterWhiteMeasWindowAverage(eFilterWheel) const override { return 3000.0; }
    double GetMasterBlackMeasWindowAverage(eFilterWheel) const override { return 40.0; }
    double GetMasterWhiteFOVSS_Average(eFilterWheel) const override { return 2000.0; }
    double GetMasterBlackFOVSS_Average(eFilterWheel) const override { return 30.0; }
    PixelsInROI_Grayscale_Vector GetFovssROI_Grayscale() const override { return fovss; }
    PixelsInROI_Grayscale_Vector GetFovssL_ROI_Grayscale() const override { return fovssL; }
    PixelsInROI_Grayscale_Vector GetFovssR_ROI_Grayscale() const override { return fovssR; }
    PixelsInROI_Grayscale_Vector GetMeasWindowROI_Grayscale() const override { return window; }

    CompChainImage white;
    CompChainImage black;
    PixelsInROI_Grayscale_Vector fovssL = GrayColumns(0, 20);
    PixelsInROI_Grayscale_Vector fovssR = GrayColumns(GW - 20, GW);
    // Initialised from the two strips, so it must stay declared after them. Joining them puts all
    // left indices before the right ones, for example 326 (left, row 1) ahead of 306 (right, row
    // 0); sorting restores ascending order.
    PixelsInROI_Grayscale_Vector fovss = [this]
    {
        PixelsInROI_Grayscale_Vector all = fovssL + fovssR;
        std::sort(all.begin(), all.end());
        return all;
    }();
    PixelsInROI_Grayscale_Vector window = GrayColumns(60, GW - 60);
};

// Writes a cube file as a four-byte slot count followed by one serialised frame per slot.
void WriteCube(const char* name, double base)
{
    QByteArray bytes(4, '\0');
    PutFrameField<uint32_t>(reinterpret_cast<uint8_t*>(bytes.data()), FactoryDataManager::NUM_CUBE_SLOTS);
    ZEL_Calibrated_Reflectance_Image image(GW, GH);
    image.m_Width = GW;
    image.m_Height = GH;
    for (int slot = 0; slot < FactoryDataManager::NUM_CUBE_SLOTS; ++slot)
    {
        // Slots 0 to 28 run from 400 to 680 nm and slot 29 jumps to 700, as there is no 690 nm
        // frame.
        image.m_WaveLength = slot < 29 ? 400 + 10 * slot : 700;
        for (uint32_t g = 0; g < GW * GH; ++g)
            image.SetImageData(g, base + 1e-6 * g);
        QByteArray frame;
        image.GetFrame(frame);
        bytes += frame;
    }
    QFile file(FileNames::PathInVolume(fvFACTORY, QLatin1String(name)));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

// The world of both benchmarks: a store with its table and cubes, the
// sources, and a cube holding one position's frames.
struct World
{
    // The order matters: the root variable and the directory come before any factory path is
    // written to, the cube files before they are loaded, and the gray size source before the store
    // is first fetched.
    World()
    {
        qputenv("ZEL_ROOT", root.path().toLocal8Bit());
        QDir().mkpath(FileNames::VolumeDir(fvFACTORY));
        FactoryDataManager::SetGraySizeSource(&GraySize);
        WriteCube(FactoryDataManager::MEAS_PLANE_FF_CUBE_FILE, 1.0);
        WriteCube(FactoryDataManager::CAL_PLAQUE_CUBE_FILE, 90.0);
        factory = FactoryDataManager::Instance();
        QByteArray lut(FactoryDataManager::LUT_BYTES, '\0');
        auto* data = reinterpret_cast<uint8_t*>(lut.data());
        // One block of 16-bit entries per colour, with a slightly different slope each: entry 2400
        // holds 2700, 2666 and 2640 in blocks 0, 1 and 2. The integer division keeps the values
        // whole.
        for (int c = 0; c < NUM_RGB; ++c)
            for (int n = 0; n < FactoryDataManager::LUT_ENTRIES; ++n)
                PutFrameField<uint16_t>(data + 2 * (FactoryDataManager::LUT_ENTRIES * c + n),
                                        static_cast<uint16_t>(n + n / (8 + c)));
        factory->LoadLUT_RGB(lut);
        factory->LoadFactoryReflCube(
            eFactoryCubeMeasPlaneFlatFieldReflCube,
            FileNames::PathInVolume(fvFACTORY, FactoryDataManager::MEAS_PLANE_FF_CUBE_FILE));
        factory->LoadFactoryReflCube(
            eFactoryCubeCalPlaqueReflCube,
            FileNames::PathInVolume(fvFACTORY, FactoryDataManager::CAL_PLAQUE_CUBE_FILE));
        // Only the address is passed on; it stays valid because the World is a function-local
        // static.
        CalcPipeline::SetSources(&sources);

        // A measurement's lists: the side-sensor strips and the window's
        // columns; a calibration's: the whole frame.
        PixelsInROI_Grayscale_Vector measured = sources.fovss + sources.window;
        // The strips take columns 0 to 19 and 306 to 325 and the window 60 to 265, so the joined
        // list has no duplicates and only needs sorting.
        std::sort(measured.begin(), measured.end());
        cube.m_PixelsOfInterestROI_Grayscale = measured;
        cube.m_PixelsOfInterestROI_Bayer = ConvertGrayscaleROI_ToBayerROI(GW, measured);
        cube.m_PixelsOfInterestROI_GrayscaleFull = GrayColumns(0, GW);
        cube.m_PixelsOfInterestROI_BayerFull = ConvertGrayscaleROI_ToBayerROI(GW, GrayColumns(0, GW));

        CameraRawFrame frame;
        frame.m_Width = W;
        frame.m_Height = H;
        // Refills the one shared frame, so each call must be followed by its append before the
        // next fill overwrites the pixels.
        auto fill = [&](eFilterWheel position, double exposure, uint16_t base)
        {
            frame.m_WaveLength = position == eFilterWheelBIAS ? 3 : 400 + 10 * position;
            frame.m_IntegrationTime = exposure;
            // The product wraps at 32 bits and its top byte modulo 64 gives a repeatable offset of
            // 0 to 63; pixel 1 gets 158 % 64 = 30. The offset depends on the index alone, so
            // subtracting the bias cancels it: each lit pixel becomes 2400 - 60 = 2340 and each
            // unlit one 30.
            for (uint32_t i = 0; i < W * H; ++i)
                frame.SetImageData(i, static_cast<uint16_t>(base + (i * 2654435761u >> 24) % 64));
        };
        fill(eFilterWheelBIAS, 0.001, 60);
        cube.m_LampOffImages[eFilterWheelBIAS].AppendCameraRawFrame(frame);
        fill(POSITION, 0.05, 2400);
        cube.m_MeasImages[POSITION].AppendCameraRawFrame(frame);
        fill(POSITION, 0.05, 90);
        cube.m_LampOffImages[POSITION].AppendCameraRawFrame(frame);
    }

    QTemporaryDir root;
    FactoryDataManager* factory = nullptr;
    BenchSources sources;
    ImageCubeMeasurement cube;
};

World& TheWorld()
{
    // Both benchmarks work on this one cube and write their results into its computed images.
    static World world;
    return world;
}

// The minor page faults of this thread so far.
int64_t MinorFaults()
{
    // Counts the calling thread only, so faults taken by other threads stay out of the figure.
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Items and the page faults of an iteration.
void Report(benchmark::State& state, const ImageCubeMeasurement& cube, uint32_t mask, int64_t faults)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * PixelOperations(cube, mask));
    state.counters["faults"] =
        benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}

void BM_CalcPipelinePosition(benchmark::State& state)
{
    World& world = TheWorld();
    CalcPipeline pipeline;
    const uint32_t mask = MaskOf(state);
    // Read after the world is built, so the faults of its setup are not charged to the iterations.
    const int64_t faults = MinorFaults();
    for (auto _ : state)
    {
        // The status is checked on each pass, since a run that stopped early would report a time
        // that is too short.
        if (pipeline.Calc(POSITION, mask, &world.cube) != STATUS_OK)
            state.SkipWithError("pipeline failed");
        benchmark::ClobberMemory();
    }
    Report(state, world.cube, mask, MinorFaults() - faults);
}
BENCHMARK(BM_CalcPipelinePosition)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same arithmetic as the steps read it, one pass per step over the
// lists, the table and the cubes read through the store per pixel.
void BM_PlainLoopPosition(benchmark::State& state)
{
    World& world = TheWorld();
    ImageCubeMeasurement& cube = world.cube;
    const FactoryDataManager* factory = world.factory;
    const BenchSources& sources = world.sources;
    const uint32_t MASK = MaskOf(state);
    const int64_t faults = MinorFaults();
    for (auto _ : state)
    {
        ZEL_Wavelength_Packet& lit = cube.m_MeasImages[POSITION];
        ZEL_Wavelength_Packet& unlit = cube.m_LampOffImages[POSITION];
        const CameraRawFrame& bias = cube.m_LampOffImages[eFilterWheelBIAS].m_pCameraImages[0];
        const PixelsInROI_Bayer_Vector bayer = cube.GetPixelsOfInterestROI_Bayer(MASK);
        for (ZEL_Wavelength_Packet* packet : {&lit, &unlit})
        {
            const CameraRawFrame& raw = packet->m_pCameraImages[0];
            CompChainImage& comp = packet->m_pCompChainImage[0];
            // Set back to the Bayer size on every pass, because the previous one left the lit
            // image at the gray size. The raw frames are never written here, so each iteration
            // starts from the same input.
            comp.m_Width = raw.m_Width;
            comp.m_Height = raw.m_Height;
            comp.m_WaveLength = raw.m_WaveLength;
            comp.m_IntegrationTime = raw.m_IntegrationTime;
            comp.m_SideSensor = raw.m_SideSensor;
            for (const int32_t i : bayer)
                comp.SetImageData(i, raw.GetImageData()[i]);
            for (const int32_t i : bayer)
                comp.SetImageData(i, static_cast<int32_t>(raw.GetImageData()[i]) - bias.GetImageData()[i]);
            const double wl = comp.m_WaveLength;
            // Blend weights that sum to 1 at every wavelength, with linear crossings from 450 to
            // 550 and from 550 to 650 nm. At 560 nm red gets 0.1, green 0.9 and blue 0; at 500 nm
            // green and blue get 0.5 each.
            const double kR = wl < 550 ? 0 : wl < 650 ? (wl - 550) / 100 : 1;
            const double kG = wl < 450 ? 0 : wl < 550 ? (wl - 450) / 100 : wl < 650 ? 1 - kR : 0;
            const double kB = wl < 450 ? 1 : wl < 550 ? 1 - kG : 0;
            for (const int32_t i : bayer)
            {
                // Rounded to the nearest whole count to index the table. Zero and negative values,
                // which the bias subtraction can produce, skip the lookup and stay as they are.
                const int16_t v = static_cast<int16_t>(static_cast<int32_t>(comp.GetImageData()[i] + 0.5));
                if (v > 0)
                    comp.SetImageData(i, kR * factory->GetLUT_RGB_Value(eRED, v) +
                                             kB * factory->GetLUT_RGB_Value(eBLUE, v) +
                                             kG * factory->GetLUT_RGB_Value(eGREEN, v));
            }
        }
        CompChainImage& image = lit.m_pCompChainImage[0];
        const CompChainImage& off = unlit.m_pCompChainImage[0];
        // The unlit frame is scaled to the lit exposure before it is taken off; with 0.05 for both
        // the factor is 1.
        for (const int32_t i : bayer)
            image.SetImageData(i,
                               image.GetImageData()[i] -
                                   (image.m_IntegrationTime / off.m_IntegrationTime) * off.GetImageData()[i]);
        const double scale = sources.white.m_IntegrationTime / image.m_IntegrationTime;
        // Averages the four Bayer colours over a region, combines them to gray and scales to the
        // white calibration's exposure. It needs the image still in Bayer layout, so all four
        // regions are taken before the gray step overwrites it.
        auto region = [&](const PixelsInROI_Grayscale_Vector& roi)
        {
            const PixelAveragesDouble a = CalculateAvgColorsCompChainFrame(image, roi);
            return scale *
                   ConvertRawColorToGray(a.m_AverageR, a.m_AverageG1, a.m_AverageG2, a.m_AverageB, POSITION);
        };
        image.m_SideSensor = region(sources.fovss);
        lit.m_pMeasWindowAvg[0] = region(sources.window);
        lit.m_Crud[0] = region(sources.fovssL);
        lit.m_Crud[1] = region(sources.fovssR);
        // The literals repeat what BenchSources returns for the black window, black side sensor,
        // white window and white side sensor; change them together. The window average and the
        // uncorrected side sensor must already be stored, as both are inputs.
        image.m_SideSensor =
            CalcPipeline::CalcFovssComp(40, 30, 3000, 2000, lit.m_pMeasWindowAvg[0], image.m_SideSensor);
        // Taken before the next line applies the position's scale factor, whereas the ratio used
        // on the pixels further down includes it.
        lit.m_UFCSF = sources.white.m_SideSensor / image.m_SideSensor;
        image.m_SideSensor *= factory->GetFovssCalScaleFactory(POSITION);
        // The gray step in place, cell by cell in ascending order (each cell is
        // read before any gray pixel at or past it is written), the pages kept.
        const PixelsInROI_Grayscale_Vector gray = cube.GetPixelsOfInterestROI_Grayscale(MASK);
        double* pixels = image.GetImageData();
        for (const int32_t g : gray)
        {
            // First pixel of the 2 x 2 cell: g = 327 is row 1, column 1, so the offset is 2 * 652
            // + 2 = 1306. In the cell, green and red lie on the upper row, blue and green on the
            // lower.
            const double* top =
                pixels + 2 * static_cast<size_t>(g / GW) * W + 2 * static_cast<size_t>(g % GW);
            pixels[g] = ConvertRawColorToGray(top[1], top[0], top[W + 1], top[W], POSITION);
        }
        // Changed only after the loop, when the listed pixels are packed at gray indices; the
        // passes below address them that way.
        image.m_Width = GW;
        image.m_Height = GH;
        for (const int32_t g : gray)
            image.SetImageData(
                g, image.GetImageData()[g] *
                       factory->GetReflCubePixel(eFactoryCubeMeasPlaneFlatFieldReflCube, POSITION, g));
        const double ratio = sources.white.m_SideSensor / image.m_SideSensor;
        for (const int32_t g : gray)
            image.SetImageData(g, image.GetImageData()[g] * ratio);
        const double cE = image.m_IntegrationTime, wE = sources.white.m_IntegrationTime,
                     bE = sources.black.m_IntegrationTime;
        for (const int32_t g : gray)
        {
            const double b = sources.black.GetImageData()[g], w = sources.white.GetImageData()[g];
            // With equal exposures the step reduces to (s - b) / (w - b): for w = 3000 and b = 40,
            // a signal of 1520 gives 1480 / 2960 = 0.5. A zero denominator yields 0 instead of a
            // division.
            const double den = (cE / wE) * (w - (wE / bE) * b);
            image.SetImageData(g, den == 0.0 ? 0.0 : (image.GetImageData()[g] - (cE / bE) * b) / den);
        }
        // Turns the fraction of white into reflectance by the plaque's own value: 0.5 at pixel 0,
        // where the cube holds 90, becomes 45.
        for (const int32_t g : gray)
            image.SetImageData(g, image.GetImageData()[g] *
                                      factory->GetReflCubePixel(eFactoryCubeCalPlaqueReflCube, POSITION, g));
        benchmark::ClobberMemory();
    }
    Report(state, cube, MASK, MinorFaults() - faults);
}
BENCHMARK(BM_PlainLoopPosition)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
} // namespace
