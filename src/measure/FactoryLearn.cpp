/*
 * Carries out the factory-learn requests and supplies the averaged unlit frames they can be built
 * from. FactoryLearn_Exec only picks a learn and leaves the work to the factory store. The store
 * in turn reaches the measuring classes through function objects installed here, which look up
 * their singletons when called and not when installed.
 */
#include "FactoryLearn.h"

#include "camera/CameraManager.h"
#include "factory/FactoryDataManager.h"
#include "instrument/IlluminatorManager.h"
#include "instrument/MotorManager.h"
#include "measure/CalDataManager.h"
#include "measure/CalFovss.h"
#include "measure/ImageCubeHandler.h"
#include "measure/MeasRecalculate.h"

#include <vector>

namespace
{
// Bias and dark current are both learned from unlit frames of this exposure.
constexpr double LEARN_EXPOSURE_S = 0.001;
} // namespace

// The caller's frame serves as the grab buffer for each exposure and holds the average at the end.
// Pixels of 10, 11 and 11 sum to 32 and give 10. The wheel moves even for a count of 0.
void FactoryLearn_AverageUnlitFrames(uint16_t averageCount, eFilterWheel position, CameraRawFrame* frame)
{
    MotorManager::Instance()->MoveMotorToFilterSync(position);
    if (averageCount == 0)
        return;
    CameraManager* camera = CameraManager::Instance();
    // 32 bits are enough: 65535 frames of the largest 16-bit pixel sum to 4294836225, just under
    // the limit of 4294967295.
    std::vector<uint32_t> sums;
    for (uint16_t i = 0; i < averageCount; ++i)
    {
        IlluminatorManager::Instance()->SetIlluminatorsForMeasurement(false, eFilterWheelOPEN);
        camera->PrepareCameraForMeas();
        camera->GetRawFullFrame(LEARN_EXPOSURE_S, frame, position);
        frame->m_eImageType = eImageTypeRaw;
        // A single frame is its own average, so the summing is skipped.
        if (averageCount == 1)
            return;
        const size_t pixels = size_t(frame->m_Width) * frame->m_Height;
        if (sums.size() < pixels)
            sums.resize(pixels, 0);
        const uint16_t* data = frame->GetImageData();
        for (size_t p = 0; p < pixels; ++p)
            sums[p] += data[p];
    }
    // Taken from the last frame; the sums have at least this many entries because each pass
    // enlarges them when needed.
    const size_t pixels = size_t(frame->m_Width) * frame->m_Height;
    for (size_t p = 0; p < pixels; ++p)
        frame->SetImageData(static_cast<uint32_t>(p), static_cast<uint16_t>(sums[p] / averageCount));
}

void FactoryLearn_Exec(uint32_t detail)
{
    FactoryDataManager* store = FactoryDataManager::Instance();
    // The frame count shares the word with the request bits. Only the bias and dark-current learns
    // use it.
    const uint16_t count = static_cast<uint16_t>(detail & FACTORY_LEARN_FRAME_COUNT);
    // One learn per call: with both the bias and dark-current bits set only the bias is learned,
    // and with no known bit nothing happens.
    if (detail & FACTORY_LEARN_BIAS)
        store->LearnImageBias(count);
    else if (detail & FACTORY_LEARN_DARK_CURRENT)
        store->LearnDarkCurrent(count);
    else if (detail & FACTORY_LEARN_MEAS_PLANE_FF_CUBE)
        store->LearnMeasPlaneFF_Cube();
    else if (detail & FACTORY_LEARN_CAL_PLAQUE_CUBE)
        store->LearnCalPlaque_Cube();
    else if (detail & FACTORY_LEARN_CRUD)
        store->RecalculateAllCrudValues();
}

void FactoryLearn_InstallCrudRecalculation()
{
    FactoryDataManager::SetCalculatedCrudSource(
        [](int32_t packet, _eCrudLocations location)
        { return ImageCubeHandler::Instance()->m_ImageCubeMeas.m_MeasImages[packet].m_Crud[location]; });
    FactoryDataManager::CrudRecalculation steps;
    steps.runFovssCalibration = [](uint32_t processMask) { CalFovss::Instance()->Exec(processMask); };
    steps.injectCube = [](const QByteArray& file)
    {
        ImageCubeHandler* handler = ImageCubeHandler::Instance();
        // Cleared first so that the file's frames do not join those of an earlier run.
        handler->ClearCubeMeas();
        handler->m_ImageCubeMeas.InjectData(file);
    };
    steps.recalculate = [](uint32_t processMask) { MeasRecalculate::Instance()->Exec(processMask); };
    steps.invalidateCalibrations = [] { CalDataManager::Instance()->InvalidateCal(); };
    FactoryDataManager::SetCrudRecalculation(steps);
}
