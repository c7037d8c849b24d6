#pragma once

// The state of the three calibrations a measurement needs (white, side
// sensor, black), in memory only: whether each is done and its vitals still
// hold, the vitals and gloss counts it completed with, the white and black
// calibration cubes the pipeline scales with, and the master averages of the
// FOVSS calibration. Expires calibrations once a second from the hardware
// monitor and tells the status LED when the state changes.

#include "base/StatusCodes.h"
#include "base/XObject.h"
#include "factory/FactoryDataManager.h"
#include "image/ZEL_Double_Image.h"
#include "instrument/MeasVitals.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstdint>

class CalcDataSet;
class ImageCubeMeasurement;

class CalDataManager : public XObject
{
    Q_OBJECT

public:
    static constexpr int32_t NUM_CAL_SLOTS = FactoryDataManager::NUM_CUBE_SLOTS;

    // Built on first use, never destroyed; all three calibrations start invalid.
    static CalDataManager* Instance();

    // The image cube the image-cube handler holds (the run a completion
    // takes its cube from, and what the saves write). Until it is installed
    // those operations throw STATUS_BOOM_NULL_PTR.
    typedef ImageCubeMeasurement* (*CubeSource)();
    static void SetCubeSource(CubeSource source);

    // Done and vitals in limits; no lock.
    bool CalWhiteValid() const { return m_bCalWhiteDone.load() && m_bWhiteVitalsOK.load(); }
    bool CalSideSensorValid() const { return m_bCalSideSensorDone.load() && m_bSideSensorVitalsOK.load(); }
    bool CalBlackValid() const { return m_bCalBlackDone.load() && m_bBlackVitalsOK.load(); }
    bool CalValid() const { return CalWhiteValid() && CalSideSensorValid() && CalBlackValid(); }

    // STATUS_CAL_NEEDS_WHITE / _SIDE_SENSOR / _BLACK for a calibration that is
    // not valid (VerifyCal checks all three in that order), then
    // STATUS_TEMP_OUT_OF_RANGE above 100 degrees. Expiry is not tested here.
    void VerifyCalWhite() const;
    void VerifyCalSideSensor() const;
    void VerifyCalBlack() const;
    void VerifyCal() const;

    // A completed run: white drops side sensor and black first, side sensor
    // drops black, black drops nothing. White and black cache their cube.
    void CompleteCalWhite(const CalcDataSet& set);
    void CompleteCalSideSensor(const CalcDataSet& set);
    void CompleteCalBlack(const CalcDataSet& set);
    // The master averages from a FOVSS run's cube; no flag changes.
    void CompleteCalFovssWhite(const CalcDataSet& set);
    void CompleteCalFovssBlack(const CalcDataSet& set);
    // The lit packets' double images of 400 to 700 nm (690 nm skipped) into
    // the cube of `id`. All checked first: an image of another data type or
    // capacity throws STATUS_BAD_CAMERA_FRAME, and that calibration is
    // invalidated so that the cube it held is never read as current.
    void CacheCalCube(eCalPlaqueID id, const CalcDataSet& set);

    // Cascading: white drops all three, side sensor itself and black.
    // Announced by the next ConfigUpdate or SetVitals.
    void InvalidateCalWhite();
    void InvalidateCalSideSensor();
    void InvalidateCalBlack();
    void InvalidateCal();

    // The once-a-second check with the current vitals: expired calibrations
    // invalidated, CalStateChange when the heaters' tolerance or the overall
    // validity changed.
    void SetVitals(const MeasVitals& vitals);
    // CalStateChange with CalValid.
    void ConfigUpdate();

    // Minutes the white calibration has left (0 when it has none).
    uint64_t MinUntilExpired() const;
    // The white calibration's temperature, 24.0 without one.
    double TempAtCal() const;
    // The vitals' time, valid or not.
    QDateTime TimeOfLastWhiteCal() const;
    QDateTime TimeOfLastBlackCal() const;
    QDateTime TimeOfLastSideSensorCal() const;
    double GetCalWhiteGlossCounts() const;

    // The cube image of a position: STATUS_BOOM_BAD_INDEX for 690 nm and past
    // 700 nm, STATUS_CAL_NEEDS_WHITE / _BLACK while that calibration is not
    // valid, STATUS_BAD_INCOMING_DATA for another id. Read without the lock.
    const CompChainImage* GetCalCubeFramePointer(eCalPlaqueID id, eFilterWheel position) const;
    const CompChainImage* GetWhiteCalCubeFramePointer(eFilterWheel position) const
    {
        return GetCalCubeFramePointer(eCalPlaqueID_White, position);
    }
    const CompChainImage* GetBlackCalCubeFramePointer(eFilterWheel position) const
    {
        return GetCalCubeFramePointer(eCalPlaqueID_Trap, position);
    }
    // The position's slot (STATUS_BOOM_BAD_INDEX as above), no validity
    // check; 0 before the first FOVSS calibration.
    double GetMasterWhiteMeasWindowAverage(eFilterWheel position) const;
    double GetMasterBlackMeasWindowAverage(eFilterWheel position) const;
    double GetMasterWhiteFOVSS_Average(eFilterWheel position) const;
    double GetMasterBlackFOVSS_Average(eFilterWheel position) const;
    void SetCalWhiteSideSensorValue(eFilterWheel position, double value);

    // The image cube as it is now (a calibration's own run while it
    // completes): raw frames, or its reflectance images. The write's status
    // passes to the caller.
    void SaveCalRawCube(const QString& path);
    void SaveCalReflCube(const QString& path);
    void SaveWhiteCal(const QString& path) { SaveCalRawCube(path); }
    void SaveBlackCal(const QString& path) { SaveCalRawCube(path); }
    void SaveSideSensorCal(const QString& path) { SaveCalRawCube(path); }
    void SavePlaqueCal(const QString& path) { SaveCalReflCube(path); }

    void RefreshCalBlackCubeFromFactory();

    // The pixel bytes of the frames the white and black cubes hold.
    size_t HeldFrameBytes() const;

signals:
    // The receiver recomputes from CalValid; the value is informative only.
    void CalStateChange(bool valid);

private:
    CalDataManager();
    static ImageCubeMeasurement& SharedCube();
    static void CheckTemperature();
    static double Slot(const double (&values)[NUM_CAL_SLOTS], eFilterWheel position);
    void CompleteCalFovss(const CalcDataSet& set, double (&measWindow)[NUM_CAL_SLOTS],
                          double (&fovss)[NUM_CAL_SLOTS]);

    // Read by the LED and the pipelines without the lock.
    std::atomic<bool> m_bCalWhiteDone{false};
    std::atomic<bool> m_bCalSideSensorDone{false};
    std::atomic<bool> m_bCalBlackDone{false};
    std::atomic<bool> m_bWhiteVitalsOK{false};
    std::atomic<bool> m_bSideSensorVitalsOK{false};
    std::atomic<bool> m_bBlackVitalsOK{false};
    MeasVitals m_WhiteVitals;
    MeasVitals m_SideSensorVitals;
    MeasVitals m_BlackVitals;
    double m_WhiteGlossCounts = 0.0;
    double m_SideSensorGlossCounts = 0.0;
    double m_BlackGlossCounts = 0.0;
    // Row eCalPlaqueID_White the white cube, row eCalPlaqueID_Trap the black.
    CompChainImage m_CalCube[2][NUM_CAL_SLOTS];
    double m_MasterWhiteMeasWindowAverage[NUM_CAL_SLOTS] = {};
    double m_MasterWhiteFOVSS_Average[NUM_CAL_SLOTS] = {};
    double m_MasterBlackMeasWindowAverage[NUM_CAL_SLOTS] = {};
    double m_MasterBlackFOVSS_Average[NUM_CAL_SLOTS] = {};

    // SetVitals' own memory across checks.
    bool m_HeaterToleranceFail = false;
    bool m_LastPostedState = false;
};
