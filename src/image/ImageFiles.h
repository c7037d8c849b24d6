#pragma once

// The colour engine's images as files: managed files of three colorimetric
// frames (L*C*h and the normal map) and the plain image files (width, height,
// then each pixel's components).

#include "ZEL_Double_Image.h"

#include "base/Instrument.h"
#include "lib/icce/src/ICCE.h"

#include <QByteArray>
#include <QString>

// Codes of the colorimetric frames' trailers: colour space 0 (L*a*b*, L*C*h)
// or 1 (normal map); component 0 L*, 1 a*, 2 b*, 3 C*, 4 hue (1 for the
// normal map); illuminant 2 and observer 0 always.
constexpr int32_t COLOR_SPACE_LAB = 0;
constexpr int32_t COLOR_SPACE_NORMAL_MAP = 1;

// Appends one colorimetric frame of width x height values taken `stride`
// doubles apart from `first`.
void AppendColorimetricFrame(QByteArray& out, uint32_t width, uint32_t height, const double* first,
                             size_t stride, int32_t colorSpace, int32_t component);

// The L*, C* and hue frames; 0 (and `out` untouched) for an empty image.
int ConvertLCH_ImageToManagedFrameImages(const LCH_Image& lch, QByteArray& out);
// The three images at the first one's size; 0 when it is empty. An image
// smaller than that size throws STATUS_BOOM_BAD_INDEX.
int ConvertNormalMapImagesToManagedFrameImages(const CompChainImage (&images)[NUM_ILLUMINATORS],
                                               QByteArray& out);

void SaveLCH_Image(const QString& path, const LCH_Image& lch);
void SaveXYZ_Image(const QString& path, const XYZ_Image& xyz);
void SaveRGB_Image(const QString& path, const RGB_Image& rgb);

// The loaders allocate pixels with new[]; the plain-file loaders first free
// the record's pixels with delete[] (null is fine). A file shorter than its
// size announces throws STATUS_BAD_CAMERA_FILE and leaves the record as it was.
void LoadXYZ_Image(const QString& path, XYZ_Image& xyz);
void LoadRGB_Image(const QString& path, RGB_Image& rgb);
// A file of three colorimetric frames of one size (else STATUS_BAD_CAMERA_FILE).
void LoadLCH_Image(const QString& path, LCH_Image& lch);
// Up to three frames, one per image, lit from 45 degrees at 0, 120 and 240 degrees around.
void LoadNormalMapImages(const QString& path, NormalMap_Image (&images)[NUM_ILLUMINATORS]);
