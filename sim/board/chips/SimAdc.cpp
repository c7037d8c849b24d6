/*
 * Simulates the board's SPI converter: a two-byte frame hands out the previous result and converts
 * the channel it names at that moment. The input voltage is either forced by a control request or
 * modelled from the lamps, the scene, the thermal model and the USB state, and is then scaled by
 * the channel's divider to a 12-bit count. Requests are checked in full before anything is stored.
 * Settings and readings share the world's recursive mutex, which methods here may take again while
 * a caller holds it.
 */
#include "SimAdc.h"

#include "SimCamera.h"
#include "SimLamps.h"
#include "SimSetting.h"
#include "SimThermal.h"
#include "sim/board/SimBoard.h"
#include "sim/board/SimTraceEvent.h"
#include "sim/board/SimUsbGadget.h"
#include "sim/board/SimWorld.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace
{
// The index is the channel number in the command nibble, so this order must match FACTORS and the
// cases of ModelVolts.
const char* const CHANNEL_NAMES[SimAdc::NUM_INPUTS] = {
    "POWER24",  "GLOSSSENSOR", "UNITTEMP", "POWER3", "POWER6", "POWER12", "LED1TEMP",  "LED2TEMP",
    "LED3TEMP", "USBVBUS",     "CAMERA",   "TEST1",  "TEST2",  "TEST3",   "POWERDOWN",
};
const double FACTORS[SimAdc::NUM_INPUTS] = {40.2, 1, 0.5, 3.49, 5.02, 11.0, 1, 1, 1, 5.02, 2, 1, 1, 1, 1};
// Indexed by channel; the zeros at 1 and 2 are fillers, since ModelVolts reads entries 0, 3, 4 and
// 5.
const double SUPPLY_VOLTS[] = {24.0, 0, 0, 3.30, 6.00, 12.0};
constexpr double USB_BUS_V = 5.0;
constexpr double CAMERA_V = 2.80;
constexpr int FIRST_LED = 6;

// The unit sensor: 0.424 V at 0 C, 6.25 mV per degree.
double UnitSensorVolts(double celsius)
{
    return 0.424 + 0.00625 * celsius;
}

// The thermistor divider's curve, {C, V}, falling with temperature.
const double THERMISTOR_CURVE[][2] = {
    {0, 2.060902099},  {5, 1.943786203},  {10, 1.81099152},  {15, 1.665679305}, {20, 1.511927035},
    {25, 1.35501355},  {30, 1.199919995}, {35, 1.051196763}, {40, 0.912370359}, {45, 0.785864979},
    {50, 0.672735922}, {55, 0.573063942}, {60, 0.486561189}, {65, 0.412549407}, {70, 0.350310369},
};
constexpr size_t CURVE_POINTS = sizeof(THERMISTOR_CURVE) / sizeof(THERMISTOR_CURVE[0]);

// A thermistor divider's voltage falls exponentially between the points (and
// beyond the ends), inside the converter's range. The firmware's table is
// linear between them, so it reads a little high off the points.
double ThermistorVolts(double celsius)
{
    // Picks the segment whose upper end is at or above the temperature. k stays between 1 and the
    // last index, so temperatures off the table extend the first or last segment.
    size_t k = 1;
    while (k + 1 < CURVE_POINTS && celsius > THERMISTOR_CURVE[k][0])
        ++k;
    const double* a = THERMISTOR_CURVE[k - 1];
    const double* b = THERMISTOR_CURVE[k];
    // Equal steps in temperature give equal voltage ratios: 27.5 C lies halfway from 25 to 30 C
    // and gives sqrt(1.3550 x 1.1999) = 1.2751 V, where a straight line would give 1.2775 V.
    const double volts = a[1] * std::pow(b[1] / a[1], (celsius - a[0]) / (b[0] - a[0]));
    return std::min(std::max(volts, 0.0), SimAdc::REFERENCE_V);
}

// Accepts a whole number from 0 to 14 or a name in either case; anything else, such as 2.5 or an
// unknown name, gives -1.
int ChannelArgument(const QJsonValue& value)
{
    if (value.isDouble())
    {
        const double number = value.toDouble();
        return number >= 0 && number < SimAdc::NUM_INPUTS && number == std::floor(number) ? value.toInt()
                                                                                          : -1;
    }
    const QString name = value.toString().toUpper();
    for (int channel = 0; channel < SimAdc::NUM_INPUTS; ++channel)
        if (name == QLatin1String(CHANNEL_NAMES[channel]))
            return channel;
    return -1;
}
} // namespace

SimAdc::SimAdc(SimWorld& world, SimThermal& thermal, SimUsbGadget& usb)
    : m_World(world), m_Thermal(thermal), m_Usb(usb)
{
}

std::shared_ptr<void> SimAdc::Install(SimWorld& world)
{
    // The thermal model, lamps and camera are looked up right here, so they must exist before this
    // runs, and they are kept as plain references, so they must outlive the converter's use.
    auto adc = std::make_shared<SimAdc>(world, SimBoard::Chip<SimThermal>("thermal"), SimBoard::UsbGadget());
    SimLamps& lamps = SimBoard::Chip<SimLamps>("lamps");
    SimCamera& camera = SimBoard::Chip<SimCamera>("camera");
    adc->SetGlossSource(
        [&lamps, &camera]
        {
            // Lamp 2 at full white over a surface of 50 gloss units gives 1.0 x 50 / 100 = 0.5,
            // which is 1.0 V at the default 2.0 V full scale. The scene is fetched at each call,
            // so a replaced scene counts from the next conversion.
            double light = 0.0;
            for (int lamp = 1; lamp <= SimLamps::NUM_LAMPS; ++lamp)
                light += GLOSS_WEIGHTS[lamp - 1] * lamps.State(lamp).white;
            // The specular light of the surface under the port: full scale at 100 gloss units.
            return light * camera.Scene()->Gloss() / 100.0;
        });
    world.AttachSpiDevice(BUS, CHIP_SELECT, adc);
    world.SetPinSource(EOC_PIN, [adc] { return !adc->EocStuck(); });
    world.AddControlForm(QStringLiteral("adc.get"), {});
    world.AddControlForm(QStringLiteral("adc.set"), {},
                         {QStringLiteral("channel"), QStringLiteral("volts"), QStringLiteral("model"),
                          QStringLiteral("eoc_stuck"), QStringLiteral("gloss_dark_volts"),
                          QStringLiteral("gloss_full_volts")});
    AddGetSetControls(world, QStringLiteral("adc"), adc);
    return adc;
}

void SimAdc::SetGlossSource(GlossSource source)
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    m_Gloss = std::move(source);
}

double SimAdc::Factor(int channel)
{
    return channel >= 0 && channel < NUM_INPUTS ? FACTORS[channel] : 1.0;
}

double SimAdc::ModelVolts(int channel)
{
    switch (channel)
    {
    case 0:
    case 3:
    case 4:
    case 5:
        return SUPPLY_VOLTS[channel];
    case 1:
        return m_GlossDarkV + (m_Gloss ? m_GlossFullV * m_Gloss() : 0.0);
    case 2:
        return UnitSensorVolts(m_Thermal.Ambient());
    case 6:
    case 7:
    case 8:
    {
        const int lamp = channel - FIRST_LED + 1;
        // An open or shorted thermistor pins the input to one end of the range whatever the lamp's
        // temperature.
        switch (m_Thermal.Thermistor(lamp))
        {
        case SimThermal::eThermistor::Open:
            return REFERENCE_V;
        case SimThermal::eThermistor::Short:
            return 0.0;
        case SimThermal::eThermistor::Ok:
            break;
        }
        return ThermistorVolts(m_Thermal.Temperature(lamp));
    }
    case 9:
        return m_Usb.HostConnected() ? USB_BUS_V : 0.0;
    case 10:
        return CAMERA_V;
    case 11:
        return REFERENCE_V / 2;
    case 13:
        return REFERENCE_V;
    default:
        return 0.0;
    }
}

double SimAdc::Volts(int channel)
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    if (channel < 0 || channel >= NUM_INPUTS)
        return 0.0;
    return m_Forced[static_cast<size_t>(channel)] ? m_ForcedVolts[static_cast<size_t>(channel)]
                                                  : ModelVolts(channel);
}

uint16_t SimAdc::Raw(int channel)
{
    // One count is factor x 2.5 / 4096 input volts: 24.0 V at factor 40.2 gives 978.1, so 978. The
    // clamp comes before the cast because converting a negative or too large double to uint16_t is
    // undefined.
    const double counts = std::round(Volts(channel) / (Factor(channel) * REFERENCE_V / 4096.0));
    return static_cast<uint16_t>(std::min(std::max(counts, 0.0), 4095.0));
}

bool SimAdc::EocStuck() const
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    return m_EocStuck;
}

void SimAdc::Frame(std::vector<SimSpiSegment>& segments)
{
    // One command per chip-select frame: one byte configures, two convert.
    if (segments.size() != 1 || segments[0].tx.empty() || segments[0].tx.size() > 2)
    {
        // A malformed frame is traced and leaves both the receive bytes and the pending result as
        // they were.
        QJsonArray tx;
        for (const SimSpiSegment& segment : segments)
            tx.append(SimHex(segment.tx));
        QJsonObject data;
        data[QStringLiteral("tx")] = tx;
        data[QStringLiteral("reason")] = QStringLiteral("a frame is one transfer of one or two bytes");
        m_World.Trace(QStringLiteral("violation"), Name(), data);
        return;
    }
    SimSpiSegment& segment = segments[0];
    // A configuration byte keeps the pending result for the next two-byte frame.
    if (segment.tx.size() == 1)
        return;
    // The count goes out left-aligned in 16 bits: 978 = 0x3D2 is sent as 0x3D, 0x20. This must
    // happen before m_Pending is overwritten below, as the answer to a channel arrives one
    // two-byte frame after its command.
    segment.rx[0] = static_cast<uint8_t>(m_Pending >> 4);
    segment.rx[1] = static_cast<uint8_t>((m_Pending & 0xF) << 4);
    const int channel = segment.tx[0] >> 4;
    // Sampled now, so a voltage changed before the next frame does not alter this result. Command
    // 15 is past the last input and leaves 0.
    m_Pending = channel < NUM_INPUTS ? Raw(channel) : 0;
}

QString SimAdc::Apply(const QJsonObject& request)
{
    for (auto it = request.begin(); it != request.end(); ++it)
        if (it.key() != QLatin1String("op") && it.key() != QLatin1String("id") &&
            it.key() != QLatin1String("channel") && it.key() != QLatin1String("volts") &&
            it.key() != QLatin1String("model") && it.key() != QLatin1String("eoc_stuck") &&
            it.key() != QLatin1String("gloss_dark_volts") && it.key() != QLatin1String("gloss_full_volts"))
            return QStringLiteral("unknown key %1").arg(it.key());
    const bool forChannel =
        request.contains(QStringLiteral("volts")) || request.contains(QStringLiteral("model"));
    int channel = -1;
    if (forChannel || request.contains(QStringLiteral("channel")))
    {
        channel = ChannelArgument(request.value(QStringLiteral("channel")));
        if (channel < 0)
            return QStringLiteral("channel must be a channel name or 0 to 14");
        // Both sides true means volts together with model: true, both false means neither. Either
        // way the request is refused, so once a channel is named exactly one of the two must be
        // given.
        if (request.contains(QStringLiteral("volts")) == request.value(QStringLiteral("model")).toBool())
            return QStringLiteral("a channel takes \"volts\" or \"model\": true");
        if (request.contains(QStringLiteral("volts")) && !request.value(QStringLiteral("volts")).isDouble())
            return QStringLiteral("volts must be a number");
    }
    if (request.contains(QStringLiteral("model")) && !request.value(QStringLiteral("model")).isBool())
        return QStringLiteral("model must be true or false");
    if (request.contains(QStringLiteral("eoc_stuck")) && !request.value(QStringLiteral("eoc_stuck")).isBool())
        return QStringLiteral("eoc_stuck must be true or false");
    for (const char* key : {"gloss_dark_volts", "gloss_full_volts"})
        if (request.contains(QLatin1String(key)) && !request.value(QLatin1String(key)).isDouble())
            return QStringLiteral("%1 must be a number").arg(QLatin1String(key));

    // From here on nothing can be refused, so the changes are made together under one lock.
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    if (channel >= 0)
    {
        const size_t index = static_cast<size_t>(channel);
        m_Forced[index] = request.contains(QStringLiteral("volts"));
        m_ForcedVolts[index] = request.value(QStringLiteral("volts")).toDouble();
    }
    if (request.contains(QStringLiteral("eoc_stuck")))
        m_EocStuck = request.value(QStringLiteral("eoc_stuck")).toBool();
    if (request.contains(QStringLiteral("gloss_dark_volts")))
        m_GlossDarkV = request.value(QStringLiteral("gloss_dark_volts")).toDouble();
    if (request.contains(QStringLiteral("gloss_full_volts")))
        m_GlossFullV = request.value(QStringLiteral("gloss_full_volts")).toDouble();
    return QString();
}

QJsonObject SimAdc::State()
{
    // One lock over the whole loop keeps the listed channels consistent with each other; Volts and
    // Raw take it again inside.
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    QJsonArray channels;
    for (int channel = 0; channel < NUM_INPUTS; ++channel)
    {
        QJsonObject entry;
        entry[QStringLiteral("channel")] = channel;
        entry[QStringLiteral("name")] = QLatin1String(CHANNEL_NAMES[channel]);
        entry[QStringLiteral("volts")] = Volts(channel);
        entry[QStringLiteral("raw")] = Raw(channel);
        entry[QStringLiteral("forced")] = m_Forced[static_cast<size_t>(channel)];
        channels.append(entry);
    }
    QJsonObject state;
    state[QStringLiteral("channels")] = channels;
    state[QStringLiteral("eoc_stuck")] = m_EocStuck;
    state[QStringLiteral("gloss_dark_volts")] = m_GlossDarkV;
    state[QStringLiteral("gloss_full_volts")] = m_GlossFullV;
    return state;
}
