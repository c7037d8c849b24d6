#pragma once

// The multi-colour calculation on a finished measurement cube: per-pixel
// colour images made from the calibrated reflectance images, the sample's
// uniformity, and one reflectance curve per dominant colour.
//
// The caller passes the cube (its lit packets' first double images hold the
// pipeline's grey reflectance images, its m_pAperture the measured aperture)
// and the factory centre wavelengths `cwls`, one per position 0 to 30
// (`FactoryDataManager::GetCWL`); a position without a centre wavelength is
// refused. The colour engine's parameter set must be in force before a call
// (`ICCE_Manager::SetParametersToType`). Not re-entrant: the colour engine
// keeps global state.

#include "base/StatusCodes.h"
#include "base/XObject.h"
#include "image/ImageCubeMeasurement.h"
#include "lib/icce/src/ICCE.h"

#include <QRect>
#include <QVector>

#include <vector>

class Aperture;

class CalcAdvancedMeas : public XObject
{
    Q_OBJECT

public:
    static const char* const LCH_FILE_NAME; // "image.lch.bin", in the developer volume

    explicit CalcAdvancedMeas(QObject* parent = nullptr);
    ~CalcAdvancedMeas() override;
    CalcAdvancedMeas(const CalcAdvancedMeas&) = delete;
    CalcAdvancedMeas& operator=(const CalcAdvancedMeas&) = delete;

    // Only the populated flags; the images keep their buffers.
    void Clear();

    // The uniformity of the cube's XYZ image over the aperture's enclosing box.
    STATUS_T DoAdvancedMeasurementCheck(const ImageCubeMeasurement& imageCube, const DoubleVector& cwls,
                                        double* uniformity);
    // Whether a uniformity leaves the sample uniform: not above
    // "ADVANCEDMEASUNIFORMITYTHRESHOLD" / 1000 (a value that is not a number counts as uniform).
    static bool IsUniform(double uniformity);
    // One curve per dominant colour, largest region first (ties in the order
    // found), each at the centre wavelengths of the measured positions. Any
    // failure leaves `reflsVector` empty.
    STATUS_T DoAdvancedMeasurementCalculations(const ImageCubeMeasurement& imageCube,
                                               const DoubleVector& cwls, QVector<Refls>* reflsVector);

    // The curves by their colours' pixel counts, largest first; equal counts
    // keep their order.
    static QVector<Refls> SortByPixelCount(const QVector<Refls>& curves, const QVector<int32_t>& pixelCounts);

    // Pixel i of the target is list entry i of `roi` (grey indices), its
    // reflectance scaled by normalMapCompFactor[i] (1 past the list's end).
    // Pixels past the reflectance images become zero; a pixel whose
    // conversion fails keeps its value. A target holding fewer pixels than
    // the box gets new ones (new[], the old freed with delete[], as the image
    // loaders do); its size becomes the box's.
    void ConvertCompReflCubeToLCH_Image(const ImageCubeMeasurement& imageCube, const DoubleVector& cwls,
                                        const PixelsInROI_Grayscale_Vector& roi, const QRect& minEnclosingBox,
                                        LCH_Image& lchImage, const DoubleVector& normalMapCompFactor);
    // Over the aperture's enclosing box.
    void ConvertCompReflCubeToXYZ_Image(const ImageCubeMeasurement& imageCube, const DoubleVector& cwls,
                                        XYZ_Image& xyzImage);
    void ConvertCompReflCubeToLab_Image(const ImageCubeMeasurement& imageCube, const DoubleVector& cwls,
                                        LAB_Image& labImage);

    // A uniformity estimate from one raw frame over the cube's aperture.
    STATUS_T DoAdvancedMeasurementPreCheck(const ImageCubeMeasurement& imageCube, const CameraRawFrame& frame,
                                           double* uniformity);
    // The enclosing box of the aperture in colour; cells past the frame become zero.
    static void ConvertRawFrameToRGB_Image(const CameraRawFrame& rawFrame, const Aperture& aperture,
                                           RGB_Image* rgbImage);
    // width x height factors of 1.0, or with "DISABLENORMALMAP" 0 the colour
    // engine's factors from the cube's normal-map images.
    STATUS_T CalculateNormalMapCompensationFactors(uint32_t width, uint32_t height,
                                                   const ImageCubeMeasurement& imageCube,
                                                   const double* normalMapFactors,
                                                   DoubleVector& compensationFactors);

    // The working images and factors of the last calculation.
    const LCH_Image& GetLCH_Image() const { return m_LCH_Image; }
    const XYZ_Image& GetXYZ_Image() const { return m_XYZ_Image; }
    const DoubleVector& GetCompensationFactors() const { return m_CompensationFactors; }

private:
    // The engine's factors from the cube's normal-map images into `out`, which
    // holds `room` entries: the first image must have `room` pixels (`exact`)
    // or at most that many.
    STATUS_T RunNormalMapCompensation(const ImageCubeMeasurement& imageCube, const double* normalMapFactors,
                                      double* out, uint32_t room, bool exact);

    RGB_Image m_RGB_Image{0, 0, nullptr};
    LCH_Image m_LCH_Image{0, 0, nullptr};
    XYZ_Image m_XYZ_Image{0, 0, nullptr};
    DoubleVector m_CompensationFactors;
    bool m_bIsRGB_ImagePopulated = false;
    bool m_bIsLCH_ImagePopulated = false;
    bool m_bIsXYZ_ImagePopulated = false;
};
