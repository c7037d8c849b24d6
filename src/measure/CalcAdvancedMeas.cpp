/*
 * Turns a reflectance cube into colour images and, through the ICCE library, into a uniformity
 * value or a list of dominant-colour curves. CubeSpectra resamples each pixel to 31 wavelengths,
 * and the LCH, XYZ and Lab conversions feed those spectra to a ColorMath function. Two checks rate
 * uniformity, one from a raw camera frame and one from the cube, while
 * DoAdvancedMeasurementCalculations finds the colours inside the 12 mm box. The RGB, LCH and XYZ
 * images are members whose buffers are reused between calls, each with a flag that Clear lowers.
 */
#include "CalcAdvancedMeas.h"

#include "base/FileManager.h"
#include "base/FileNames.h"
#include "base/MathHelper.h"
#include "base/ParamManager.h"
#include "camera/Aperture.h"
#include "lib/icce/src/lib/colorlib/ColorMath.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <numeric>

const char* const CalcAdvancedMeas::LCH_FILE_NAME = "image.lch.bin";

namespace
{
constexpr int NUM_GRID = NUM_REFLS;  // 400, 410, ... 700 nm
constexpr double CLIP_VALUE = 0.001; // interpolated values at or below it become it
constexpr int32_t MAX_RUN = 256;     // pixels gathered per row run

int32_t GetParam(const char* name)
{
    return ParamManager::Instance()->GetInt(QLatin1String(name));
}

// Width x height, never more than the buffer holds.
int64_t PixelsHeld(const CompChainImage& image)
{
    // The product is made in 64 bits, and a negative buffer size counts as 0. An image of 640 x
    // 480 = 307200 pixels whose buffer holds 300000 yields 300000.
    return std::min<int64_t>(int64_t(image.m_Width) * image.m_Height, std::max(image.GetMaxDataSize(), 0));
}

// The per-pixel spectra of a cube on the 31-point grid. The wavelengths are
// the same for every pixel, so the Lagrange interpolation is one 31 x N
// weight matrix (N measured positions), built by interpolating unit curves:
// a grid point that is a centre wavelength gets the weights 1 and 0 exactly.
// Each grid point has at most four neighbouring positions of non-zero
// weight; only those are applied, so a value that is not a number stays in
// the grid points it reaches, as in the per-pixel interpolation. Pixels are
// read in runs of consecutive grey indices, one row span of each image at a
// time, and the product runs over the pixels of a run.
class CubeSpectra
{
public:
    // Collects the image of each filter in use and prepares the weights once, so that ForEach only
    // has to multiply and add. Filters not in use get no column, so N can be smaller than the
    // number of wheel positions.
    CubeSpectra(const ImageCubeMeasurement& cube, const DoubleVector& cwls)
    {
        const CompChainImage& first = cube.m_MeasImages[eFilterWheel400].m_pCompChainImage[0];
        m_NumPixels = PixelsHeld(first);
        DoubleVector wavelengths;
        for (int p = eFilterWheel400; p <= eFilterWheel700; ++p)
        {
            const ZEL_Wavelength_Packet& packet = cube.m_MeasImages[p];
            if (!packet.IsWavelengthInUse())
                continue;
            // The centre wavelengths are indexed by wheel position, not by the compacted index j.
            // One that is not finite would spoil the weights of its neighbours as well, so it ends
            // the conversion.
            if (p >= cwls.size() || !std::isfinite(cwls[p]))
                throw STATUS_ADVANCED_MEASURE_ERROR;
            const CompChainImage& image = packet.m_pCompChainImage[0];
            // Never read past a smaller image than the one at 400 nm.
            m_NumPixels = std::min(m_NumPixels, PixelsHeld(image));
            m_Images.push_back(image.GetImageData());
            wavelengths.append(cwls[p]);
        }
        const int n = wavelengths.size();
        m_Weights.assign(size_t(n) * NUM_GRID, 0.0);
        DoubleVector unit(n, 0.0);
        for (int j = 0; j < n; ++j)
        {
            // The interpolation is linear in the reflectances, so interpolating a curve that is 1
            // at position j and 0 elsewhere gives exactly the weight of position j at each grid
            // point. The entry is set back to 0 before the next position gets its turn.
            unit[j] = 1.0;
            for (int t = 0; t < NUM_GRID; ++t)
                m_Weights[size_t(t) * n + j] = LagrangeRefl_NoClip(wavelengths.constData(), unit.constData(),
                                                                   uint32_t(n), 400.0 + 10.0 * t);
            unit[j] = 0.0;
        }
        for (int t = 0; t < NUM_GRID; ++t)
        {
            const double* row = &m_Weights[size_t(t) * n];
            // Trims the zero weights at both ends to the half-open range [j0, j1). A row of 0, 0,
            // -0.0625, 0.5625, 0.5625, -0.0625, 0 gives 2 to 6. Zeros between non-zero weights
            // stay in the range, and a row of zeros gives an empty one.
            int j0 = 0;
            int j1 = n;
            while (j0 < j1 && row[j0] == 0.0)
                ++j0;
            while (j1 > j0 && row[j1 - 1] == 0.0)
                --j1;
            m_Used[t] = {j0, j1};
        }
        m_Count = n;
        // The buffers have their full size from the start, so no run allocates memory. Each row
        // has a stride of MAX_RUN, however short the run is.
        m_Gathered.resize(size_t(std::max(n, 1)) * MAX_RUN);
        m_Spectra.resize(size_t(NUM_GRID) * MAX_RUN);
        m_Pixel.resize(NUM_GRID);
    }

    // sink(i, spectrum) for every list entry i: 31 values, or null for a
    // pixel past the images. factors[i] scales entry i (1 past the end).
    template <typename Sink>
    void ForEach(const PixelsInROI_Grayscale_Vector& list, const DoubleVector* factors, Sink&& sink)
    {
        const int32_t count = list.size();
        int32_t i = 0;
        while (i < count)
        {
            const int32_t g0 = list[i];
            // An index outside the images still reaches the sink, as null, so the entry number i
            // stays in step with the list.
            if (g0 < 0 || g0 >= m_NumPixels)
            {
                sink(i, nullptr);
                ++i;
                continue;
            }
            // The run grows while the list continues with consecutive indices inside the images. A
            // list of 10, 11, 12, 40 gives a run of three and a run of one. The limit of MAX_RUN
            // keeps it within the buffers.
            int32_t len = 1;
            while (len < MAX_RUN && i + len < count && list[i + len] == g0 + len && g0 + len < m_NumPixels)
                ++len;
            Run(g0, i, len, factors);
            // Run leaves the values ordered by grid point, while the sink needs the 31 values of
            // one pixel side by side. This buffer is overwritten for each pixel, so a sink must
            // not keep the pointer.
            double* pixel = m_Pixel.data();
            for (int32_t k = 0; k < len; ++k)
            {
                for (int t = 0; t < NUM_GRID; ++t)
                    pixel[t] = m_Spectra[size_t(t) * MAX_RUN + k];
                sink(i + k, pixel);
            }
            i += len;
        }
    }

private:
    // Computes the spectra of len consecutive pixels from grey index g0 into m_Spectra. The
    // factors are looked up by list entry i0, not by grey index, and are applied before the
    // interpolation, so the lower clip acts on the compensated values.
    void Run(int32_t g0, int32_t i0, int32_t len, const DoubleVector* factors)
    {
        for (int j = 0; j < m_Count; ++j)
        {
            const double* src = m_Images[size_t(j)] + g0;
            double* dst = &m_Gathered[size_t(j) * MAX_RUN];
            std::copy(src, src + len, dst);
            if (factors)
            {
                // Counts how many pixels of the run have a factor. With 1000 factors and a run of
                // 256 from entry 900, the first 100 are scaled and the other 156 stay as they are.
                // A run that starts past the end gives a negative difference, which becomes 0.
                const int32_t have = std::max(0, std::min<int32_t>(len, factors->size() - i0));
                const double* f = factors->constData() + i0;
                for (int32_t k = 0; k < have; ++k)
                    dst[k] *= f[k];
            }
        }
        for (int t = 0; t < NUM_GRID; ++t)
        {
            // __restrict promises the compiler that s and v do not overlap, which holds because
            // they point into two separate vectors. With the pixel loop innermost, both are walked
            // in memory order.
            double* __restrict s = &m_Spectra[size_t(t) * MAX_RUN];
            std::fill(s, s + len, 0.0);
            for (int j = m_Used[t].first; j < m_Used[t].second; ++j)
            {
                const double w = m_Weights[size_t(t) * m_Count + j];
                const double* __restrict v = &m_Gathered[size_t(j) * MAX_RUN];
                for (int32_t k = 0; k < len; ++k)
                    s[k] += w * v[k];
            }
            // A result of -0.02 becomes 0.001. A value that is not a number compares false and
            // passes through unchanged.
            for (int32_t k = 0; k < len; ++k)
                s[k] = s[k] <= CLIP_VALUE ? CLIP_VALUE : s[k];
        }
    }

    // The smallest pixel count among the images in use and the one at 400 nm; a grey index from
    // here on has no spectrum.
    int64_t m_NumPixels = 0;
    int m_Count = 0;
    // These point into the cube's own buffers, so the cube must outlive this object and its images
    // must not be resized meanwhile.
    std::vector<const double*> m_Images;
    std::vector<double> m_Weights;             // [grid point][position]
    std::pair<int, int> m_Used[NUM_GRID] = {}; // positions of non-zero weight per grid point
    std::vector<double> m_Gathered;            // [position][run pixel]
    std::vector<double> m_Spectra;             // [grid point][run pixel]
    std::vector<double> m_Pixel;
};

QRect AperturePart(const ImageCubeMeasurement& cube)
{
    // The box is read through the aperture pointer, so a cube without an aperture is refused here.
    // Some callers use only this check and ignore the box.
    if (!cube.m_pAperture)
        throw STATUS_ADVANCED_MEASURE_ERROR;
    return cube.m_pAperture->GetMinEnclosingBoxGrayscale();
}

uint32_t BoxPixels(const QRect& box)
{
    // An invalid rectangle can have a negative width or height, which would turn into a huge
    // unsigned number, so it counts as 0 pixels.
    return box.isValid() ? uint32_t(box.width()) * uint32_t(box.height()) : 0u;
}

// Makes a colour image box-sized, new pixels when it holds fewer than `needed`.
template <typename Image> void SizeToBox(Image& image, const QRect& box, uint32_t needed)
{
    const uint32_t w = box.isValid() ? uint32_t(box.width()) : 0u;
    const uint32_t h = box.isValid() ? uint32_t(box.height()) : 0u;
    // The buffer must hold the larger of the box and the caller's list, because the pixels are
    // written by list entry.
    needed = std::max(needed, w * h);
    // The capacity is judged by the old width times height. That may be less than was allocated,
    // when the list was longer than the box, and then costs at most an extra allocation. Old
    // pixels are not carried over.
    if (image.width * image.height < needed || !image.pixels)
    {
        delete[] image.pixels;
        image.pixels = new std::remove_pointer_t<decltype(image.pixels)>[needed];
    }
    image.width = w;
    image.height = h;
}

// Pixel i from list entry i's spectrum: zero past the images, unchanged
// where the conversion fails.
template <typename Pixel, typename Coord>
void FillColourImage(CubeSpectra& spectra, const PixelsInROI_Grayscale_Vector& roi,
                     const DoubleVector* factors, Pixel* out, bool_t (*convert)(const double*, int, Coord*))
{
    // Pixels are written in list order, so out needs room for the whole list, and the result is a
    // proper image only if the list runs through the box row by row.
    spectra.ForEach(roi, factors,
                    [out, convert](int32_t i, const double* s)
                    {
                        if (!s)
                        {
                            out[i] = Pixel{0.0, 0.0, 0.0};
                            return;
                        }
                        Coord c;
                        if (convert(s, D65_10, &c))
                            out[i] = Pixel{c.Coord[0], c.Coord[1], c.Coord[2]};
                    });
}

// The second value spreads the illuminators over 0, 120 and 240. The image data is not copied, so
// the result is usable only as long as the source image.
NormalMap_Image NormalMapOf(const CompChainImage& image, int k)
{
    // The engine only reads the intensities.
    return NormalMap_Image{45.0, k * 120.0, image.m_Width, image.m_Height,
                           const_cast<double*>(image.GetImageData())};
}
} // namespace

CalcAdvancedMeas::CalcAdvancedMeas(QObject* parent) : XObject(parent)
{
    Clear();
}

CalcAdvancedMeas::~CalcAdvancedMeas()
{
    // The buffers come from new[] in SizeToBox, so they are released with delete[].
    delete[] m_RGB_Image.pixels;
    delete[] m_LCH_Image.pixels;
    delete[] m_XYZ_Image.pixels;
}

void CalcAdvancedMeas::Clear()
{
    // Only the flags are lowered. The pixel buffers stay allocated for the next conversion and are
    // freed in the destructor.
    m_bIsRGB_ImagePopulated = m_bIsLCH_ImagePopulated = m_bIsXYZ_ImagePopulated = false;
}

bool CalcAdvancedMeas::IsUniform(double uniformity)
{
    // The parameter is an integer in thousandths: 250 means a threshold of 0.25. A uniformity
    // equal to the threshold still counts as uniform.
    const double threshold = GetParam("ADVANCEDMEASUNIFORMITYTHRESHOLD") / 1000.0;
    return !(threshold < uniformity);
}

void CalcAdvancedMeas::ConvertCompReflCubeToLCH_Image(const ImageCubeMeasurement& imageCube,
                                                      const DoubleVector& cwls,
                                                      const PixelsInROI_Grayscale_Vector& roi,
                                                      const QRect& minEnclosingBox, LCH_Image& lchImage,
                                                      const DoubleVector& normalMapCompFactor)
{
    // The factors belong to the entries of roi, so both must follow the same order. Entries past
    // the end of the factors are converted unscaled.
    CubeSpectra spectra(imageCube, cwls);
    SizeToBox(lchImage, minEnclosingBox, uint32_t(roi.size()));
    FillColourImage(spectra, roi, &normalMapCompFactor, lchImage.pixels, &ColorMath_ReflToCIELCH);
}

void CalcAdvancedMeas::ConvertCompReflCubeToXYZ_Image(const ImageCubeMeasurement& imageCube,
                                                      const DoubleVector& cwls, XYZ_Image& xyzImage)
{
    const QRect box = AperturePart(imageCube);
    const PixelsInROI_Grayscale_Vector roi = imageCube.m_pAperture->GetROI_MinEnclosingBoxGrayscale();
    CubeSpectra spectra(imageCube, cwls);
    SizeToBox(xyzImage, box, uint32_t(roi.size()));
    FillColourImage(spectra, roi, nullptr, xyzImage.pixels, &ColorMath_ReflToXYZ);
}

void CalcAdvancedMeas::ConvertCompReflCubeToLab_Image(const ImageCubeMeasurement& imageCube,
                                                      const DoubleVector& cwls, LAB_Image& labImage)
{
    const QRect box = AperturePart(imageCube);
    const PixelsInROI_Grayscale_Vector roi = imageCube.m_pAperture->GetROI_MinEnclosingBoxGrayscale();
    CubeSpectra spectra(imageCube, cwls);
    // The box alone sets the size here, whereas SizeToBox also makes room for a longer list; hence
    // the check against room in the callback.
    labImage.Resize(box.isValid() ? uint32_t(box.width()) : 0u, box.isValid() ? uint32_t(box.height()) : 0u);
    // The list is the box's own, so it never holds more entries than the planes.
    const int32_t room = int32_t(labImage.m_Width * labImage.m_Height);
    double* L = labImage.m_pL.get();
    double* a = labImage.m_pA.get();
    double* b = labImage.m_pB.get();
    spectra.ForEach(roi, nullptr,
                    [=](int32_t i, const double* s)
                    {
                        if (i >= room)
                            return;
                        if (!s)
                        {
                            L[i] = a[i] = b[i] = 0.0;
                            return;
                        }
                        CIELABCOORD lab;
                        if (ColorMath_ReflToCIELAB(s, D65_10, &lab))
                        {
                            L[i] = lab.L;
                            a[i] = lab.a;
                            b[i] = lab.b;
                        }
                    });
}

STATUS_T CalcAdvancedMeas::DoAdvancedMeasurementCheck(const ImageCubeMeasurement& imageCube,
                                                      const DoubleVector& cwls, double* uniformity)
{
    QElapsedTimer timer;
    timer.start();
    ConvertCompReflCubeToXYZ_Image(imageCube, cwls, m_XYZ_Image);
    m_bIsXYZ_ImagePopulated = true;
    // The library returns a float, which is widened for the caller. The value is handed over
    // before the status is tested, so the output is written on an error too.
    float uniformityFloat = 0.0f;
    const ICCE_STATUS status = ICCE_GetUniformityXYZImage(m_XYZ_Image, &uniformityFloat);
    *uniformity = double(uniformityFloat);
    Debug(QString("***Time to do advanced measure check %1").arg(timer.elapsed()), DEBUG_INT);
    if (status != ICCE_OK)
    {
        ::Error(QString("ICCE Lib Get Uniformity Image Error: %1").arg(status), STATUS_ADVANCED_MEASURE_ERROR,
                this);
        return STATUS_ADVANCED_MEASURE_ERROR;
    }
    return STATUS_OK;
}

// Gives the aperture pixels box-local indices, finds a compensation factor per box pixel, converts
// the box to LCH, lets the library find the dominant colours, and averages the cube over the
// pixels of each colour. The result list is assigned only at the end, so each earlier return
// leaves it empty.
STATUS_T CalcAdvancedMeas::DoAdvancedMeasurementCalculations(const ImageCubeMeasurement& imageCube,
                                                             const DoubleVector& cwls,
                                                             QVector<Refls>* reflsVector)
{
    reflsVector->clear();
    // Called only for its check: it throws when there is no aperture, before the pointer is
    // dereferenced on the next line.
    AperturePart(imageCube);
    const Aperture& aperture = *imageCube.m_pAperture;
    const int32_t numColors = GetParam("ADVANCEDMEASNUMDCECOLORS");

    const QRect box = aperture.Get12mmBoxGrayscale();
    const PixelsInROI_Grayscale_Vector boxROI = aperture.GetROI_12mmBoxGrayscale();
    const int32_t grayWidth = int32_t(imageCube.m_MeasImages[eFilterWheel400].m_pCompChainImage[0].m_Width);
    // Only aperture pixels inside the box have a box-local index; kept in
    // ascending order, as the colour engine needs.
    PixelsInROI_Grayscale_Vector transposedROI;
    {
        // Aperture pixels outside the 12 mm box are dropped, because they have no place in the
        // box-sized LCH image. A grey width of 0 keeps the list empty, which leads to the early
        // return without curves.
        const PixelsInROI_Grayscale_Vector apertureROI = aperture.GetROI_Grayscale();
        transposedROI.reserve(apertureROI.size());
        for (const int32_t g : apertureROI)
            if (grayWidth > 0 && box.contains(ConvertIndexToCoord(grayWidth, g)))
                transposedROI.append(ConvertGrayscaleIndex_ToMinEnclosingBoxIndex(grayWidth, g, box));
    }

    const uint32_t boxPixels = BoxPixels(box);
    // The vector only grows, so after a larger box it may hold more entries than this one needs;
    // the surplus is not used.
    if (uint32_t(m_CompensationFactors.size()) < boxPixels)
        m_CompensationFactors = DoubleVector(int32_t(boxPixels), 1.0);
    if (GetParam("DISABLENORMALMAP") != 0)
    {
        // The vector survives between calls, so factors of an earlier run have to be overwritten
        // even when compensation is off.
        std::fill(m_CompensationFactors.begin(), m_CompensationFactors.end(), 1.0);
    }
    else
    {
        // With three factors of 1.0 the illuminators are weighted equally here;
        // CalculateNormalMapCompensationFactors passes on the caller's factors instead.
        const double normalMapFactors[NUM_ILLUMINATORS] = {1.0, 1.0, 1.0};
        // One intensity per box pixel: the factors are in box order.
        const STATUS_T status = RunNormalMapCompensation(imageCube, normalMapFactors,
                                                         m_CompensationFactors.data(), boxPixels, true);
        if (status != STATUS_OK)
            return status;
    }

    Debug(QString("Converting reflCube to LCH, 12mmBox %1, %2, %3, %4, count of items in roi %5")
              .arg(box.left())
              .arg(box.top())
              .arg(box.width())
              .arg(box.height())
              .arg(boxROI.size()),
          DEBUG_INT);
    ConvertCompReflCubeToLCH_Image(imageCube, cwls, boxROI, box, m_LCH_Image, m_CompensationFactors);
    m_bIsLCH_ImagePopulated = true;

    if (GetParam("OUTPUTLCHDATA") == 1)
    {
        QByteArray bytes;
        ConvertLCH_ImageToManagedFrameImages(m_LCH_Image, bytes);
        // Written whole and never world-writable.
        FileManager::Instance()->SaveFile(FileNames::PathInVolume(fvDEV, LCH_FILE_NAME), bytes,
                                          ImageFilePermissions());
    }

    if (transposedROI.isEmpty())
    {
        // No aperture pixel to find colours in: no curves, a simple result.
        Debug("Computing Dominant Hues Image, transposedROI size 0", DEBUG_INT);
        return STATUS_OK;
    }
    DebugLog(QString("Computing Dominant Hues Image, transposedROI size %1, last pixel %2")
                 .arg(transposedROI.size())
                 .arg(transposedROI.last()),
             this, true, DEBUG_INT);

    // The library gets numColors as its limit, and the vector keeps at least one entry even for a
    // limit of 0 or less.
    std::vector<LCH_Bounds> lchBounds(size_t(std::max(numColors, 1)));
    int32_t found = 0;
    if (ICCE_ComputeDominantHuesImage(m_LCH_Image, transposedROI.constData(), transposedROI.size(), numColors,
                                      &found, lchBounds.data()) != ICCE_OK)
        return STATUS_ADVANCED_MEASURE_ERROR;
    DebugLog(QString("Found %1 colors from Dominant Hues Image").arg(found), nullptr, true, DEBUG_INT);
    // The reported count is held to the entries that exist: 5 found with 3 entries gives 3, and a
    // negative count gives 0.
    lchBounds.resize(size_t(std::max(0, std::min<int32_t>(found, int32_t(lchBounds.size())))));

    QVector<Refls> foundRefls;
    QVector<int32_t> roiSizes;
    PixelsInROI_Grayscale_Vector colorExtractedROI;
    for (size_t c = 0; c < lchBounds.size(); ++c)
    {
        Debug(QString("Extracting dominant colors from image for lch %1 of %2").arg(c).arg(lchBounds.size()),
              DEBUG_INT);
        // The list was cut down to the previous colour's pixels, so it is brought back to full
        // size first; a colour may cover the whole region.
        colorExtractedROI.fill(0, transposedROI.size());
        int32_t extracted = 0;
        double scaleFactor = 1.0;
        const ICCE_STATUS status =
            ICCE_DominantColorExtractImage(m_LCH_Image, transposedROI.constData(), transposedROI.size(),
                                           lchBounds[c], colorExtractedROI.data(), &extracted, &scaleFactor);
        // A status of 1 or an empty extraction only skips this colour. A negative status or a
        // count outside the region, tested next, ends the whole calculation with an error.
        if (status == 1 || extracted == 0)
            continue;
        if (status < 0 || extracted < 0 || extracted > transposedROI.size())
            return STATUS_ADVANCED_MEASURE_ERROR;
        // Sizes and curves are each appended once per colour kept, so equal indices belong
        // together when they are sorted.
        roiSizes.append(extracted);
        colorExtractedROI.resize(extracted);
        Debug("Transposing back roi", DEBUG_INT);
        Debug("Calculating refl curve", DEBUG_INT);
        Refls curve;
        for (int p = eFilterWheel400; p <= eFilterWheel700; ++p)
        {
            const ZEL_Wavelength_Packet& packet = imageCube.m_MeasImages[p];
            if (!packet.IsWavelengthInUse())
                continue;
            // The average is taken at the measured positions, not on the 31-point grid, so a curve
            // has one value per filter in use. It is multiplied by the scale factor that the
            // extraction returned for this colour.
            curve.m_Refls.append(CalcAverageROI_PixelsBasedOnRect(packet.m_pCompChainImage[0], grayWidth,
                                                                  colorExtractedROI, box,
                                                                  m_CompensationFactors) *
                                 scaleFactor);
            // value(p) would give 0 for a missing entry, but the LCH conversion above has already
            // thrown for a filter in use without a finite wavelength.
            curve.m_Wavelengths.append(cwls.value(p));
        }
        Debug("storing refl curve", DEBUG_INT);
        foundRefls.append(curve);
    }

    *reflsVector = SortByPixelCount(foundRefls, roiSizes);
    return STATUS_OK;
}

// Orders the curves by falling pixel count. It sorts indices rather than curves, so both lists can
// stay constant, and the stable sort keeps equal counts in the order found: 120, 300, 120 gives 1,
// 0, 2. If the lists differ in length, the surplus of the longer one is ignored.
QVector<Refls> CalcAdvancedMeas::SortByPixelCount(const QVector<Refls>& curves,
                                                  const QVector<int32_t>& pixelCounts)
{
    std::vector<int> order(size_t(std::min(curves.size(), pixelCounts.size())));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int x, int y) { return pixelCounts[x] > pixelCounts[y]; });
    QVector<Refls> sorted;
    sorted.reserve(int(order.size()));
    for (const int k : order)
        sorted.append(curves[k]);
    return sorted;
}

void CalcAdvancedMeas::ConvertRawFrameToRGB_Image(const CameraRawFrame& rawFrame, const Aperture& aperture,
                                                  RGB_Image* rgbImage)
{
    const PixelsInROI_Grayscale_Vector roi = aperture.GetROI_MinEnclosingBoxGrayscale();
    SizeToBox(*rgbImage, aperture.GetMinEnclosingBoxGrayscale(), uint32_t(roi.size()));
    const int64_t w = rawFrame.m_Width;
    const int64_t size = w * rawFrame.m_Height;
    const uint16_t* raw = rawFrame.GetImageData();
    for (int32_t i = 0; i < roi.size(); ++i)
    {
        // Two raw columns make one grey column, so the grey width is w / 2. A frame narrower than
        // two columns has no cell to read and gets -1, which leads to a black pixel.
        const int64_t b = w > 1 ? ConvertGrayScaleIndexToBayerIndex(int32_t(w / 2), roi[i]) : -1;
        // The highest index read below is b + w + 1, so testing it covers all four samples. In a
        // frame of 8 x 6 = 48 values, b = 38 reads up to 47 and passes, while b = 39 would reach
        // 48 and gives black.
        if (b < 0 || b + w + 1 >= size)
        {
            rgbImage->pixels[i] = RGB_Pixel{0, 0, 0};
            continue;
        }
        // Each 2 x 2 cell has green at b and b + w + 1, red at b + 1 and blue at b + w. The two
        // greens are averaged with the fraction cut off, so 100 and 101 give 100.
        rgbImage->pixels[i] =
            RGB_Pixel{raw[b + 1], uint16_t((uint32_t(raw[b]) + raw[b + w + 1]) / 2), raw[b + w]};
    }
}

// Rates uniformity from a single raw camera frame, so no spectra are computed; the cube only
// supplies the aperture. Like the check on the cube, it writes the uniformity before it looks at
// the status.
STATUS_T CalcAdvancedMeas::DoAdvancedMeasurementPreCheck(const ImageCubeMeasurement& imageCube,
                                                         const CameraRawFrame& frame, double* uniformity)
{
    AperturePart(imageCube);
    ConvertRawFrameToRGB_Image(frame, *imageCube.m_pAperture, &m_RGB_Image);
    m_bIsRGB_ImagePopulated = true;
    float uniformityFloat = 0.0f;
    const ICCE_STATUS status = ICCE_GetUniformityRGBImage(m_RGB_Image, &uniformityFloat);
    *uniformity = double(uniformityFloat);
    if (status != ICCE_OK)
    {
        ::Error(QString("ICCE Lib Get Uniformity Image Error: %1").arg(status), STATUS_ADVANCED_MEASURE_ERROR,
                this);
        return STATUS_ADVANCED_MEASURE_ERROR;
    }
    return STATUS_OK;
}

STATUS_T CalcAdvancedMeas::CalculateNormalMapCompensationFactors(uint32_t width, uint32_t height,
                                                                 const ImageCubeMeasurement& imageCube,
                                                                 const double* normalMapFactors,
                                                                 DoubleVector& compensationFactors)
{
    // The vector starts with ones, so a caller can multiply by it whether or not compensation is
    // enabled. A normal map smaller than width x height is accepted, and the entries beyond it
    // keep 1.0.
    compensationFactors = DoubleVector(int32_t(width * height), 1.0);
    if (GetParam("DISABLENORMALMAP") != 0)
        return STATUS_OK;
    return RunNormalMapCompensation(imageCube, normalMapFactors, compensationFactors.data(), width * height,
                                    false);
}

// Checks the sizes before calling the library, which is not told how much room out has. With exact
// set, the map must match room, as needed when the factors are used in box order; otherwise it may
// be smaller. A map of 90 pixels for a room of 100 fails the first test and passes the second.
STATUS_T CalcAdvancedMeas::RunNormalMapCompensation(const ImageCubeMeasurement& imageCube,
                                                    const double* normalMapFactors, double* out,
                                                    uint32_t room, bool exact)
{
    Debug("\nAcquiring normal map factors", DEBUG_INT);
    NormalMap_Image normalMaps[NUM_ILLUMINATORS];
    for (int k = 0; k < NUM_ILLUMINATORS; ++k)
    {
        normalMaps[k] = NormalMapOf(imageCube.m_NormalMapImages[k], k);
        Debug(QString("image %1, %2 x %3").arg(k).arg(normalMaps[k].width).arg(normalMaps[k].height),
              DEBUG_INT);
    }
    // The engine writes one factor per pixel of the first image and reads as
    // many of each.
    const int64_t pixels = int64_t(normalMaps[0].width) * normalMaps[0].height;
    // Each normal map must hold at least as many pixels as the first one claims, or the library
    // would read past the end of a smaller buffer.
    bool held = true;
    for (const CompChainImage& image : imageCube.m_NormalMapImages)
        held = held && PixelsHeld(image) >= pixels;
    if (!held || (exact ? pixels != int64_t(room) : pixels > int64_t(room)))
    {
        DebugLog(QString("Issues acquiring normal map compensation factor, normal map of %1 pixels for %2")
                     .arg(pixels)
                     .arg(room),
                 this, true, INFO_INT);
        return STATUS_ADVANCED_MEASURE_ERROR;
    }
    // An exception from the library is turned into the same status as an ordinary failure, so
    // callers have only a return value to test.
    try
    {
        const ICCE_STATUS status =
            ICCE_NormalMapCompensationFactor(normalMaps, NUM_ILLUMINATORS, normalMapFactors, out);
        if (status != ICCE_OK)
        {
            DebugLog(QString("Issues acquiring normal map compensation factor, ICCE_STATUS %1").arg(status),
                     this, true, INFO_INT);
            return STATUS_ADVANCED_MEASURE_ERROR;
        }
    }
    catch (...)
    {
        DebugLog("Caught unhandled exception from ICCE_NormalMapCompensationFactor", this, true, ERROR_INT);
        return STATUS_ADVANCED_MEASURE_ERROR;
    }
    return STATUS_OK;
}
