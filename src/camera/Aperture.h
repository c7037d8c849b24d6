#pragma once

// The part of the camera frame a measurement covers: a circle (a plate or a
// custom one), a rectangle or a host's pixel mask, described in live-preview
// coordinates and kept as pixel lists of the camera's grayscale and Bayer
// frames, with the 12 mm box and the enclosing box the measurement cuts by.

#include "ApertureInfo.h"

#include "image/ImageHelper.h"

#include <QByteArray>
#include <QPoint>
#include <QRect>

#include <cstdint>

// What every aperture is computed against. The aperture manager fills it
// from the camera and the preview (SetGeometry) and rebuilds its aperture
// with Update() when it changes.
struct ApertureGeometry
{
    QRect m_PreviewBorders;       // the preview window in the camera Bayer frame, corners inclusive
    QRect m_GrayViewingWindow;    // the camera's viewing window, grayscale pixels
    int32_t m_RawWidth = 0;       // bin-skipped raw (Bayer) width
    int32_t m_GrayWidth = 0;      // grayscale width
    double m_PixelsPer_mm = 11.5; // grayscale pixels per millimetre

    bool operator==(const ApertureGeometry& other) const;
    bool operator!=(const ApertureGeometry& other) const { return !(*this == other); }
};

class Aperture
{
public:
    // The 12 mm circle at the preview centre.
    Aperture();
    explicit Aperture(eAperture kind);
    explicit Aperture(double diameter);
    Aperture(double diameter, int32_t x, int32_t y);
    Aperture(double diameter, QPoint centre);
    explicit Aperture(QRect rect);
    // A rectangle, a circle, or for a mask the default aperture without pixels.
    explicit Aperture(const ApertureInfo& info);
    explicit Aperture(const QByteArray& mask);

    // The geometry the static operations and every later build read.
    static void SetGeometry(const ApertureGeometry& geometry);
    static ApertureGeometry GetGeometry();

    // A setter that fails (a centre outside the window: STATUS_BAD_CMD_ARG)
    // leaves the aperture as it was.
    void SetRect(QRect rect);
    void SetDiameter(double diameter);
    void SetCoordinates(QPoint centre);
    void SetCoordinates(int32_t x, int32_t y) { SetCoordinates(QPoint(x, y)); }
    // The kind's plate diameter at the preview centre, labelled with the kind.
    void SetApertureType(eAperture kind);
    // Camera grayscale pixels; the kind is kept.
    void SetROI_Grayscale(const PixelsInROI_Grayscale_Vector& list);
    // Preview-window Bayer pixels; the green-1 pixel of each cell counts. The kind is kept.
    void SetROI_Bayer(const PixelsInROI_Bayer_Vector& list);
    // A mask of the wrong length throws STATUS_BAD_INCOMING_DATA and changes nothing.
    void SetROI_BayerMask(const QByteArray& mask);
    // Rebuilds against the current geometry. A mask keeps its place in the
    // preview window (pixels the window no longer holds are dropped).
    void Update();

    ApertureInfo GetApertureInfo() const { return m_apertureInfo; }
    QByteArray GetROI_BayerMask() const;
    // Whether every pixel lies in the 12 mm box: the measurement never looks beyond it.
    bool IsWithin12mmBox() const;

    double GetDiameter() const { return m_apertureInfo.m_Diameter; }
    int32_t GetCoordinateX() const { return m_apertureInfo.m_Coord.x(); }
    int32_t GetCoordinateY() const { return m_apertureInfo.m_Coord.y(); }
    QPoint GetCoordinates() const { return m_apertureInfo.m_Coord; }
    eAperture GetApertureType() const { return m_apertureInfo.m_ApertureType; }
    PixelsInROI_Grayscale_Vector GetROI_Grayscale() const { return m_ROI_Grayscale; }
    PixelsInROI_Grayscale_Vector GetROI_12mmBoxGrayscale() const { return m_ROI_12mmBoxGrayscale; }
    PixelsInROI_Bayer_Vector GetROI_Bayer() const { return m_ROI_Bayer; }
    PixelsInROI_Grayscale_Vector GetROI_MinEnclosingBoxGrayscale() const
    {
        return m_ROI_MinEnclosingBoxGrayscale;
    }
    PixelsInROI_Bayer_Vector GetROI_MinEnclosingBoxBayer() const { return m_ROI_MinEnclosingBoxBayer; }
    QRect Get12mmBoxGrayscale() const { return m_12mmBoxGrayscale; }
    QRect GetMinEnclosingBoxGrayscale() const { return m_MinEnclosingBoxGrayscale; }
    QRect GetMinEnclosingBoxBayer() const { return m_MinEnclosingBoxBayer; }

    static double GetDiameterOfAperture(eAperture kind);
    static eAperture GetApertureFromDiameter(double diameter);

    // Circles: diameter in mm; a centre outside the window (beyond its right
    // or bottom edge, or negative) throws STATUS_BAD_CMD_ARG. Results are
    // camera indices. Grayscale centres are in preview grayscale pixels.
    static PixelsInROI_Grayscale_Vector CalculateGrayscaleROI(double diameter, QPoint centre);
    static PixelsInROI_Grayscale_Vector CalculateGrayscaleROI(double diameter);
    static PixelsInROI_Grayscale_Vector CalculateGrayscaleROI(double diameter, int32_t x, int32_t y);
    static PixelsInROI_Grayscale_Vector CalculateGrayscaleROI(eAperture kind);
    // A rectangle in preview grayscale pixels, clipped to the window.
    static PixelsInROI_Grayscale_Vector CalculateGrayscaleROI(QRect rect);
    static PixelsInROI_Bayer_Vector CalculateBayerROI(double diameter, QPoint centre);
    static PixelsInROI_Bayer_Vector CalculateBayerROI(double diameter);
    static PixelsInROI_Bayer_Vector CalculateBayerROI(double diameter, int32_t x, int32_t y);
    static PixelsInROI_Bayer_Vector CalculateBayerROI(eAperture kind);
    // A rectangle in preview Bayer pixels, clipped to the window.
    static PixelsInROI_Bayer_Vector CalculateBayerROI(QRect rect);
    // The preview-window Bayer pixels a mask sets (not moved into the camera
    // frame); a length other than one bit per window pixel, rounded up to
    // whole bytes, throws STATUS_BAD_INCOMING_DATA.
    static PixelsInROI_Bayer_Vector CalculateBayerROI(const QByteArray& mask);
    // The mask of camera Bayer pixels; pixels outside the preview window are skipped.
    static QByteArray CalculateROI_BayerMask(const PixelsInROI_Bayer_Vector& list);
    static PixelsInROI_Grayscale_Vector
    ConvertGrayscalePreviewROI_ToCameraROI(const PixelsInROI_Grayscale_Vector& list);
    static PixelsInROI_Bayer_Vector ConvertBayerPreviewROI_ToCameraROI(const PixelsInROI_Bayer_Vector& list);
    // Bounding box of camera grayscale pixels; the null rectangle for none.
    static QRect DetermineMinEnclosingGrayscaleBox(const PixelsInROI_Grayscale_Vector& list);

private:
    void Init(double diameter, QPoint centre);
    void Init(QRect rect) { SetRect(rect); }
    // Stores the description and its pixels (a rectangle or a circle).
    void Build(const ApertureGeometry& g, const ApertureInfo& info);
    void SetROI_Grayscale(const ApertureGeometry& g, PixelsInROI_Grayscale_Vector list);

    ApertureInfo m_apertureInfo;
    PixelsInROI_Grayscale_Vector m_ROI_Grayscale;
    PixelsInROI_Grayscale_Vector m_ROI_12mmBoxGrayscale;
    PixelsInROI_Bayer_Vector m_ROI_Bayer;
    PixelsInROI_Grayscale_Vector m_ROI_MinEnclosingBoxGrayscale;
    PixelsInROI_Bayer_Vector m_ROI_MinEnclosingBoxBayer;
    QRect m_12mmBoxGrayscale;
    QRect m_MinEnclosingBoxGrayscale;
    QRect m_MinEnclosingBoxBayer;
    // The geometry the lists were built against, so that a mask can follow
    // the preview window when it moves.
    ApertureGeometry m_BuiltFor;
};
