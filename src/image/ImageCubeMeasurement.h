#pragma once

// The image cube of one measurement: the lit and unlit packets of filter
// positions 0 to 31 (400 to 700 nm and BIAS), the normal-map images and the
// pixel lists the pipeline works on, with the cube files. The camera's region
// lists and the aperture's box list come in as arguments: this layer sits
// below the camera.

#include "ImageHelper.h"
#include "ZEL_Calibrated_Reflectance_Image.h"
#include "ZEL_Colorimetric_Image.h"
#include "ZEL_Wavelength_Packet.h"
#include "ZEL_Wavelength_Packet_LampOff.h"

#include <QByteArray>
#include <QString>

class Aperture;

// The camera's lists the cube's pixel lists are made from.
struct CameraRegionLists
{
    PixelsInROI_Bayer_Vector m_FovssBayer;
    PixelsInROI_Bayer_Vector m_MeasWindowBayer;
    PixelsInROI_Bayer_Vector m_FullBayer;
    PixelsInROI_Grayscale_Vector m_FovssGrayscale;
    PixelsInROI_Grayscale_Vector m_FullGrayscale;
};

class ImageCubeMeasurement
{
public:
    static constexpr int32_t NUM_CUBE_POSITIONS = eFilterWheelBIAS + 1;
    // Process-mask bits of the calibrations: they work on the full lists.
    static constexpr uint32_t CALIBRATION_MASK = 0xFF000000u;

    // `aperture`: the aperture in force, not owned.
    explicit ImageCubeMeasurement(Aperture* aperture = nullptr);
    ImageCubeMeasurement(const ImageCubeMeasurement&) = delete;
    ImageCubeMeasurement& operator=(const ImageCubeMeasurement&) = delete;

    void Clear();
    void ClearCompChainImages();
    void PrepareForMeasurement() {}
    // The pixel bytes of the frames its packets and normal-map images hold
    // (the loaders' frame objects are working space).
    size_t HeldFrameBytes() const;

    // Each file is written beside its path and renamed over it when whole.
    // Raw cube: the frame count, then the BIAS packets' frames, then lit and
    // unlit frames of positions 0 to 30.
    void SaveRawCubeToFile(const QString& path) const;
    // The first double image of every lit packet in use, the count first.
    void SaveCompCubeToFile(const QString& path) const;
    // The same as calibrated reflectance frames.
    void SaveCompCubeToReflFile(const QString& path) const;

    // The position's lit frames and then its unlit ones selected by `mask`
    // (-1: all), the count first. A position outside the cube throws STATUS_BAD_CMD_ARG.
    void GetManagedOutputRawData(int32_t position, int32_t mask, QByteArray& out) const;
    void GetManagedOutputCompChainData(int32_t position, QByteArray& out) const;

    // Every frame of a managed file of raw frames into the lit or unlit packet
    // of its wavelength by its lamp state; positions past BIAS are skipped.
    // Packets are not cleared first; a full packet throws STATUS_BOOM_BAD_INDEX.
    void InjectData(const QByteArray& bytes);
    // Reflectance frames into the first double image of their lit packets.
    void InjectReflCube(const QByteArray& bytes);
    // The first three frames into the normal-map images; later ones are read and ignored.
    void InjectNormalMap(const QByteArray& bytes);

    // The full lists for a calibration's mask, else the measurement's.
    PixelsInROI_Bayer_Vector GetPixelsOfInterestROI_Bayer(uint32_t mask) const;
    PixelsInROI_Grayscale_Vector GetPixelsOfInterestROI_Grayscale(uint32_t mask) const;

    // All four lists from the camera's regions and the aperture's box list.
    void UpdateROIs(const CameraRegionLists& camera,
                    const PixelsInROI_Grayscale_Vector& apertureBoxGrayscale);
    // The measurement's grayscale list: the side-sensor cells and the aperture's box, ascending, once each.
    void UpdateAperture(const PixelsInROI_Grayscale_Vector& fovssGrayscale,
                        const PixelsInROI_Grayscale_Vector& apertureBoxGrayscale);

    ZEL_Wavelength_Packet m_MeasImages[NUM_CUBE_POSITIONS];
    ZEL_Wavelength_Packet_LampOff m_LampOffImages[NUM_CUBE_POSITIONS];
    double m_FlexFitError[NUM_CUBE_POSITIONS] = {};
    CompChainImage m_NormalMapImages[NUM_ILLUMINATORS];
    // Neutral until the normal maps give factors of their own.
    double m_NormalMapFactors[NUM_ILLUMINATORS] = {1.0, 1.0, 1.0};
    double m_GlossCounts = 0.0;
    Aperture* m_pAperture = nullptr;
    uint32_t m_ProcessMask = 0;
    CameraRawFrame m_CameraFrame;
    PixelsInROI_Bayer_Vector m_PixelsOfInterestROI_Bayer;
    PixelsInROI_Bayer_Vector m_PixelsOfInterestROI_BayerFull;
    PixelsInROI_Grayscale_Vector m_PixelsOfInterestROI_Grayscale;
    PixelsInROI_Grayscale_Vector m_PixelsOfInterestROI_GrayscaleFull;

private:
    // The count of lit packets in use, then frameOf(packet, frame) of each.
    template <typename FrameOf> void SaveLitPacketsInUse(const QString& path, FrameOf&& frameOf) const;
    // Loads every frame of the file into `frame` in turn and calls fn(i).
    template <typename Fn> static void ForEachFrame(const QByteArray& bytes, Image& frame, Fn&& fn);

    // The loaders' frame objects, kept between calls.
    CameraRawFrame m_InjectRawFrame;
    CalibrateReflectanceImage m_InjectReflFrame;
    ZEL_Colorimetric_Image m_InjectNormalMapFrame;
};
