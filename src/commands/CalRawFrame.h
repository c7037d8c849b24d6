#pragma once

// The raw frames of one position of a calibration's image cube, as CALWHITE
// GET RAWFRAME and CALBLACK GET RAWFRAME answer them.

#include <QByteArray>

#include <cstdint>

class ImageCubeMeasurement;

// A managed frame payload (the count, then the frames). `index` below 0:
// every frame of the position, lit ones first; 0 to n - 1 (n unlit frames
// held): that unlit frame; from n on the lit frame index - n. A position
// without a packet (past BIAS) or an index past the lit frames held throws
// STATUS_BAD_CMD_ARG.
QByteArray CalRawFramePayload(const ImageCubeMeasurement& cube, int32_t position, int32_t index);
