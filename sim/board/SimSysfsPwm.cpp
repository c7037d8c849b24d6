/*
 * Serves the sysfs PWM tree for a number of chips, each with the single channel "pwm0". The
 * constructor adds the chip's own nodes; Export adds the four channel nodes, and Unexport retires
 * and removes them. A write to a channel node copies the chip's state, changes one member and
 * hands the copy to Apply, which refuses it or stores it, traces it and calls the listeners. The
 * vector of chips gets its size in the constructor and keeps it, so references to its elements
 * stay valid.
 */
#include "SimSysfsPwm.h"

#include "SimAttribute.h"
#include "SimKernelText.h"
#include "SimWorld.h"

#include <QJsonObject>

#include <cerrno>

namespace
{
// The path "pwm0/" and the single state in Chip both rest on this being 1; a larger number would
// need a state and a directory for each channel.
constexpr uint32_t NPWM = 1;
}

SimSysfsPwm::SimSysfsPwm(SimWorld& world, uint32_t chips) : m_World(world), m_Chips(chips)
{
    for (uint32_t chip = 0; chip < chips; ++chip)
    {
        const QString device = QStringLiteral("pwmchip%1").arg(chip);
        m_World.AddNode(ChipDir(chip) + QLatin1String("export"),
                        std::make_shared<SimAttribute>(m_World, device, nullptr,
                                                       [this, chip](const std::string& t)
                                                       { return Export(chip, t); }));
        m_World.AddNode(ChipDir(chip) + QLatin1String("unexport"),
                        std::make_shared<SimAttribute>(m_World, device, nullptr,
                                                       [this, chip](const std::string& t)
                                                       { return Unexport(chip, t); }));
        // The null store callback makes this node the counterpart of the two above: it can be
        // shown but takes no value.
        m_World.AddNode(ChipDir(chip) + QLatin1String("npwm"),
                        std::make_shared<SimAttribute>(
                            m_World, device, [] { return std::to_string(NPWM) + "\n"; }, nullptr));
    }
}

QString SimSysfsPwm::ChipDir(uint32_t chip) const
{
    return QStringLiteral("/sys/class/pwm/pwmchip%1/").arg(chip);
}

SimPwmState SimSysfsPwm::State(uint32_t chip) const
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    // An unknown chip yields a default state, which reads as not exported, so the caller gets no
    // separate error.
    return chip < m_Chips.size() ? m_Chips[chip].state : SimPwmState();
}

void SimSysfsPwm::AddListener(Listener listener)
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    m_Listeners.push_back(std::move(listener));
}

int SimSysfsPwm::Apply(uint32_t chip, const SimPwmState& next, const char* attribute, uint64_t value)
{
    // The whole state is judged, not just the member written, so order matters to the writer. On a
    // fresh channel the period is 0, and duty_cycle or enable is refused until a period is set.
    // With period 1000 and duty 800, a period of 500 is refused until the duty is 500 or less.
    if (next.period == 0 || next.duty > next.period)
        return -EINVAL;
    // Stored before the listeners run, so that one calling State sees the same values it was
    // passed.
    m_Chips[chip].state = next;
    QJsonObject data;
    data[QStringLiteral("chip")] = static_cast<int>(chip);
    data[QStringLiteral("attribute")] = QLatin1String(attribute);
    data[QStringLiteral("value")] = static_cast<double>(value);
    m_World.Trace(QStringLiteral("pwm"), QStringLiteral("pwmchip%1").arg(chip), data);
    for (const Listener& listener : m_Listeners)
        listener(chip, next);
    m_World.Notify();
    return 0;
}

int SimSysfsPwm::Export(uint32_t chip, const std::string& text)
{
    unsigned long long channel = 0;
    if (!SimKernelText::ToULong(text, 0, &channel))
        return -EINVAL;
    // Text that does not parse is EINVAL, a number without a channel is ENODEV; 1 is the first
    // such number.
    if (channel >= NPWM)
        return -ENODEV;
    Chip& c = m_Chips[chip];
    if (c.state.exported)
        return -EBUSY;
    // Set directly and not through Apply, which would refuse a period of 0. The listeners are not
    // called for an export.
    c.state = SimPwmState();
    c.state.exported = true;

    const QString device = QStringLiteral("pwmchip%1").arg(chip);
    const QString dir = ChipDir(chip) + QLatin1String("pwm0/");
    auto period = std::make_shared<SimAttribute>(
        m_World, device, [this, chip] { return std::to_string(m_Chips[chip].state.period) + "\n"; },
        [this, chip](const std::string& t)
        {
            unsigned long long v = 0;
            if (!SimKernelText::ToULong(t, 0, &v))
                return -EINVAL;
            // Works on a copy, so a refusal in Apply leaves the stored state as it was. The other
            // store callbacks do the same.
            SimPwmState next = m_Chips[chip].state;
            next.period = v;
            return Apply(chip, next, "period", v);
        });
    auto duty = std::make_shared<SimAttribute>(
        m_World, device, [this, chip] { return std::to_string(m_Chips[chip].state.duty) + "\n"; },
        [this, chip](const std::string& t)
        {
            unsigned long long v = 0;
            if (!SimKernelText::ToULong(t, 0, &v))
                return -EINVAL;
            SimPwmState next = m_Chips[chip].state;
            next.duty = v;
            return Apply(chip, next, "duty_cycle", v);
        });
    auto enable = std::make_shared<SimAttribute>(
        m_World, device, [this, chip] { return std::string(m_Chips[chip].state.enabled ? "1\n" : "0\n"); },
        [this, chip](const std::string& t)
        {
            long long v = 0;
            // Stricter than the GPIO value file: a number other than 0 or 1 is refused.
            if (!SimKernelText::ToLong(t, 0, &v) || (v != 0 && v != 1))
                return -EINVAL;
            SimPwmState next = m_Chips[chip].state;
            next.enabled = v == 1;
            return Apply(chip, next, "enable", static_cast<uint64_t>(v));
        });
    auto polarity = std::make_shared<SimAttribute>(
        m_World, device,
        [this, chip] { return std::string(m_Chips[chip].state.inversed ? "inversed\n" : "normal\n"); },
        [this, chip](const std::string& t)
        {
            const bool normal = SimKernelText::Equal(t, "normal");
            if (!normal && !SimKernelText::Equal(t, "inversed"))
                return -EINVAL;
            // Checked before the new value is compared with the old, so even writing the polarity
            // already in force is EBUSY while enabled.
            if (m_Chips[chip].state.enabled)
                return -EBUSY;
            SimPwmState next = m_Chips[chip].state;
            next.inversed = !normal;
            return Apply(chip, next, "polarity", normal ? 0 : 1);
        });
    c.attributes = {period, duty, enable, polarity};
    m_World.AddNode(dir + QLatin1String("period"), period);
    m_World.AddNode(dir + QLatin1String("duty_cycle"), duty);
    m_World.AddNode(dir + QLatin1String("enable"), enable);
    m_World.AddNode(dir + QLatin1String("polarity"), polarity);
    return 0;
}

int SimSysfsPwm::Unexport(uint32_t chip, const std::string& text)
{
    unsigned long long channel = 0;
    if (!SimKernelText::ToULong(text, 0, &channel))
        return -EINVAL;
    if (channel >= NPWM)
        return -ENODEV;
    Chip& c = m_Chips[chip];
    if (!c.state.exported)
        return -ENODEV;
    // Retired while the chip still holds them; the list is cleared afterwards, and a later export
    // builds new attributes.
    for (auto& attribute : c.attributes)
        attribute->Retire();
    c.attributes.clear();
    const QString dir = ChipDir(chip) + QLatin1String("pwm0/");
    for (const char* name : {"period", "duty_cycle", "enable", "polarity"})
        m_World.RemoveNode(dir + QLatin1String(name));
    // The kernel switches a channel off when it is released.
    c.state = SimPwmState();
    // The listeners get the cleared state with duty 0 and enabled false, so a model that follows
    // the duty cycle stops too. Apply cannot do this, as it refuses a period of 0.
    for (const Listener& listener : m_Listeners)
        listener(chip, c.state);
    return 0;
}
