#pragma once

// The camera as a whole: the image sensor on I2C, the capture device
// "/dev/video0" and the frames the light makes, on the wheel's slot, the
// lamps' outputs and the scene. Each trigger pulse while streaming and
// running fills the oldest queued buffer, ready after exposure + readout of
// simulated time; a worker makes the frame meanwhile, and the world's clock
// waits there for it however slow the host. Noise is on unless
// "noise" is 0. Controls: "camera.get", "camera.set", "camera.oracle",
// "scene.set", "scene.update", "scene.get", "optics.get", "optics.set",
// "truth.get"; start-up settings "camera", "scene", "noise", "optics".

#include "SimFrameRenderer.h"
#include "SimImageSensor.h"
#include "SimScene.h"
#include "SimVideoCapture.h"

#include <QJsonObject>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class SimWorld;

class SimCamera
{
public:
    explicit SimCamera(SimWorld& world);
    ~SimCamera();
    SimCamera(const SimCamera&) = delete;
    SimCamera& operator=(const SimCamera&) = delete;

    static std::shared_ptr<void> Install(SimWorld& world);

    // Under the world's lock (the in-process API of tests).
    SimImageSensor& Sensor() { return m_Sensor; }
    SimVideoCapture& Capture() { return *m_Capture; }
    void SetNoise(bool on) { m_bNoise = on; }
    bool Noise() const { return m_bNoise; }
    void SetScene(std::shared_ptr<const SimScene> scene) { m_Scene = std::move(scene); }
    std::shared_ptr<const SimScene> Scene() const { return m_Scene; }
    uint64_t Pulses() const { return m_Pulses; }
    uint64_t FramesMade() const { return m_FramesMade; }
    uint64_t Dropped() const { return m_Dropped; }
    // What a frame taken now would be made of, and its noiseless truth.
    SimFrameInputs Inputs() const;
    SimFrameRenderer Oracle() const { return SimFrameRenderer(Inputs()); }
    // "camera.oracle": the channel's noiseless mean over the rectangle's part in the image.
    QString OracleMean(const QJsonObject& request, QJsonObject& answer) const;
    const SimOptics::Knobs& OpticsKnobs() const { return m_Knobs; }
    // "optics.set": the knobs, and the counts of lit positions and frames start again.
    QString ApplyOptics(const QJsonObject& settings);
    // The sample's regions and their truth under the knobs in force.
    std::vector<std::pair<SimTruthRegion, SimOptics::Truth>> Truth() const;
    QJsonObject TruthJson() const;

    // "camera.set" and the start-up setting "camera"; an empty result or the refusal.
    QString Apply(const QJsonObject& settings);
    QJsonObject StateJson() const;

private:
    struct Job
    {
        SimFrameInputs inputs;
        int index = -1;
        uint64_t generation = 0;
        std::shared_ptr<std::vector<uint16_t>> memory;
        int64_t readySimUs = 0;
        int64_t pulseSimUs = 0;
        // Holds the world's clock at readySimUs until the frame is in.
        std::shared_ptr<void> hold;
        uint32_t renderDelayMs = 0;
    };
    void Pulse();
    void Work();
    // The sample's shift once the moving knob has fired.
    SimSceneState SceneState() const;

    SimWorld& m_World;
    SimImageSensor m_Sensor;
    std::shared_ptr<SimVideoCapture> m_Capture;
    std::shared_ptr<const SimScene> m_Scene;
    bool m_bNoise = true;
    bool m_bLinearResponse = false;
    bool m_bListening = false;
    SimOptics::Knobs m_Knobs;
    // Positions lit through a filter, and frames made there, since the knobs were set.
    int m_PositionsLit = 0;
    int m_LastLitWavelength = 0;
    int m_LitFrames = 0;
    uint64_t m_Pulses = 0;
    uint64_t m_FramesMade = 0;
    // Simulated microseconds of every frame: its exposure and readout, and
    // from its pulse to its delivery (the same while the world waits for its
    // renderer).
    int64_t m_ExposureUs = 0;
    int64_t m_FrameUs = 0;
    uint64_t m_Dropped = 0;
    // Host milliseconds each frame's rendering takes beyond its own: the
    // renderer of a starved or emulated host.
    static constexpr uint32_t MAX_RENDER_DELAY_MS = 60000;
    uint32_t m_RenderDelayMs = 0;

    std::mutex m_JobsMutex;
    std::condition_variable m_JobsChanged;
    std::deque<Job> m_Jobs;
    bool m_bStop = false;
    std::thread m_Worker;
};
