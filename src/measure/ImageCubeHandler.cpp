/*
 * Collects the raw frames of one image cube, runs one calculation pipeline per wheel position over
 * them and turns the results into reflectance curves. Frames go into a lit or unlit packet,
 * ProcessFramesInFilter starts the position's pipeline in line or as a pool task, and the wait
 * gathers the statuses before results are read. SetFiltersBeingMeasured has to come before the
 * starts, because the wait covers just the listed positions that were marked as started. Curves
 * come from the multi-colour calculation or, when it left none, from the single value each
 * position has for the whole aperture. The futures keep a reset from clearing a cube that a
 * pipeline still uses.
 */
#include "ImageCubeHandler.h"

#include "ProcessMask.h"
#include "Trimwell.h"

#include "base/InstrumentHelpers.h"
#include "base/MathHelper.h"
#include "base/OperatorTask.h"
#include "base/ParamManager.h"
#include "base/Singleton.h"
#include "camera/ApertureManager.h"
#include "camera/CameraManager.h"
#include "factory/FactoryDataManager.h"
#include "lib/icce/src/lib/colorlib/ColorMath.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <cmath>
#include <memory>
#include <set>

namespace
{
LazySingleton<ImageCubeHandler> s_Instance;

int32_t Param(const char* name)
{
    return ParamManager::Instance()->GetInt(QLatin1String(name));
}

DoubleVector Grid()
{
    // Both ends are included, so the grid has (700 - 400) / 10 + 1 = 31 entries. CheckForMovement
    // relies on that count.
    DoubleVector grid;
    for (int32_t wl = 400; wl <= 700; wl += 10)
        grid.push_back(wl);
    return grid;
}

// The factory centre wavelength of every position 0 to 30.
DoubleVector FactoryCWLs()
{
    const FactoryDataManager* factory = FactoryDataManager::Instance();
    DoubleVector cwls;
    for (int32_t p = 0; p <= eFilterWheel700; ++p)
        cwls.push_back(factory->GetCWL(static_cast<eFilterWheel>(p)));
    return cwls;
}

QString Dump(const DoubleVector& values)
{
    QString text;
    for (double v : values)
        text += QStringLiteral(" %1").arg(v);
    return text;
}
} // namespace

ImageCubeHandler* ImageCubeHandler::Instance()
{
    // When the operator thread already exists the new object is moved to it, so its queued slots
    // run there. Otherwise it stays with the thread that made the first call.
    return s_Instance.Get(
        []
        {
            ImageCubeHandler* handler = new ImageCubeHandler;
            if (OperatorTask* runner = OperatorTask::Existing())
                handler->moveToThread(runner);
            return handler;
        });
}

ImageCubeHandler* ImageCubeHandler::Existing()
{
    return s_Instance.Existing();
}

// m_ImageCubeMeas is declared before m_Aperture, so the cube receives the address of an aperture
// that is not yet constructed. The cube's constructor may keep that pointer but must not read
// through it.
ImageCubeHandler::ImageCubeHandler() : m_ImageCubeMeas(&m_Aperture)
{
    ClearCubeMeas();
}

void ImageCubeHandler::Init()
{
    connect(CameraManager::Instance(), &CameraManager::CameraROIsUpdated, this,
            &ImageCubeHandler::OnROIsUpdated);
    connect(ApertureManager::Instance(), &ApertureManager::ApertureUpdated, this,
            &ImageCubeHandler::OnApertureUpdated, Qt::DirectConnection);
    // The signals report later changes only, so the regions that already exist are taken over
    // here.
    OnROIsUpdated();
}

void ImageCubeHandler::OnROIsUpdated()
{
    CameraManager* camera = CameraManager::Instance();
    Aperture aperture = ApertureManager::Instance()->GetApertureSnapshot();
    CameraRegionLists lists;
    lists.m_FovssBayer = camera->GetFovssROI_Bayer();
    lists.m_MeasWindowBayer = camera->GetMeasWindowROI_Bayer();
    lists.m_FullBayer = camera->GetFullROI_Bayer();
    lists.m_FovssGrayscale = camera->GetFovssROI_Grayscale();
    lists.m_FullGrayscale = camera->GetFullROI_Grayscale();
    // Every call into the camera and aperture managers is finished before the lock is taken, which
    // keeps the lock short and never held while waiting on a manager.
    std::lock_guard<std::mutex> lock(m_RegionsLock);
    // The copy is replaced first, because the enclosing box handed to the cube on the next line is
    // read from it.
    m_Aperture = std::move(aperture);
    m_ImageCubeMeas.UpdateROIs(lists, m_Aperture.GetROI_MinEnclosingBoxGrayscale());
}

void ImageCubeHandler::OnApertureUpdated()
{
    m_ApertureDirty = true;
}

void ImageCubeHandler::UpdateApertureIfDirty()
{
    // Taken at every reset, flagged or not: the manager rebuilds its aperture
    // for a new camera geometry without announcing it.
    Aperture aperture = ApertureManager::Instance()->GetApertureSnapshot();
    const auto fovss = CameraManager::Instance()->GetFovssROI_Grayscale();
    std::lock_guard<std::mutex> lock(m_RegionsLock);
    m_Aperture = std::move(aperture);
    m_ImageCubeMeas.UpdateAperture(fovss, m_Aperture.GetROI_MinEnclosingBoxGrayscale());
    m_ApertureDirty = false;
}

ZEL_Wavelength_Packet& ImageCubeHandler::PacketFor(const CameraRawFrame& frame, eFilterWheel position)
{
    // The position indexes both packet arrays below, so a value outside the cube has to be refused
    // before either is touched.
    if (position < 0 || position >= ImageCubeMeasurement::NUM_CUBE_POSITIONS)
        throw STATUS_BOOM_BAD_INDEX;
    if (frame.m_LampState == 0)
        return m_ImageCubeMeas.m_LampOffImages[position];
    return m_ImageCubeMeas.m_MeasImages[position];
}

void ImageCubeHandler::AddRawFrame(const CameraRawFrame& frame, eFilterWheel position)
{
    PacketFor(frame, position).AppendCameraRawFrame(frame);
}

void ImageCubeHandler::TakeRawFrame(CameraRawFrame& frame, eFilterWheel position)
{
    PacketFor(frame, position).TakeCameraRawFrame(frame);
}

void ImageCubeHandler::SetFiltersBeingMeasured(const QVector<eFilterWheel>& filters)
{
    // The two lists run in parallel by index. A new list drops the started marks of the old one
    // but not the futures, so tasks of an earlier list are still found by WaitForAllTasks.
    m_MeasuredFilters = filters;
    m_MeasuredFiltersStarted = QVector<bool>(filters.size(), false);
}

bool ImageCubeHandler::Threaded()
{
    return Param("USETHREADEDPROCESSING") > 0;
}

void ImageCubeHandler::ProcessFramesInFilter(eFilterWheel position, uint32_t processMask)
{
    if (position < 0 || position >= ImageCubeMeasurement::NUM_CUBE_POSITIONS)
        throw STATUS_BOOM_BAD_INDEX;
    m_ImageCubeMeas.m_MeasImages[position].m_FilterWheel = position;
    CalcPipeline* pipeline = &m_CalcPipelines[position];
    ImageCubeMeasurement* cube = &m_ImageCubeMeas;
    if (Threaded())
    {
        // The previous task of this position ends before its pipeline is reused.
        WaitFor(m_ProcessingFutures[position]);
        // A packaged_task can be moved but not copied, while the callable given to the pool must
        // be copyable, hence the shared pointer. The lambda holds plain pointers into this object,
        // so the pipeline and the cube must outlive the task.
        auto task = std::make_shared<std::packaged_task<STATUS_T()>>(
            [=] { return pipeline->CalcNoThrow(position, processMask, cube); });
        // Taken before the task is queued, so the future is in place for any later wait. It is
        // shared because get() on a shared future leaves it valid: the same position can be waited
        // for several times.
        m_ProcessingFutures[position] = task->get_future().share();
        QThreadPool::globalInstance()->start([task] { (*task)(); });
    }
    else
    {
        // Without threading a failure is thrown from here, before the position is marked as
        // started.
        const STATUS_T status = pipeline->Calc(position, processMask, cube);
        if (status != STATUS_OK)
            throw status;
    }
    for (int32_t i = 0; i < m_MeasuredFilters.size(); ++i)
    {
        // No break after a match: a position listed twice has both entries marked.
        if (m_MeasuredFilters.at(i) == position)
            m_MeasuredFiltersStarted[i] = true;
    }
}

// Blocks until the task has ended. A position that was never started has no valid future and
// counts as STATUS_OK, and an exception stored in the future becomes a status, so callers can wait
// in a loop without losing the remaining positions. A repeated wait returns the same status at
// once.
STATUS_T ImageCubeHandler::WaitFor(std::shared_future<STATUS_T>& future)
{
    if (!future.valid())
        return STATUS_OK;
    try
    {
        return future.get();
    }
    catch (...)
    {
        return STATUS_CPP_EXCEPTION;
    }
}

STATUS_T ImageCubeHandler::WaitForProcessingCubeToComplete()
{
    // In line, each pipeline ended inside ProcessFramesInFilter and any failure was thrown there,
    // so no status is left to collect.
    if (!Threaded())
    {
        CalcPipeline::ReleaseWorkBuffers();
        return STATUS_OK;
    }
    STATUS_T first = STATUS_OK;
    for (int32_t i = 0; i < m_MeasuredFilters.size(); ++i)
    {
        const eFilterWheel p = m_MeasuredFilters.at(i);
        Debug(QStringLiteral("Checking to see if filter %1 is finished processing").arg(p), DEBUG_INT);
        // Every start happens on this thread before the wait, so a position
        // not started now never will be.
        if (!m_MeasuredFiltersStarted.at(i))
            continue;
        std::shared_future<STATUS_T>& future = m_ProcessingFutures[p];
        if (future.valid() && future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            Debug(QStringLiteral("Waiting for conversion finishing of %1").arg(p), DEBUG_INT);
        const STATUS_T status = WaitFor(future);
        Debug(QStringLiteral("Finished processing %1").arg(p), DEBUG_INT);
        // The loop goes on after a failure, so the buffers below are not released while a listed
        // pipeline still runs. If 410 and 420 both fail and are listed in that order, the status
        // of 410 is returned.
        if (first == STATUS_OK)
            first = status;
    }
    // The cube's runs are done: their working buffers go back to the system.
    CalcPipeline::ReleaseWorkBuffers();
    return first;
}

// Polls with a zero timeout and so never blocks. It looks at every position up to 700 nm, whatever
// the measured list says; one that was never started counts as done.
bool ImageCubeHandler::IsProcessingCubeDone() const
{
    for (int32_t p = 0; p <= eFilterWheel700; ++p)
    {
        const std::shared_future<STATUS_T>& future = m_ProcessingFutures[p];
        if (future.valid() && future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return false;
    }
    return true;
}

void ImageCubeHandler::StoreFovssCalScales(uint32_t processMask)
{
    CalcPipeline::StoreFovssCalScales(m_CalcPipelines, NUM_PIPELINES, processMask);
}

// Goes through all futures rather than the measured list, so it also catches tasks started under
// an earlier list. Their statuses are dropped, since the results are about to be cleared.
void ImageCubeHandler::WaitForAllTasks()
{
    for (std::shared_future<STATUS_T>& future : m_ProcessingFutures)
        WaitFor(future);
}

void ImageCubeHandler::ClearResults()
{
    m_ReflsVector.clear();
    m_CalcAdvancedMeas.Clear();
}

void ImageCubeHandler::ClearCubeMeas()
{
    // Has to come first: a running task holds pointers to its pipeline and to the cube, and would
    // work on data being cleared.
    WaitForAllTasks();
    for (CalcPipeline& pipeline : m_CalcPipelines)
        pipeline.Clear();
    {
        // Keeps a region update on the operation thread from replacing the cube's lists halfway
        // through the reset.
        std::lock_guard<std::mutex> lock(m_RegionsLock);
        m_ImageCubeMeas.Clear();
        m_ImageCubeMeas.PrepareForMeasurement();
    }
    ClearResults();
}

void ImageCubeHandler::ClearCubeCompChainImages()
{
    WaitForAllTasks();
    // The raw frames stay in their packets, so ProcessFramesInFilter can be run on them again.
    m_ImageCubeMeas.ClearCompChainImages();
    m_ImageCubeMeas.PrepareForMeasurement();
    ClearResults();
}

Refls ImageCubeHandler::GetImageCubeSimpleSpotRefls(bool raw)
{
    Trimwell::Instance()->CreateSignature();
    Refls curve;
    const FactoryDataManager* factory = FactoryDataManager::Instance();
    for (int32_t p = 0; p <= eFilterWheel700; ++p)
    {
        const ZEL_Wavelength_Packet& packet = m_ImageCubeMeas.m_MeasImages[p];
        // Positions without frames are left out, so the raw curve may have fewer than 31 points.
        // ProcessReflCurve interpolates it onto the full grid.
        if (!packet.IsWavelengthInUse())
            continue;
        curve.m_Refls.push_back(packet.m_Refl);
        curve.m_Wavelengths.push_back(factory->GetCWL(static_cast<eFilterWheel>(p)));
    }
    if (raw)
        return curve;
    Refls out;
    // The movement verdict is dropped on this path; GetImageCubeRefls is the one that reports it.
    ProcessReflCurve(curve, &out);
    return out;
}

STATUS_T ImageCubeHandler::GetImageCubeRefls(QVector<Refls>* refls, bool raw)
{
    // The results are read once every pipeline has let go of the cube. The
    // caller's events are not processed here: a command must not run the
    // command thread's queue from inside a handler.
    WaitForProcessingCubeToComplete();
    // Without curves from the multi-colour calculation the aperture's single curve is made and
    // kept for later calls. It is stored raw because the processing below works on a copy, so no
    // curve is processed twice. CreateSignature runs once on either path, as
    // GetImageCubeSimpleSpotRefls calls it itself.
    if (m_ReflsVector.isEmpty())
        m_ReflsVector.append(GetImageCubeSimpleSpotRefls(true));
    else
        Trimwell::Instance()->CreateSignature();
    QVector<Refls> copy = m_ReflsVector;
    STATUS_T status = STATUS_OK;
    if (!raw)
    {
        // The worst verdict of all curves: a sample that moved shows in the
        // colours that straddle the move, whichever of them is listed last.
        for (Refls& curve : copy)
        {
            Refls processed;
            const STATUS_T verdict = ProcessReflCurve(curve, &processed);
            // An error replaces anything, a warning replaces only STATUS_OK. Verdicts of warning,
            // error, warning therefore end as an error.
            if (verdict == STATUS_MOVEMENT_ERROR ||
                (verdict == STATUS_MOVEMENT_WARNING && status == STATUS_OK))
                status = verdict;
            curve = processed;
        }
    }
    *refls = copy;
    return status;
}

QString ImageCubeHandler::NonFiniteResults(uint32_t processMask) const
{
    const bool calibration = ProcessMask::IsCalibration(processMask);
    const bool averaged = (processMask & ProcessMask::STEP_APERTURE_AVERAGE) != 0;
    const bool sideSensor = calibration && (processMask & ProcessMask::STEP_SIDE_SENSOR) != 0;
    // A grey image not scaled to white is what the white and black calibrations keep.
    const bool gray = calibration && (processMask & ProcessMask::STEP_GRAY) != 0 &&
                      (processMask & ProcessMask::STEP_SCALE_TO_WHITE) == 0;
    const PixelsInROI_Grayscale_Vector roi =
        gray ? m_ImageCubeMeas.GetPixelsOfInterestROI_Grayscale(processMask) : PixelsInROI_Grayscale_Vector();
    // A set sorts the wavelengths and drops duplicates: one that is bad in its packet and in two
    // curves is listed once.
    std::set<int> bad;
    for (int32_t p = eFilterWheel400; p <= eFilterWheel700; ++p)
    {
        const ZEL_Wavelength_Packet& lit = m_ImageCubeMeas.m_MeasImages[p];
        if (!lit.IsWavelengthInUse())
            continue;
        // The reflectance is judged only if the mask asked for the aperture average; otherwise the
        // position starts out as finite.
        bool finite = !averaged || std::isfinite(lit.m_Refl);
        if (sideSensor)
            finite = finite && std::isfinite(lit.m_pCompChainImage[0].m_SideSensor) &&
                     std::isfinite(lit.m_pMeasWindowAvg[0]);
        if (gray && finite)
        {
            const CompChainImage& image = lit.m_pCompChainImage[0];
            const int64_t pixels = int64_t(image.m_Width) * image.m_Height;
            const double* data = image.GetImageData();
            for (const int32_t i : roi)
            {
                // The region's indices are checked against the image size before the read. One bad
                // pixel is enough to condemn the position, so the scan stops there.
                if (i >= 0 && i < pixels && !std::isfinite(data[i]))
                {
                    finite = false;
                    break;
                }
            }
        }
        if (!finite)
            bad.insert(static_cast<int>(WavelengthValueFromFilterWheelEnum(static_cast<eFilterWheel>(p))));
    }
    for (const Refls& curve : m_ReflsVector)
        for (int i = 0; i < curve.m_Refls.size(); ++i)
            if (!std::isfinite(curve.m_Refls[i]))
                bad.insert(i < curve.m_Wavelengths.size()
                               ? static_cast<int>(std::lround(curve.m_Wavelengths[i]))
                               : -1);
    QStringList text;
    for (const int nm : bad)
        text << QString::number(nm);
    return text.join(QLatin1Char(' '));
}

STATUS_T ImageCubeHandler::ProcessReflCurve(const Refls& in, Refls* out)
{
    const DoubleVector grid = Grid();
    DoubleVector r = InterpRefls(in.m_Wavelengths, in.m_Refls, grid, true, 0.001);
    Refls curve{r, grid};
    // Judged on the interpolated curve before the profile changes it. The verdict does not stop
    // the processing: a curve with a movement error is still filled in, and the caller decides.
    const STATUS_T status = Param("DISABLEMOVEMENTENFORCEMENT") == 0 ? CheckForMovement(curve) : STATUS_OK;
    Trimwell* profile = Trimwell::Instance();
    const bool corrected = profile->GetEnabled() && profile->GetLoaded() && profile->GetActive();
    if (corrected)
    {
        // Profiles in use were made against the weight x 100, which the
        // correction then clamps to 0 to 1.
        DoubleVector result;
        profile->ApplyProfileCorrection(r, eGeometryType, 100.0 * profile->GetGloss(), &result);
        r = result;
    }
    // The profile can take a finite curve out of range; such a curve is never handed out.
    QStringList bad;
    for (int i = 0; i < r.size(); ++i)
        if (!std::isfinite(r[i]))
            bad << QString::number(i < grid.size() ? std::lround(grid[i]) : -1L);
    if (!bad.isEmpty())
    {
        Error(QStringLiteral("Results not finite at %1 nm%2")
                  .arg(bad.join(QLatin1Char(' ')),
                       corrected ? QStringLiteral(" after the correction profile") : QString()),
              STATUS_BAD_INCOMING_DATA, this);
        throw STATUS_BAD_INCOMING_DATA;
    }
    // Written only after the finite check, so a throw leaves the caller's curve as it was.
    out->m_Refls = r;
    out->m_Wavelengths = grid;
    return status;
}

// Compares the curve with itself. The even and the odd bands are each interpolated back to the
// full grid, both are converted to L*a*b*, and their colour difference is the measure. Halves of a
// smooth curve nearly agree, while a level shift between alternate bands drives them apart.
STATUS_T ImageCubeHandler::CheckForMovement(const Refls& refls)
{
    Debug(QStringLiteral("Checking for movement"), DEBUG_INT);
    DoubleVector full, evenWls, evenValues, oddWls, oddValues;
    for (int32_t i = 0; i < static_cast<int32_t>(refls.m_Refls.size()); ++i)
    {
        // The half is chosen by index, not by the stored wavelength: index 1 gives 410, 41 is odd;
        // index 2 gives 420, 42 is even.
        const int32_t w = 400 + 10 * i;
        const double wl = i < static_cast<int32_t>(refls.m_Wavelengths.size()) ? refls.m_Wavelengths[i] : w;
        const double value = refls.m_Refls[i];
        Debug(QStringLiteral("Checking for movement: i = %1, wl = %2").arg(i).arg(wl), DEBUG_INT);
        full.push_back(wl);
        // Both ends go into both halves, so each spans the whole range and needs no extrapolation.
        // With 31 bands the even half has 16 points and the odd half 17.
        if (w == 400 || w == 700)
        {
            evenWls.push_back(wl);
            evenValues.push_back(value);
            oddWls.push_back(wl);
            oddValues.push_back(value);
        }
        else if ((w / 10) % 2 != 0)
        {
            Debug(QStringLiteral("wl odd %1").arg(wl), DEBUG_INT);
            oddWls.push_back(wl);
            oddValues.push_back(value);
        }
        else
        {
            Debug(QStringLiteral("wl even %1").arg(wl), DEBUG_INT);
            evenWls.push_back(wl);
            evenValues.push_back(value);
        }
    }
    Debug(QStringLiteral("Full Refls:\nrefls:%1\nwls:%2").arg(Dump(refls.m_Refls), Dump(full)), DEBUG_INT);
    Debug(QStringLiteral("Even Refls:\nrefls:%1\nwls:%2").arg(Dump(evenValues), Dump(evenWls)), DEBUG_INT);
    Debug(QStringLiteral("Odd Refls:\nrefls:%1\nwls:%2").arg(Dump(oddValues), Dump(oddWls)), DEBUG_INT);

    const DoubleVector even = InterpRefls(evenWls, evenValues, full, true, 0.001);
    const DoubleVector odd = InterpRefls(oddWls, oddValues, full, true, 0.001);
    double deltaE = std::nan("");
    // The colour functions are called only with full 31-band curves. With any other size deltaE
    // stays NaN, which ends as a movement error.
    if (even.size() == 31 && odd.size() == 31)
    {
        CIELABCOORD labEven{}, labOdd{};
        ColorMath_ReflToCIELAB(even.data(), D65_10, &labEven);
        ColorMath_ReflToCIELAB(odd.data(), D65_10, &labOdd);
        ColorMath_LabToDElab(&labEven, &labOdd, &deltaE);
    }
    Debug(QStringLiteral("Movement Detection\nResultRefls:%1\nResultWavelengths:%2\nEvenRefls:%3\n"
                         "EvenWavelengths:%4\nOddRefls:%5\nOddWavelengths:%6")
              .arg(Dump(refls.m_Refls), Dump(full), Dump(evenValues), Dump(evenWls), Dump(oddValues),
                   Dump(oddWls)),
          DEBUG_INT);
    Debug(QStringLiteral("DeltaE from odd vs. even: %1").arg(deltaE), DEBUG_INT);

    // The thresholds are whole numbers in hundredths: a parameter of 50 means a colour difference
    // of 0.5. The comparison is strict, so exactly 0.5 is already outside the tolerance.
    if (deltaE < Param("MOVEMENTWARNINGTHRESHOLD") / 100.0)
    {
        Debug(QStringLiteral("Movement within tolerance"), DEBUG_INT);
        return STATUS_OK;
    }
    if (deltaE < Param("MOVEMENTERRORTHRESHOLD") / 100.0)
    {
        Debug(QStringLiteral("Movement warning"), DEBUG_INT);
        return STATUS_MOVEMENT_WARNING;
    }
    // A NaN compares false above and lands here.
    Debug(QStringLiteral("Movement error"), DEBUG_INT);
    return STATUS_MOVEMENT_ERROR;
}

void ImageCubeHandler::RunAdvMeasCheck()
{
    // Old curves go before the check, so curves of an earlier calculation cannot be read as this
    // cube's.
    m_ReflsVector.clear();
    const STATUS_T status =
        m_CalcAdvancedMeas.DoAdvancedMeasurementCheck(m_ImageCubeMeas, FactoryCWLs(), &m_AdvancedUniformity);
    if (status != STATUS_OK)
        throw status;
}

eMeasurementMode ImageCubeHandler::RunAdvMeas()
{
    m_ReflsVector.clear();
    const STATUS_T status =
        m_CalcAdvancedMeas.DoAdvancedMeasurementCalculations(m_ImageCubeMeas, FactoryCWLs(), &m_ReflsVector);
    if (status != STATUS_OK)
        throw status;
    // The number of curves decides the mode: one is Smart, several are DCE, none is Simple. In the
    // last case GetImageCubeRefls makes the aperture's single curve instead.
    if (m_ReflsVector.size() == 1)
        return eMeasurementModeSmart;
    return m_ReflsVector.isEmpty() ? eMeasurementModeSimple : eMeasurementModeDCE;
}

void ImageCubeHandler::ConvertCubeToLab_Image(LAB_Image& labImage)
{
    m_CalcAdvancedMeas.ConvertCompReflCubeToLab_Image(m_ImageCubeMeas, FactoryCWLs(), labImage);
}
