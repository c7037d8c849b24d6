#pragma once

// The image family and the managed frame file: a uint32 count, then that
// many frames back to back (a count of 1 is a managed single frame).

#include "Image.h"
#include "ZEL_Base_Image.h"
#include "ZEL_Calibrated_Reflectance_Image.h"
#include "ZEL_Camera_Raw_Image.h"
#include "ZEL_Colorimetric_Image.h"
#include "ZEL_Double_Image.h"
#include "ZEL_Grayscale_Image.h"
#include "ZEL_HDR_Image.h"
#include "ZEL_Raw_Image.h"

#include <QByteArray>
#include <QString>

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
