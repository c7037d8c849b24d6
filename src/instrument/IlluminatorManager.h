#pragma once

// The three illuminators with their enable lines: intensities, on and off,
// each lamp's on-time into its odometer, and the presets of the measurement,
// the preview and the surface map. Calls come from several threads (commands,
// operations, preview, shutdown); one lock keeps a lamp's line, timer and
// remainder together.

#include "Illuminator.h"
#include "base/ElapsedTimer.h"
#include "base/Instrument.h"
#include "base/XObject.h"
#include "drivers/GPIO.h"

#include <cstdint>
#include <mutex>

class IlluminatorManager : public XObject
{
    Q_OBJECT

public:
    static IlluminatorManager* Instance();
    // The manager, or nullptr before it was built; never builds it.
    static IlluminatorManager* Existing();

    // STATUS_ILLUMINATOR_ERROR above illuminator 3 or for a converter that did not open.
    void ValidateIlluminator(eIlluminator illumID);
    void ValidateIlluminators();

    // A failed converter write is logged, not thrown. A channel other than
    // white or blue, or a NaN percentage, is STATUS_BAD_CMD_ARG.
    void SetIntensity(eIlluminator illumID, eIlluminatorChannel illumChan, double percent);
    double GetIntensity(eIlluminator illumID, eIlluminatorChannel illumChan);

    void SetEnabled(eIlluminator illumID, bool enableFlag);
    // Switching off tries every lamp, then throws the first failure.
    void SetAllEnabled(bool enableFlag);
    bool GetEnabled(eIlluminator illumID);
    // Bit n for each lamp n + 1 that is on.
    uint32_t GetLampOnMask();
    // Milliseconds the lamp has been on (0 when off); for eIlluminatorAll the
    // longest of the lamps that are on.
    int64_t GetLampOnTime(eIlluminator illumID);

    // Each returns the lamps' on-time for the callers' stabilisation wait.
    int64_t SetIlluminatorsForMeasurement(bool enabled, eFilterWheel filter);
    int64_t SetIlluminatorsForPreview(bool enabled);
    int64_t SetIlluminatorsForSurfaceMap(bool enabled, eIlluminator illum);

private:
    IlluminatorManager();

    static void ValidateChannel(eIlluminatorChannel illumChan);
    bool LineOn(int32_t index);
    // Adds the lamp's whole seconds to its odometer, keeps the rest.
    void SaveIllumOnTime(eIlluminator illumID);
    // Six intensities, white 1 to 3 then blue 1 to 3; switching off goes on
    // past a failure and throws the first one at the end.
    void SetSixIntensities(const double (&percent)[NUM_ILLUMINATOR_CHANNELS][NUM_ILLUMINATORS], bool tryAll);
    // Every channel to 0 and every line low (the lines first or last), past
    // any failure; the first failure is thrown at the end.
    void GoDark(bool linesFirst);

    Illuminator m_Illuminators[NUM_ILLUMINATORS];
    GPIO m_GPIO_IllumEnable[NUM_ILLUMINATORS];
    ElapsedTimer m_IlluminatorOnElapsedTimer[NUM_ILLUMINATORS];
    uint64_t m_IllumOnTime_ms[NUM_ILLUMINATORS];
    std::recursive_mutex m_Mutex;
};
