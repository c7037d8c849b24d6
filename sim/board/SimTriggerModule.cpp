/*
 * Models a kernel module that owns one pin and accepts pulse requests. A write to "gpio" goes
 * through StorePin, which claims the pin from SimSysfsGpio and so bars it from export; a write to
 * "trigger" goes through StoreTrigger, which counts it, traces it and passes the request to the
 * listeners. The pin has to be stored first. No pulse is driven on the pin here: the listeners act
 * on the request number.
 */
#include "SimTriggerModule.h"

#include "SimAttribute.h"
#include "SimKernelText.h"
#include "SimSysfsGpio.h"
#include "SimWorld.h"

#include <QJsonObject>

#include <cerrno>

namespace
{
const QString DEVICE = QStringLiteral("trigger");
const QString DIR = QStringLiteral("/sys/morva-trigger/trigger/");
} // namespace

SimTriggerModule::SimTriggerModule(SimWorld& world, SimSysfsGpio& gpio) : m_World(world), m_Gpio(gpio)
{
    // Reads as -1 until a pin has been stored.
    m_World.AddNode(DIR + QLatin1String("gpio"),
                    std::make_shared<SimAttribute>(
                        m_World, DEVICE, [this] { return std::to_string(m_Pin) + "\n"; },
                        [this](const std::string& text) { return StorePin(text); }));
    m_World.AddNode(DIR + QLatin1String("trigger"),
                    std::make_shared<SimAttribute>(m_World, DEVICE, nullptr,
                                                   [this](const std::string& text)
                                                   { return StoreTrigger(text); }));
    m_World.AddNode(DIR + QLatin1String("activeHigh"),
                    std::make_shared<SimAttribute>(
                        m_World, DEVICE, [this] { return std::string(m_bActiveHigh ? "1\n" : "0\n"); },
                        [this](const std::string& text)
                        {
                            long long v = 0;
                            if (!SimKernelText::ToLong(text, 10, &v) || (v != 0 && v != 1))
                                return -EINVAL;
                            m_bActiveHigh = v == 1;
                            return 0;
                        }));
}

int SimTriggerModule::Pin() const
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    return m_Pin;
}

bool SimTriggerModule::ActiveHigh() const
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    return m_bActiveHigh;
}

uint64_t SimTriggerModule::Pulses() const
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    return m_Pulses;
}

void SimTriggerModule::AddListener(Listener listener)
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    m_Listeners.push_back(std::move(listener));
}

int SimTriggerModule::StorePin(const std::string& text)
{
    long long v = 0;
    if (!SimKernelText::ToLong(text, 10, &v) || v < 0 || v >= SimWorld::NUM_PINS)
        return -EINVAL;
    const uint32_t pin = static_cast<uint32_t>(v);
    // Needed because Claim refuses a pin that is already claimed, even by this module: storing the
    // same pin twice would otherwise be EBUSY.
    if (m_Pin == static_cast<int>(pin))
        return 0;
    // The new pin is claimed before the old one is released, so a refusal leaves the module with
    // its old pin.
    if (!m_Gpio.Claim(pin))
        return -EBUSY;
    if (m_Pin >= 0)
        m_Gpio.Release(static_cast<uint32_t>(m_Pin));
    m_Pin = static_cast<int>(pin);
    m_World.SetPinDirection(pin, true);
    // Puts the pin at its idle level, the opposite of the active one: with activeHigh 1 it is
    // driven low, with 0 high.
    m_World.DrivePin(pin, !m_bActiveHigh);
    return 0;
}

int SimTriggerModule::StoreTrigger(const std::string& text)
{
    long long request = 0;
    if (!SimKernelText::ToLong(text, 10, &request))
        return -EINVAL;
    if (m_Pin < 0)
        return -EINVAL;
    // Reached after both checks, so refused writes are not counted.
    ++m_Pulses;
    QJsonObject data;
    data[QStringLiteral("pin")] = m_Pin;
    data[QStringLiteral("request")] = static_cast<double>(request);
    data[QStringLiteral("activeHigh")] = m_bActiveHigh;
    m_World.Trace(QStringLiteral("trigger"), DEVICE, data);
    for (const Listener& listener : m_Listeners)
        listener(request);
    m_World.Notify();
    return 0;
}
