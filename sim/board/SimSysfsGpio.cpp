/*
 * Serves the sysfs GPIO tree over the pins of a SimWorld. The constructor adds the two control
 * nodes, whose store callbacks lead to Export and Unexport; Export builds four attribute nodes for
 * a pin and Remove takes them down again. Level and direction live in the world, while edge and
 * active_low live in the m_Exported entry that the callbacks look up by pin number. A pin is never
 * in m_Exported and m_Claimed at once, since Export and Claim each check both. The callbacks
 * capture this, so the object must outlive their use.
 */
#include "SimSysfsGpio.h"

#include "SimAttribute.h"
#include "SimKernelText.h"
#include "SimWorld.h"

#include <cerrno>

SimSysfsGpio::SimSysfsGpio(SimWorld& world) : m_World(world)
{
    // The null callback stands where the readable attributes pass their show function, so this
    // node has a store and nothing to read.
    m_World.AddNode(QStringLiteral("/sys/class/gpio/export"),
                    std::make_shared<SimAttribute>(m_World, QStringLiteral("gpio"), nullptr,
                                                   [this](const std::string& text) { return Export(text); }));
    m_World.AddNode(QStringLiteral("/sys/class/gpio/unexport"),
                    std::make_shared<SimAttribute>(m_World, QStringLiteral("gpio"), nullptr,
                                                   [this](const std::string& text)
                                                   { return Unexport(text); }));
}

bool SimSysfsGpio::IsExported(uint32_t pin) const
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    return m_Exported.count(pin) != 0;
}

bool SimSysfsGpio::Claim(uint32_t pin)
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    // A refusal changes nothing. Claiming is not counted: a second Claim of the same pin fails
    // even for the holder, until Release.
    if (pin >= SimWorld::NUM_PINS || m_Exported.count(pin) || m_Claimed.count(pin))
        return false;
    m_Claimed.insert(pin);
    return true;
}

void SimSysfsGpio::Release(uint32_t pin)
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    // Erasing a number that is not in the set does nothing, so releasing an unclaimed pin has no
    // effect.
    m_Claimed.erase(pin);
}

QString SimSysfsGpio::Edge(uint32_t pin) const
{
    std::lock_guard<std::recursive_mutex> lock(m_World.Mutex());
    const auto it = m_Exported.find(pin);
    // A null string means "not exported", which keeps it apart from the word "none" of an exported
    // pin without an edge.
    return it == m_Exported.end() ? QString() : QString::fromStdString(it->second.edge);
}

QString SimSysfsGpio::PinDir(uint32_t pin) const
{
    return QStringLiteral("/sys/class/gpio/gpio%1/").arg(pin);
}

int SimSysfsGpio::Export(const std::string& text)
{
    long long value = 0;
    // The range is checked on the wide signed value: after the cast below, 4294967296 would have
    // become pin 0.
    if (!SimKernelText::ToLong(text, 0, &value) || value < 0 || value >= SimWorld::NUM_PINS)
        return -EINVAL;
    const uint32_t pin = static_cast<uint32_t>(value);
    if (m_Exported.count(pin) || m_Claimed.count(pin))
        return -EBUSY;

    // Creates the entry with edge "none" and active_low off, so a pin exported again starts from
    // the defaults, not from its earlier settings.
    Exported& entry = m_Exported[pin];
    const QString device = QStringLiteral("gpio%1").arg(pin);

    // The callbacks hold the pin number and look the entry up on each call; a reference to the
    // entry would dangle once Remove erases it.
    auto direction = std::make_shared<SimAttribute>(
        m_World, device, [this, pin] { return std::string(m_World.PinIsOutput(pin) ? "out\n" : "in\n"); },
        [this, pin](const std::string& text)
        {
            const bool in = SimKernelText::Equal(text, "in");
            const bool out = SimKernelText::Equal(text, "out");
            const bool high = SimKernelText::Equal(text, "high");
            const bool low = SimKernelText::Equal(text, "low");
            if (!in && !out && !high && !low)
                return -EINVAL;
            Exported& e = m_Exported[pin];
            if (!in && e.edge != "none")
                return -EIO; // a line used as an interrupt cannot drive
            if (!in)
            {
                // As the kernel: "high" drives the raw line 1, "out" and "low" drive it 0.
                m_World.DrivePin(pin, high);
            }
            // The level was set before this, so the line becomes an output already at its new
            // level and does not show the old one first.
            m_World.SetPinDirection(pin, !in);
            return 0;
        });

    auto valueAttr = std::make_shared<SimAttribute>(
        m_World, device,
        [this, pin]
        {
            // On two bools != is an exclusive or: with active_low set, a high line (true != true)
            // reads 0 and a low line (false != true) reads 1.
            const bool level = m_World.PinLevel(pin) != m_Exported[pin].activeLow;
            return std::string(level ? "1\n" : "0\n");
        },
        [this, pin](const std::string& text)
        {
            if (!m_World.PinIsOutput(pin))
                return -EPERM;
            long long v = 0;
            if (!SimKernelText::ToLong(text, 0, &v))
                return -EINVAL;
            // Any nonzero number counts as 1: writing 5 with active_low set gives true != true and
            // drives the raw line low.
            m_World.DrivePin(pin, (v != 0) != m_Exported[pin].activeLow);
            return 0;
        });

    auto edge = std::make_shared<SimAttribute>(
        m_World, device, [this, pin] { return m_Exported[pin].edge + "\n"; },
        [this, pin](const std::string& text)
        {
            for (const char* word : {"none", "rising", "falling", "both"})
            {
                if (!SimKernelText::Equal(text, word))
                    continue;
                // "none" is accepted on an output. This check and the one in direction keep these
                // files from making a pin both an output and an edge source.
                if (std::string(word) != "none" && m_World.PinIsOutput(pin))
                    return -EIO;
                m_Exported[pin].edge = word;
                return 0;
            }
            return -EINVAL;
        });

    auto activeLow = std::make_shared<SimAttribute>(
        m_World, device, [this, pin] { return std::string(m_Exported[pin].activeLow ? "1\n" : "0\n"); },
        [this, pin](const std::string& text)
        {
            long long v = 0;
            if (!SimKernelText::ToLong(text, 0, &v))
                return -EINVAL;
            m_Exported[pin].activeLow = v != 0;
            return 0;
        });

    entry.attributes[0] = direction;
    entry.attributes[1] = valueAttr;
    entry.attributes[2] = edge;
    entry.attributes[3] = activeLow;
    m_World.AddNode(PinDir(pin) + QLatin1String("direction"), direction);
    m_World.AddNode(PinDir(pin) + QLatin1String("value"), valueAttr);
    m_World.AddNode(PinDir(pin) + QLatin1String("edge"), edge);
    m_World.AddNode(PinDir(pin) + QLatin1String("active_low"), activeLow);
    return 0;
}

int SimSysfsGpio::Unexport(const std::string& text)
{
    long long value = 0;
    if (!SimKernelText::ToLong(text, 0, &value) || value < 0 || value >= SimWorld::NUM_PINS)
        return -EINVAL;
    const uint32_t pin = static_cast<uint32_t>(value);
    if (!m_Exported.count(pin))
        return -EINVAL;
    Remove(pin);
    return 0;
}

void SimSysfsGpio::Remove(uint32_t pin)
{
    // The pin must be exported, as Unexport checks: otherwise operator[] would make a fresh entry
    // with null attributes, and the loop would dereference them.
    Exported& entry = m_Exported[pin];
    for (auto& attribute : entry.attributes)
        attribute->Retire();
    for (const char* name : {"direction", "value", "edge", "active_low"})
        m_World.RemoveNode(PinDir(pin) + QLatin1String(name));
    // Comes last because `entry` refers into the map.
    m_Exported.erase(pin);
}
