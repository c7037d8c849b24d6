/*
 * Measures the plaque with an instrument that must already be calibrated and, on a factory run,
 * stores the result. CalPlaque_Exec sets the white scales of the filters from 400 to 700 to 1 and
 * then starts the run. ValidateState refuses a wrong mask, and HandleCompleted stores the cube and
 * its curve once processing has ended well. The store interpolates its plaque cube only after the
 * new one has been set.
 */
#include "CalPlaque.h"

#include "base/FileNames.h"
#include "base/MathHelper.h"
#include "base/Singleton.h"
#include "factory/FactoryDataManager.h"
#include "measure/CalDataManager.h"
#include "measure/ImageCubeHandler.h"
#include "measure/ProcessMask.h"

namespace
{
Refls OnPlaqueBands(const Refls& curve)
{
    Refls bands;
    // Both ends are included, so there are (700 - 400) / 10 + 1 = 31 wavelengths.
    for (int32_t wl = 400; wl <= 700; wl += 10)
        bands.m_Wavelengths.append(wl);
    bands.m_Refls = InterpRefls(curve.m_Wavelengths, curve.m_Refls, bands.m_Wavelengths, true, 0.001);
    return bands;
}
} // namespace

CalPlaque* CalPlaque::Instance()
{
    static LazySingleton<CalPlaque> s_Instance;
    return s_Instance.Get([] { return OnOperationThread(new CalPlaque); });
}

CalPlaque::CalPlaque(QObject* parent) : Calibration(parent)
{
    m_ProcessMask = ProcessMask::DEFAULT_CAL_PLAQUE;
    m_OperationId = OP_CAL_PLAQUE;
    m_DevFileOutput = FileNames::PathInVolume(fvDEV, QStringLiteral("calplaquecube.bin"));
}

void CalPlaque_Exec(uint32_t detail)
{
    // Every filter's white scale back to 1, in one save.
    QVector<eFilterWheel> filters;
    for (int32_t p = eFilterWheel400; p <= eFilterWheel700; ++p)
        filters.append(static_cast<eFilterWheel>(p));
    FactoryDataManager::Instance()->SetValues(eFactoryCalWhiteScale, filters,
                                              DoubleVector(filters.size(), 1.0));
    CalPlaque::Instance()->Exec(detail);
}

uint32_t CalPlaque::ValidateState(uint32_t processMask)
{
    if ((processMask & ProcessMask::CAL_PLAQUE) == 0)
        throw STATUS_BAD_INCOMING_DATA;
    // The white calibration invalidates the existing calibration at this step; this run depends on
    // it and has it verified instead.
    CalDataManager::Instance()->VerifyCal();
    ValidatePosition(processMask, eSliderPositionCal);
    return processMask;
}

void CalPlaque::HandleCompleted(STATUS_T status)
{
    Debug(QStringLiteral("Handling completed calplaque meas 0x%1").arg(Hex(status)), DEBUG_INT);
    try
    {
        CheckCompletion(status, true);
        HandleCompletedMeasDataSet(STATUS_OK);
        // Runs without CAL_FACTORY end with the data set handled and write nothing to the factory
        // store here.
        if ((m_MeasDataSet.m_ProcessMask & ProcessMask::CAL_FACTORY) != 0)
        {
            FactoryDataManager* store = FactoryDataManager::Instance();
            ImageCubeHandler* handler = ImageCubeHandler::Instance();
            store->SetCalPlaqueCube(handler->m_ImageCubeMeas);
            // The measured curves without the correction profile, onto the 31 bands.
            QVector<Refls> curves;
            handler->GetImageCubeRefls(&curves, true);
            if (curves.size() == 1)
                store->SetCalPlaque(eCalPlaqueID_White, OnPlaqueBands(curves.first()));
            else
                Error(QStringLiteral("Too many refl curves for calplaque factory, expected 1, received %1")
                          .arg(curves.size()),
                      STATUS_CAL_FAILED, this);
            Debug(QStringLiteral("Interpolating Cal Plaque Cube"), DEBUG_INT);
            store->InterpolateCalPlaqueCube();
        }
    }
    catch (STATUS_T failure)
    {
        Measure::HandleCompleted(failure);
        return;
    }
    // This call stands outside the try block, so a STATUS_T thrown by it does not reach the catch
    // block and cause a second Measure::HandleCompleted.
    Measure::HandleCompleted(STATUS_OK);
}
