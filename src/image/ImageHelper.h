#pragma once

// The image family and the managed frame file: a uint32 count, then that
// many frames back to back (a count of 1 is a managed single frame).

#include "Image.h"
#include "ImageFiles.h"
#include "LAB_Image.h"
#include "ZEL_Base_Image.h"
#include "ZEL_Calibrated_Reflectance_Image.h"
#include "ZEL_Camera_Raw_Image.h"
#include "ZEL_Colorimetric_Image.h"
#include "ZEL_Double_Image.h"
#include "ZEL_Grayscale_Image.h"
#include "ZEL_HDR_Image.h"
#include "ZEL_Raw_Image.h"
#include "ZEL_Wavelength_Packet.h"
#include "ZEL_Wavelength_Packet_LampOff.h"

#include "base/Instrument.h"

#include <QByteArray>
#include <QFileDevice>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVector>

// Image and cube files: 0644.
QFileDevice::Permissions ImageFilePermissions();

// The count a managed frame file starts with.
QByteArray ManagedFrameCount(uint32_t count);
// Fewer than 4 bytes throw STATUS_BAD_INCOMING_DATA.
int32_t GetNumberOfFramesInFile(const QByteArray& bytes);
// Loads frame n (from 0) into `image`. A count of 0 or below loads nothing;
// a file too short for its count, a frame number at or past it, or a frame
// size below the image's header and trailer throw STATUS_BAD_CAMERA_FILE; a
// frame the image refuses STATUS_BAD_CAMERA_FRAME (the image is then empty).
void InjectManagedFrameFromFile(const QByteArray& bytes, uint16_t n, Image& image);
// The single frame that fills `bytes`, without a count.
void InjectUnManagedFrameFromData(const QByteArray& bytes, Image& image);
void CreateManagedSingleFrame(const Image& image, QByteArray& out);
void SaveManagedSingleFrame(const Image& image, const QString& path);

// --- Regions and pixel indices -------------------------------------------
// Two grids: the raw Bayer frame (cells of green 1 and red over blue and
// green 2, index row x width + column) and the grayscale image with one
// pixel per cell (gray width = raw width / 2). A gray pixel (x, y) stands for
// the cell whose green-1 pixel is raw (2x, 2y). Rectangles have inclusive
// corners. The conversions do not check their inputs: widths are non-zero.

using PixelsInROI_Grayscale_Vector = QVector<int32_t>;
using PixelsInROI_Bayer_Vector = QVector<int32_t>;

// The four Bayer colours, addressing the members of PixelAverages.
enum ePixel : int32_t
{
    eRed = 0,
    eGreen1 = 1,
    eGreen2 = 2,
    eBlue = 3,
    NUM_PIXEL_COLOURS = 4,
};

struct PixelAverages
{
    uint32_t m_AverageR = 0;
    uint32_t m_AverageG1 = 0;
    uint32_t m_AverageG2 = 0;
    uint32_t m_AverageB = 0;
};

// The member of `averages` that `colour` addresses.
uint32_t AverageOf(const PixelAverages& averages, ePixel colour);

struct PixelAveragesDouble
{
    double m_AverageR = 0.0;
    double m_AverageG1 = 0.0;
    double m_AverageG2 = 0.0;
    double m_AverageB = 0.0;
};

// (index mod width, index div width).
QPoint ConvertIndexToCoord(int32_t width, int32_t index);
// The raw index of the cell's green-1 pixel.
int32_t ConvertGrayScaleIndexToBayerIndex(int32_t grayWidth, int32_t grayIndex);
// The cell a raw pixel belongs to.
int32_t ConvertBayerIndexToGrayscaleIndex(int32_t grayWidth, int32_t bayerIndex);
// The raw rectangle covering the same cells.
QRect ConvertGrayRect_ToBayerRect(const QRect& grayRect);
// Every pixel of the rectangle, row by row; empty when top > bottom.
PixelsInROI_Grayscale_Vector ConvertGrayRect_ToGrayROI(int32_t width, const QRect& rect);
// The four raw pixels of every listed cell, ascending.
PixelsInROI_Bayer_Vector ConvertGrayscaleROI_ToBayerROI(int32_t grayWidth,
                                                        const PixelsInROI_Grayscale_Vector& grayList);
// The cells of the listed green-1 pixels, ascending; other colours are dropped.
PixelsInROI_Grayscale_Vector ConvertBayerROI_ToGrayscaleROI(int32_t grayWidth,
                                                            const PixelsInROI_Bayer_Vector& bayerList);

// A minimum-enclosing box is a grayscale rectangle; its index counts the
// pixels inside it row by row (box width = right - left + 1).
int32_t ConvertGrayscaleIndex_ToMinEnclosingBoxIndex(int32_t grayWidth, int32_t grayIndex, const QRect& box);
int32_t ConvertMinEnclosingBoxIndex_ToGrayscaleIndex(int32_t grayWidth, int32_t boxIndex, const QRect& box);
// Element by element, order kept.
PixelsInROI_Grayscale_Vector
ConvertGrayscaleROI_ToMinEnclosingBoxROI(int32_t grayWidth, const PixelsInROI_Grayscale_Vector& list,
                                         const QRect& box);
PixelsInROI_Grayscale_Vector
ConvertMinEnclosingBoxROI_ToGrayscaleROI(int32_t grayWidth, const PixelsInROI_Grayscale_Vector& list,
                                         const QRect& box);

// --- Pixels and colours ----------------------------------------------------
// Gray indices name cells of the raw frame; a cell is green 1 (even row, even
// column), red to its right, blue below it and green 2 diagonally.

// The gray value of one cell for a filter-wheel position: blue below 500 nm,
// blue and green to 520, green to 570, red and green at 580 and 590, red from
// 600 to 680 and at 700; 690 nm and the positions without a filter sum all.
double ConvertRawColorToGray(double R, double G1, double G2, double B, eFilterWheel position);

// Per-colour averages of a raw frame over the listed cells. A cell that
// leaves the frame throws STATUS_BOOM_BAD_INDEX, an empty list
// STATUS_BOOM_DIV_BY_0 (integer averages have no value for it).
PixelAverages CalculateAvgColorsRawFrame(const CameraRawFrame& frame,
                                         const PixelsInROI_Grayscale_Vector& grayList);
// The same for a double frame; an empty list gives NaN for every colour.
PixelAveragesDouble CalculateAvgColorsCompChainFrame(const CompChainImage& frame,
                                                     const PixelsInROI_Grayscale_Vector& grayList);

// The raw pixels of the listed cells that a position's gray value is made of
// (the colours ConvertRawColorToGray combines for it), and how many of them
// read `level` or more. A cell that leaves the frame throws
// STATUS_BOOM_BAD_INDEX.
struct PixelCountAtLevel
{
    int64_t m_AtLevel = 0;
    int64_t m_Pixels = 0;
};
PixelCountAtLevel CountGrayColourPixelsAtLevel(const CameraRawFrame& frame,
                                               const PixelsInROI_Grayscale_Vector& grayList,
                                               eFilterWheel position, uint16_t level);

// The weighted average of a grayscale double image over box-local indices of
// `box` on a grid grayWidth wide: indices past the image or the weights are
// left out (NaN when none is left); an empty list throws STATUS_BOOM_DIV_BY_0.
double CalcAverageROI_PixelsBasedOnRect(const CompChainImage& image, int32_t grayWidth,
                                        const PixelsInROI_Grayscale_Vector& boxList, const QRect& box,
                                        const DoubleVector& weights);

// Per-colour averages over the cells of the frame's central quarter; sets
// *reached when a pixel exceeds maxCount. A frame without a whole centre cell
// throws STATUS_CAM_SIZING_ERROR.
PixelAverages FindAveragePixelsCenterCheckMax(const CameraRawFrame& frame, uint32_t maxCount, bool* reached);
PixelAverages FindAveragePixelsCenter(const CameraRawFrame& frame);

// The grayscale image of a raw frame, by the band of its wavelength value
// (STATUS_BAD_INCOMING_DATA for a value that names no position). The gray
// image takes exposure, temperature, time stamp and wavelength; a frame
// larger than the gray image holds throws STATUS_BOOM_BAD_INDEX.
void ConvertFullRawFrameToGenericGrayscale(const CameraRawFrame& raw, GrayscaleImage& gray);
// The same for the listed cells only; the others keep what they held.
void ConvertRawFrameToGenericGrayscale(const CameraRawFrame& raw,
                                       const PixelsInROI_Grayscale_Vector& grayList, GrayscaleImage& gray);
// The target becomes the source (header, pixels, record) at half its size,
// the listed cells converted (unrounded); the source and the target may be
// the same image. A listed cell outside the frame throws STATUS_BOOM_BAD_INDEX.
// The target's pages past its gray frame are given back.
void ConvertCompChainFrameToGrayscale(const CompChainImage& source,
                                      const PixelsInROI_Grayscale_Vector& grayList, CompChainImage& target);
// Every cell of the source converted.
void ConvertFullCompChainFrameToGrayscale(const CompChainImage& source, CompChainImage& target);
// The image converted as in place (ConvertCompChainFrameToGrayscale(image,
// grayList, image)), but the gray frame is written into `into`, a buffer of
// the image's size, which the image then takes for its own: `into` is left
// with the image's earlier buffer and its raw frame, every page it touched
// kept. Only the gray frame's pages of the new buffer are written, and its
// pages past them are given back (as in place): for a caller that runs raw
// frames in one working buffer and keeps the gray frames in buffers that
// seldom hold a raw one. A listed cell outside the frame throws
// STATUS_BOOM_BAD_INDEX, a buffer of another size STATUS_BAD_CAMERA_FRAME,
// before anything changes.
void ConvertCompChainFrameToGrayscaleInto(CompChainImage& image, const PixelsInROI_Grayscale_Vector& grayList,
                                          Image::PixelBuffer& into);
