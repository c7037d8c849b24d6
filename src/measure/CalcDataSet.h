#pragma once

// The data set of one measurement or calibration, reset at every trigger.
// The cube and its results live in the one image-cube handler, so every copy
// of a data set refers to the same cube.

#include "MeasConfig.h"
#include "instrument/MeasVitals.h"

#include <cstdint>

class ImageCubeHandler;

class CalcDataSet
{
public:
    CalcDataSet();
    explicit CalcDataSet(uint32_t processMask);
    CalcDataSet(const CalcDataSet& other) = default;
    CalcDataSet& operator=(const CalcDataSet& other);
    static void Clone(CalcDataSet& destination, const CalcDataSet& source) { destination = source; }

    // Starts the data set of a new measurement: mask, current configuration
    // and vitals (a failing temperature read throws its status), the modes
    // the mask asks for.
    void Reset(uint32_t processMask);

    uint32_t m_ProcessMask;
    MeasConfig m_MeasConfig;
    MeasVitals m_MeasVitals;
    ImageCubeHandler* m_pImageCubeHandler; // not owned
};
