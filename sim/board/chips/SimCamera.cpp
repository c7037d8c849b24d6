/*
 * Simulates the camera from trigger pulse to delivered video frame and hosts the scene, optics and
 * truth controls that shape the picture. At a pulse the sensor state, filter wheel, lamps, scene
 * and knobs are captured into a job; one worker thread renders the jobs in order and delivers a
 * frame once simulated time has reached its ready moment. The world's mutex guards frame delivery
 * and the counters, while a separate mutex guards the job queue and the stop flag. Where both are
 * held, the world's is taken first.
 */
#include "SimCamera.h"

#include "SimLamps.h"
#include "SimSetting.h"

#include "sim/board/SimBoard.h"
#include "sim/board/SimControlServer.h"
#include "sim/board/SimTriggerModule.h"
#include "sim/board/SimWorld.h"

#include <QJsonArray>

#include <algorithm>
#include <chrono>

namespace
{
QString Hex(int value, int digits)
{
    return QStringLiteral("0x%1").arg(value, digits, 16, QLatin1Char('0'));
}

// An absent key succeeds and leaves *value alone, which lets a caller preload the current setting
// and get it back unchanged. The upper bound is the largest uint32_t, so the cast cannot overflow.
bool TakeCount(const QJsonObject& settings, const char* key, uint32_t* value, QString* error)
{
    const QJsonValue v = settings.value(QLatin1String(key));
    if (v.isUndefined())
        return true;
    if (!v.isDouble() || v.toDouble() < 0 || v.toDouble() > 4294967295.0)
    {
        *error = QStringLiteral("%1 must be a count").arg(QLatin1String(key));
        return false;
    }
    *value = static_cast<uint32_t>(v.toDouble());
    return true;
}
} // namespace

SimCamera::SimCamera(SimWorld& world)
    : m_World(world), m_Sensor(world), m_Capture(std::make_shared<SimVideoCapture>(world)),
      m_Scene(SimScene::Default())
{
    // Started in the body, once the members are built, because Work uses the queue and its mutex
    // straight away.
    m_Worker = std::thread([this] { Work(); });
}

SimCamera::~SimCamera()
{
    {
        // The flag is set under the queue's mutex so that the worker cannot miss the wake-up
        // between testing it and going to sleep.
        std::lock_guard<std::mutex> lock(m_JobsMutex);
        m_bStop = true;
    }
    m_JobsChanged.notify_all();
    // The worker may still need the world's lock to deliver a finished frame, so a thread that
    // holds that lock must not destroy the camera: the join would wait for ever. Jobs still queued
    // are discarded.
    m_Worker.join();
}

std::shared_ptr<void> SimCamera::Install(SimWorld& world)
{
    auto camera = std::make_shared<SimCamera>(world);
    // The handlers below use this plain pointer. The stream hook is kept by m_Capture, which the
    // camera owns, so a shared pointer captured there would form a cycle and the camera would
    // never be freed. In exchange, the returned pointer must be held for as long as the handlers
    // can be called.
    SimCamera* self = camera.get();
    camera->m_Sensor.Attach();
    world.AddNode(QLatin1String(SimVideoCapture::PATH), camera->m_Capture);
    // The trigger module exists once the board runs: its listener is added at the first pulse wanted.
    camera->m_Capture->SetStreamOnHook(
        [self]
        {
            // Without this flag a second stream start would add a second listener, and each
            // trigger would then run Pulse twice.
            if (self->m_bListening)
                return;
            self->m_bListening = true;
            SimBoard::TriggerModule().AddListener([self](int64_t) { self->Pulse(); });
        });
    world.AddControlForm(QStringLiteral("camera.get"), {});
    world.AddControlForm(QStringLiteral("camera.set"), {},
                         {QStringLiteral("variant"), QStringLiteral("wrong_id"), QStringLiteral("nack"),
                          QStringLiteral("noise"), QStringLiteral("capabilities"), QStringLiteral("buffers"),
                          QStringLiteral("mmap_failures"), QStringLiteral("streamon_failures"),
                          QStringLiteral("dequeue_errors"), QStringLiteral("drop_frames"),
                          QStringLiteral("linear_response"), QStringLiteral("render_delay_ms")});
    world.AddControlForm(QStringLiteral("camera.oracle"), {},
                         {QStringLiteral("left"), QStringLiteral("top"), QStringLiteral("width"),
                          QStringLiteral("height"), QStringLiteral("channel")});
    world.AddControlForm(QStringLiteral("scene.get"), {});
    world.AddControlForm(QStringLiteral("scene.set"), {QStringLiteral("scene")});
    world.AddControlForm(QStringLiteral("scene.update"), {QStringLiteral("scene")});
    world.AddControlForm(QStringLiteral("optics.get"), {});
    world.AddControlForm(QStringLiteral("optics.set"), {},
                         {QStringLiteral("cwl_offset_nm"), QStringLiteral("bandwidth_nm"),
                          QStringLiteral("lamp_drift"), QStringLiteral("ambient_per_s"),
                          QStringLiteral("crosstalk"), QStringLiteral("double_exposure_frame"),
                          QStringLiteral("move_after"), QStringLiteral("move_mm"),
                          QStringLiteral("dark_filter_nm")});
    world.AddControlForm(QStringLiteral("truth.get"), {});
    world.AddControl(QStringLiteral("camera."),
                     [&world, self](const QJsonObject& request, QJsonObject& answer)
                     {
                         const QString op = SimControlServer::OpOf(request);
                         // Held for the whole request, so that Pulse and frame delivery cannot
                         // change the counters and knobs while they are read or set.
                         std::lock_guard<std::recursive_mutex> lock(world.Mutex());
                         if (op == QLatin1String("camera.get"))
                         {
                             const QJsonObject state = self->StateJson();
                             for (auto it = state.begin(); it != state.end(); ++it)
                                 answer[it.key()] = it.value();
                             return QString();
                         }
                         if (op == QLatin1String("camera.set"))
                             return self->Apply(request);
                         if (op == QLatin1String("camera.oracle"))
                             return self->OracleMean(request, answer);
                         return SimControlServer::UnknownOp(op);
                     });
    world.AddControl(QStringLiteral("scene."),
                     [&world, self](const QJsonObject& request, QJsonObject& answer)
                     {
                         const QString op = SimControlServer::OpOf(request);
                         std::lock_guard<std::recursive_mutex> lock(world.Mutex());
                         if (op == QLatin1String("scene.get"))
                         {
                             answer[QStringLiteral("scene")] = self->m_Scene->Settings();
                             return QString();
                         }
                         if (op != QLatin1String("scene.set") && op != QLatin1String("scene.update"))
                             return SimControlServer::UnknownOp(op);
                         if (!request.value(QStringLiteral("scene")).isObject())
                             return QStringLiteral("%1: \"scene\" must be an object").arg(op);
                         QJsonObject settings = request.value(QStringLiteral("scene")).toObject();
                         if (op == QLatin1String("scene.update"))
                         {
                             // An update starts from the current settings and replaces whole
                             // top-level keys: a nested object in the request takes the place of
                             // the old one and is not merged into it. The result then goes through
                             // the same check as a full scene.set.
                             QJsonObject merged = self->m_Scene->Settings();
                             for (auto it = settings.begin(); it != settings.end(); ++it)
                                 merged[it.key()] = it.value();
                             settings = merged;
                         }
                         QString error;
                         std::shared_ptr<SimScene> scene = SimScene::Make(settings, &error);
                         if (!scene)
                             return error;
                         // The scene is swapped, not edited, so a job already queued keeps the
                         // scene it was pulsed with, and a refused request leaves the old one in
                         // place.
                         self->m_Scene = scene;
                         return QString();
                     });
    world.AddControl(QStringLiteral("optics."),
                     [&world, self](const QJsonObject& request, QJsonObject& answer)
                     {
                         const QString op = SimControlServer::OpOf(request);
                         std::lock_guard<std::recursive_mutex> lock(world.Mutex());
                         if (op == QLatin1String("optics.set"))
                         {
                             // A successful set goes on to the shared answer below; ApplyOptics
                             // has just cleared the counters, so both read 0 there.
                             const QString refused = self->ApplyOptics(request);
                             if (!refused.isEmpty())
                                 return refused;
                         }
                         else if (op != QLatin1String("optics.get"))
                             return SimControlServer::UnknownOp(op);
                         const QJsonObject knobs = SimOptics::KnobsJson(self->m_Knobs);
                         for (auto it = knobs.begin(); it != knobs.end(); ++it)
                             answer[it.key()] = it.value();
                         answer[QStringLiteral("positions_lit")] = self->m_PositionsLit;
                         answer[QStringLiteral("lit_frames")] = self->m_LitFrames;
                         return QString();
                     });
    world.AddControl(QStringLiteral("truth."),
                     [&world, self](const QJsonObject& request, QJsonObject& answer)
                     {
                         const QString op = SimControlServer::OpOf(request);
                         if (op != QLatin1String("truth.get"))
                             return SimControlServer::UnknownOp(op);
                         std::lock_guard<std::recursive_mutex> lock(world.Mutex());
                         const QJsonObject truth = self->TruthJson();
                         for (auto it = truth.begin(); it != truth.end(); ++it)
                             answer[it.key()] = it.value();
                         return QString();
                     });
    world.AddSetting(QStringLiteral("optics"),
                     [self](const QJsonValue& value) {
                         return ApplySetting(value, [self](const QJsonObject& entry)
                                             { return self->ApplyOptics(entry); });
                     });
    world.AddSetting(
        QStringLiteral("camera"), [self](const QJsonValue& value)
        { return ApplySetting(value, [self](const QJsonObject& entry) { return self->Apply(entry); }); });
    world.AddSetting(QStringLiteral("scene"),
                     [self](const QJsonValue& value)
                     {
                         QString error;
                         std::shared_ptr<SimScene> scene = SimScene::Make(value.toObject(), &error);
                         if (!scene)
                             return error.isEmpty() ? QStringLiteral("must be an object") : error;
                         self->m_Scene = scene;
                         return QString();
                     });
    world.AddSetting(QStringLiteral("noise"),
                     [self](const QJsonValue& value)
                     {
                         if (!value.isDouble() && !value.isBool())
                             return QStringLiteral("must be 0 or 1");
                         self->m_bNoise = value.isBool() ? value.toBool() : value.toDouble() != 0.0;
                         return QString();
                     });
    return camera;
}

// Every value is parsed into locals and checked first, and stored after the last check, so a
// refusal changes nothing.
QString SimCamera::Apply(const QJsonObject& settings)
{
    QString error;
    const QJsonValue variant = settings.value(QStringLiteral("variant"));
    if (!variant.isUndefined() && variant.toString() != QLatin1String("A") &&
        variant.toString() != QLatin1String("B"))
        return QStringLiteral("variant must be \"A\" or \"B\"");
    // A copy, so that keys missing from the request keep their present values and a refusal leaves
    // the live knobs untouched. Pulse counts dropFrames down in the live knobs, so a pulse between
    // this copy and the write-back would have its count undone; the control handler's lock keeps
    // the two apart.
    SimVideoKnobs knobs = m_Capture->Knobs();
    uint32_t wrongId = 0;
    const bool hasWrongId = settings.contains(QStringLiteral("wrong_id"));
    if (!TakeCount(settings, "wrong_id", &wrongId, &error) ||
        !TakeCount(settings, "capabilities", &knobs.capabilities, &error) ||
        !TakeCount(settings, "buffers", &knobs.buffers, &error) ||
        !TakeCount(settings, "mmap_failures", &knobs.mmapFailures, &error) ||
        !TakeCount(settings, "streamon_failures", &knobs.streamOnFailures, &error) ||
        !TakeCount(settings, "dequeue_errors", &knobs.dequeueErrors, &error) ||
        !TakeCount(settings, "drop_frames", &knobs.dropFrames, &error))
        return error;
    uint32_t renderDelayMs = m_RenderDelayMs;
    if (!TakeCount(settings, "render_delay_ms", &renderDelayMs, &error))
        return error;
    if (renderDelayMs > MAX_RENDER_DELAY_MS)
        return QStringLiteral("render_delay_ms must be 0 to %1").arg(MAX_RENDER_DELAY_MS);
    uint32_t nackRegister = 0;
    uint32_t nackWrite = 0;
    // A nack that is not an object becomes an empty one here and passes the two reads; the type
    // check below then refuses it.
    const QJsonObject nack = settings.value(QStringLiteral("nack")).toObject();
    if (!TakeCount(nack, "register", &nackRegister, &error) || !TakeCount(nack, "write", &nackWrite, &error))
        return error;
    // Needed before the narrowing casts below: a register must fit in 8 bits and an id in 16.
    if (nackRegister > 0xFF || wrongId > 0xFFFF)
        return QStringLiteral("register or id out of range");
    if (settings.contains(QStringLiteral("nack")) && !settings.value(QStringLiteral("nack")).isObject())
        return QStringLiteral("nack must be an object of register and write");
    // Each buffer granted holds a frame: the kernel's own bound keeps the memory bounded.
    if (knobs.buffers > SimVideoCapture::MAX_BUFFERS)
        return QStringLiteral("buffers must be 0 to %1").arg(SimVideoCapture::MAX_BUFFERS);
    const QJsonValue noise = settings.value(QStringLiteral("noise"));
    if (!noise.isUndefined() && !noise.isBool() && noise != QJsonValue(0) && noise != QJsonValue(1))
        return QStringLiteral("noise must be 0 or 1");
    const QJsonValue linear = settings.value(QStringLiteral("linear_response"));
    if (!linear.isUndefined() && !linear.isBool())
        return QStringLiteral("linear_response must be true or false");

    if (!variant.isUndefined())
        m_Sensor.SetVariant(variant.toString().at(0).toLatin1());
    if (hasWrongId)
        m_Sensor.SetWrongId(static_cast<uint16_t>(wrongId));
    if (settings.contains(QStringLiteral("nack")))
        m_Sensor.SetNack(static_cast<uint8_t>(nackRegister), nackWrite);
    m_Capture->Knobs() = knobs;
    if (!noise.isUndefined())
        m_bNoise = noise.toDouble(noise.toBool() ? 1 : 0) != 0.0;
    if (!linear.isUndefined())
        m_bLinearResponse = linear.toBool();
    m_RenderDelayMs = renderDelayMs;
    return QString();
}

QString SimCamera::OracleMean(const QJsonObject& request, QJsonObject& answer) const
{
    // The rectangle is clipped to the image, so the walk never exceeds the
    // image whatever was asked (the world's lock is held throughout).
    constexpr int64_t LIMIT = int64_t(1) << 40;
    // With the inputs bounded by 2^40, left + width is at most 2^41 and cannot overflow 64 bits.
    int64_t left = 0, top = 0, width = 0, height = 0, channel = 0;
    QString error;
    if (!SimControlServer::TakeInteger(request, "left", -LIMIT, LIMIT, &left, &error) ||
        !SimControlServer::TakeInteger(request, "top", -LIMIT, LIMIT, &top, &error) ||
        !SimControlServer::TakeInteger(request, "width", 0, LIMIT, &width, &error) ||
        !SimControlServer::TakeInteger(request, "height", 0, LIMIT, &height, &error) ||
        !SimControlServer::TakeInteger(request, "channel", 0, 3, &channel, &error))
        return error;
    const SimFrameRenderer oracle = Oracle();
    const int64_t imageWidth = oracle.ImageWidth();
    const int64_t imageHeight = oracle.ImageHeight();
    // Clipping works on the edges, so a part outside the image is cut off and not shifted inside:
    // left -10 with width 30 gives columns 0 to 19.
    const int64_t x0 = std::max<int64_t>(left, 0);
    const int64_t y0 = std::max<int64_t>(top, 0);
    const int64_t x1 = std::min(left + width, imageWidth);
    const int64_t y1 = std::min(top + height, imageHeight);
    const double mean = x1 > x0 && y1 > y0
                            ? oracle.ExpectedMean(static_cast<uint32_t>(x0), static_cast<uint32_t>(y0),
                                                  static_cast<uint32_t>(x1 - x0),
                                                  static_cast<uint32_t>(y1 - y0), static_cast<int>(channel))
                            : -1.0;
    // -1 marks a rectangle with nothing left after clipping; a negative mean from the renderer is
    // refused the same way.
    if (mean < 0)
        return QStringLiteral("the rectangle holds no pixel of channel %1 in the image (%2 x %3)")
            .arg(channel)
            .arg(imageWidth)
            .arg(imageHeight);
    answer[QStringLiteral("mean")] = mean;
    answer[QStringLiteral("image_width")] = static_cast<int>(imageWidth);
    answer[QStringLiteral("image_height")] = static_cast<int>(imageHeight);
    return QString();
}

QString SimCamera::ApplyOptics(const QJsonObject& settings)
{
    const QString refused = SimOptics::ApplyKnobs(settings, &m_Knobs);
    if (!refused.isEmpty())
        return refused;
    // The counters restart with each accepted change, so the positions and frames named by the
    // knobs count from here. A last wavelength of 0 makes the first lit frame start position 1,
    // since a counted frame has a wavelength above 0.
    m_PositionsLit = 0;
    m_LastLitWavelength = 0;
    m_LitFrames = 0;
    return QString();
}

std::vector<std::pair<SimTruthRegion, SimOptics::Truth>> SimCamera::Truth() const
{
    std::vector<std::pair<SimTruthRegion, SimOptics::Truth>> truth;
    for (const SimTruthRegion& region : m_Scene->TruthRegions())
        truth.emplace_back(region, SimOptics::TruthOf(region.spectrum, m_Knobs));
    return truth;
}

QJsonObject SimCamera::TruthJson() const
{
    QJsonObject answer;
    QJsonArray regions;
    for (const auto& entry : Truth())
    {
        QJsonObject region = SimOptics::TruthJson(entry.second);
        region[QStringLiteral("name")] = entry.first.name;
        region[QStringLiteral("share")] = entry.first.share;
        regions.append(region);
        // A single-colour sample answers at the top as well.
        if (answer.isEmpty())
            answer = region;
    }
    // The regions and gloss are added after the loop because the answer must still be empty when
    // the first region is copied into it. With several regions the top level repeats the first
    // one.
    answer[QStringLiteral("regions")] = regions;
    answer[QStringLiteral("gloss")] = m_Scene->Gloss();
    return answer;
}

QJsonObject SimCamera::StateJson() const
{
    QJsonObject state = m_Capture->StateJson();
    const SimSensorState sensor = m_Sensor.State();
    state[QStringLiteral("variant")] = QString(QLatin1Char(m_Sensor.Variant()));
    state[QStringLiteral("id")] = Hex(m_Sensor.Id(), 4);
    state[QStringLiteral("answering")] = sensor.answering;
    state[QStringLiteral("configured")] = sensor.configured;
    state[QStringLiteral("running")] = sensor.running;
    state[QStringLiteral("exposure_s")] = sensor.exposureS;
    QJsonObject registers;
    // Registers holding zero are left out, so a missing key means 0.
    for (int reg = 0; reg < 256; ++reg)
        if (m_Sensor.Register(static_cast<uint8_t>(reg)) != 0)
            registers[Hex(reg, 2)] = m_Sensor.Register(static_cast<uint8_t>(reg));
    state[QStringLiteral("registers")] = registers;
    // JSON numbers are doubles, exact up to 2^53, so the counters are converted. exposure_us grows
    // at the pulse and frames at delivery, so a frame in progress counts in the first and not yet
    // in the second.
    state[QStringLiteral("pulses")] = static_cast<double>(m_Pulses);
    state[QStringLiteral("frames")] = static_cast<double>(m_FramesMade);
    state[QStringLiteral("exposure_us")] = static_cast<double>(m_ExposureUs);
    state[QStringLiteral("frame_us")] = static_cast<double>(m_FrameUs);
    state[QStringLiteral("dropped")] = static_cast<double>(m_Dropped);
    state[QStringLiteral("writes")] = static_cast<double>(m_Sensor.Writes());
    state[QStringLiteral("noise")] = m_bNoise ? 1 : 0;
    state[QStringLiteral("linear_response")] = m_bLinearResponse;
    state[QStringLiteral("render_delay_ms")] = static_cast<double>(m_RenderDelayMs);
    return state;
}

SimFrameInputs SimCamera::Inputs() const
{
    SimFrameInputs inputs;
    inputs.sensor = m_Sensor.State();
    const SimWorld::WheelView wheel = m_World.Wheel();
    inputs.slotWavelength = wheel.wavelength;
    inputs.opening = wheel.opening;
    // The lamps are looked up only while the board runs; otherwise the lamp arrays keep the values
    // they were built with.
    if (SimBoard::IsRunning())
    {
        const SimLamps& lamps = SimBoard::Chip<SimLamps>("lamps");
        for (int lamp = 1; lamp <= SimLamps::NUM_LAMPS; ++lamp)
        {
            const SimLampState state = lamps.State(lamp);
            inputs.white[static_cast<size_t>(lamp - 1)] = state.white;
            inputs.blue[static_cast<size_t>(lamp - 1)] = state.blue;
        }
    }
    inputs.scene = m_Scene;
    inputs.noise = m_bNoise;
    inputs.linearResponse = m_bLinearResponse;
    inputs.formatWidth = m_Capture->FormatWidth();
    inputs.formatHeight = m_Capture->FormatHeight();
    inputs.knobs = m_Knobs;
    inputs.sceneState = SceneState();
    return inputs;
}

SimSceneState SimCamera::SceneState() const
{
    SimSceneState state;
    // A negative moveAfterPositions switches the move off. With 3, positions 1 to 3 stay put and
    // the shift applies from the fourth on.
    if (m_Knobs.moveAfterPositions >= 0 && m_PositionsLit > m_Knobs.moveAfterPositions)
    {
        state.shiftXMm = m_Knobs.moveMm[0];
        state.shiftYMm = m_Knobs.moveMm[1];
    }
    return state;
}

// Decides at the trigger whether a frame comes of it, then fixes what the picture depends on
// before the job is queued. Rendering is left to Work, so a knob or lamp changed afterwards does
// not touch this frame. Pulses that arrive while not streaming count in m_Pulses but not in
// m_Dropped.
void SimCamera::Pulse()
{
    // Under the world's lock: the trigger module calls its listeners so.
    ++m_Pulses;
    if (!m_Capture->Streaming())
        return;
    const SimSensorState sensor = m_Sensor.State();
    SimVideoKnobs& knobs = m_Capture->Knobs();
    if (!sensor.answering || !sensor.configured || !sensor.running || knobs.dropFrames > 0)
    {
        // One pulse uses up one requested drop, even if the sensor's state would have lost the
        // frame anyway.
        if (knobs.dropFrames > 0)
            --knobs.dropFrames;
        ++m_Dropped;
        return;
    }
    Job job;
    job.index = m_Capture->TakeForFrame(&job.memory, &job.generation);
    // A negative index means no buffer was handed over; the frame is dropped before it can count
    // as lit.
    if (job.index < 0)
    {
        ++m_Dropped;
        return;
    }
    // The knobs that act at a position count the lit frames taken through a filter.
    job.inputs = Inputs();
    const bool lit =
        std::any_of(job.inputs.white.begin(), job.inputs.white.end(), [](double w) { return w > 0; }) ||
        std::any_of(job.inputs.blue.begin(), job.inputs.blue.end(), [](double b) { return b > 0; });
    if (lit && job.inputs.slotWavelength > 0)
    {
        // A position is a run of lit frames at one wavelength: 450, 450, 500, 450 nm makes three.
        // Dark frames in between do not end a run.
        if (job.inputs.slotWavelength != m_LastLitWavelength)
            ++m_PositionsLit;
        m_LastLitWavelength = job.inputs.slotWavelength;
        // The comparison holds for a single frame, counted from 1. The doubled scale also feeds
        // the ready time below.
        if (++m_LitFrames == m_Knobs.doubleExposureFrame)
            job.inputs.exposureScale = 2.0;
        // Inputs ran before this frame was counted, so its scene state is taken again; otherwise a
        // move would show one frame late.
        job.inputs.sceneState = SceneState();
    }
    // Drawn here and not in the worker, so the seeds follow the order of the pulses whatever the
    // thread timing.
    job.inputs.seed = m_World.Random()();
    job.pulseSimUs = m_World.SimTimeUs();
    // With an exposure of 10 ms and a readout of 5 ms the frame is ready about 15 ms after the
    // pulse, or 25 ms when the exposure is doubled.
    job.readySimUs =
        job.pulseSimUs +
        static_cast<int64_t>((job.inputs.exposureScale * sensor.exposureS + sensor.readoutS) * 1e6);
    m_ExposureUs += job.readySimUs - job.pulseSimUs;
    // The world waits for its own renderer: the frame is never late in simulated time.
    job.hold = m_World.Clock().HoldAt(job.readySimUs);
    job.renderDelayMs = m_RenderDelayMs;
    {
        std::lock_guard<std::mutex> lock(m_JobsMutex);
        m_Jobs.push_back(std::move(job));
    }
    m_JobsChanged.notify_one();
}

void SimCamera::Work()
{
    for (;;)
    {
        // Lives to the end of the pass, so the clock hold it carries lasts until after FrameDone.
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_JobsMutex);
            m_JobsChanged.wait(lock, [this] { return m_bStop || !m_Jobs.empty(); });
            if (m_bStop)
                return;
            // The job is moved out and the mutex released before rendering, so Pulse can queue
            // further frames meanwhile.
            job = std::move(m_Jobs.front());
            m_Jobs.pop_front();
        }
        // The buffer is the driver's while queued: no one else touches it.
        SimFrameRenderer(job.inputs).Render(job.memory->data());
        // This delay runs in real time, unlike the loop below. It waits on the condition and not
        // in a plain sleep, so the destructor can cut it short; a new job may wake it too, but the
        // predicate keeps it waiting.
        if (job.renderDelayMs > 0)
        {
            std::unique_lock<std::mutex> lock(m_JobsMutex);
            if (m_JobsChanged.wait_for(lock, std::chrono::milliseconds(job.renderDelayMs),
                                       [this] { return m_bStop; }))
                return;
        }
        for (;;)
        {
            const int64_t left = job.readySimUs - m_World.SimTimeUs();
            if (left <= 0)
                break;
            // Converts simulated to real time: 20000 us left at scale 4 waits 5001 us. The added 1
            // keeps the wait above zero when the division rounds down to 0, and the loop reads the
            // scale again in case it changed.
            const double scale = m_World.TimeScale();
            std::unique_lock<std::mutex> lock(m_JobsMutex);
            if (m_JobsChanged.wait_for(lock,
                                       std::chrono::microseconds(static_cast<int64_t>(left / scale) + 1),
                                       [this] { return m_bStop; }))
                return;
        }
        // The queue's mutex is free at this point. Pulse takes it while holding the world's lock,
        // so taking the world's lock inside it here could deadlock the two threads.
        std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
        m_Capture->FrameDone(job.index, job.generation, m_World.SimTimeUs());
        ++m_FramesMade;
        // Measured from the pulse to the actual delivery, so it includes any lateness beyond the
        // planned ready time.
        m_FrameUs += m_World.SimTimeUs() - job.pulseSimUs;
    }
}
