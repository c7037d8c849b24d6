#include "CalcDataSet.h"

#include "ProcessMask.h"

CalcDataSet::CalcDataSet() : m_ProcessMask(ProcessMask::DEFAULT_MEAS), m_pImageCubeHandler(nullptr) {}

CalcDataSet::CalcDataSet(uint32_t processMask) : CalcDataSet()
{
    Reset(processMask);
}

CalcDataSet& CalcDataSet::operator=(const CalcDataSet& other)
{
    if (&other != this)
    {
        m_ProcessMask = other.m_ProcessMask;
        m_MeasConfig = other.m_MeasConfig;
        m_MeasVitals = other.m_MeasVitals;
        m_pImageCubeHandler = other.m_pImageCubeHandler;
    }
    return *this;
}

void CalcDataSet::Reset(uint32_t processMask)
{
    m_ProcessMask = processMask;
    // Slider position other and trigger 0: callers that know better set them afterwards.
    m_MeasConfig = MeasConfig::GetCurrentConfig();
    m_MeasVitals = MeasVitals::GetCurrentVitals();
    // The image-cube handler joins here: it takes the mask, and an aperture
    // changed since the last measurement reaches the cube before this one.
    const eMeasurementMode mode = MeasurementModeFromMask(processMask);
    m_MeasConfig.m_eMeasModeDesired = mode;
    m_MeasConfig.m_eMeasModeActual = mode;
}
