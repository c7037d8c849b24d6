#pragma once

// The one image cube of the instrument, shared by the measurement, the
// recalculation and the calibrations: its frames, one calculation pipeline
// per wheel position (run on the global pool while the wheel moves on), and
// the reflectance curves made from the pipelines' results.

#include "CalcAdvancedMeas.h"
#include "CalcPipeline.h"

#include "base/Instrument.h"
#include "base/XObject.h"
#include "camera/Aperture.h"
#include "image/ImageCubeMeasurement.h"

#include <QVector>

#include <future>
#include <mutex>

class ImageCubeHandler : public XObject
{
    Q_OBJECT

public:
    static constexpr int32_t NUM_PIPELINES = NUM_FILTER_WHEEL_POSITIONS;

    // Built on first use, never destroyed; start-up builds it on the
    // operation thread, where the region updates then run.
    static ImageCubeHandler* Instance();
    static ImageCubeHandler* Existing();

    // Follows the camera's regions and the aperture; called once by start-up.
    void Init();
    // The manager's current aperture into the cube's lists.
    void UpdateApertureIfDirty();

    // Into the unlit packet when no lamp was lit, else the lit one; a full
    // packet throws STATUS_BOOM_BAD_INDEX.
    void AddRawFrame(const CameraRawFrame& frame, eFilterWheel position);
    // The same without the pixel copy: `frame` is left with a buffer of the
    // packet's, its pixels stale, for the next grab to fill.
    void TakeRawFrame(CameraRawFrame& frame, eFilterWheel position);
    void SetFiltersBeingMeasured(const QVector<eFilterWheel>& filters);
    // Starts the position's pipeline: a pool task with "USETHREADEDPROCESSING"
    // above 0, else in line with a failure thrown.
    void ProcessFramesInFilter(eFilterWheel position, uint32_t processMask);
    void ProcessFramesInFilter(eFilterWheel position) { ProcessFramesInFilter(position, m_ProcessMask); }
    // The first failure of the measured positions in their list order. Waits
    // only for positions that were started, so an early-ended walk returns.
    // Then gives back the pipelines' idle working buffers.
    STATUS_T WaitForProcessingCubeToComplete();
    bool IsProcessingCubeDone() const;
    // The side-sensor scales a side-sensor calibration's pipelines noted, into
    // the factory data at once; on the operation thread once they are done.
    void StoreFovssCalScales(uint32_t processMask);

    // Every frame and result gone; the raw frames kept by the second form.
    // Both wait first for any pipeline still working on the cube.
    void ClearCubeMeas();
    void ClearCubeCompChainImages();

    // The curve of the whole aperture at the factory centre wavelengths;
    // processed onto the 31-band grid unless `raw`.
    Refls GetImageCubeSimpleSpotRefls(bool raw);
    // All result curves; the status is the worst movement verdict among them.
    STATUS_T GetImageCubeRefls(QVector<Refls>* refls, bool raw);
    // The curve on the 31-band grid, corrected by the profile when it is in
    // use; the status is the movement verdict. A curve that is not finite
    // afterwards throws STATUS_BAD_INCOMING_DATA (its wavelengths in the error log).
    STATUS_T ProcessReflCurve(const Refls& in, Refls* out);
    STATUS_T CheckForMovement(const Refls& refls);
    // The wavelengths (nm, space separated) whose results hold NaN or
    // infinity; empty when all are finite. The reflectance of each measured
    // position (when the mask averages over the aperture) and every dominant
    // colour's curve; for a calibration mask also each position's side-sensor
    // and measuring-window values (when it extracts them) and its grey image
    // over the calibration's pixels (when it makes one and does not scale it
    // to white: the image a white or black calibration keeps).
    QString NonFiniteResults(uint32_t processMask) const;

    // The multi-colour calculation on the finished cube, on the operation
    // thread with the colour engine's parameter set in force. The check
    // leaves the uniformity; the calculation its curves (most extracted
    // pixels first) and the mode they make. Failures are thrown.
    void RunAdvMeasCheck();
    double GetAdvancedUniformity() const { return m_AdvancedUniformity; }
    eMeasurementMode RunAdvMeas();
    // The cube's L*a*b* image over the aperture's enclosing box.
    void ConvertCubeToLab_Image(LAB_Image& labImage);

    ImageCubeMeasurement m_ImageCubeMeas;
    CameraRawFrame m_PreCheckRawFrame;
    uint32_t m_ProcessMask = 0;

public slots:
    void OnROIsUpdated();
    void OnApertureUpdated();

private:
    // The packet a frame of this position goes to (lit or unlit).
    ZEL_Wavelength_Packet& PacketFor(const CameraRawFrame& frame, eFilterWheel position);
    ImageCubeHandler();
    static bool Threaded();
    // Waits for every task started so far; nothing escapes.
    void WaitForAllTasks();
    static STATUS_T WaitFor(std::shared_future<STATUS_T>& future);
    void ClearResults();

    QVector<eFilterWheel> m_MeasuredFilters;
    QVector<bool> m_MeasuredFiltersStarted;
    CalcPipeline m_CalcPipelines[NUM_PIPELINES];
    std::shared_future<STATUS_T> m_ProcessingFutures[NUM_PIPELINES];
    QVector<Refls> m_ReflsVector;
    CalcAdvancedMeas m_CalcAdvancedMeas{this};
    double m_AdvancedUniformity = 0.0;
    // The cube points at this copy; the manager's own aperture may change
    // on another thread.
    Aperture m_Aperture;
    bool m_ApertureDirty = false;
    // The regions and the aperture the cube takes: a region update runs on
    // the operation thread, the reset before an operation on the command's.
    std::mutex m_RegionsLock;
};
