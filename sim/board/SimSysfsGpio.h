#pragma once

// The kernel's sysfs GPIO interface over the world's pins: "export" creates
// "gpioN/" with direction, value, edge and active_low; a pin already
// requested (exported, or held by a kernel module) is EBUSY; unexporting a pin
// that is not exported is EINVAL; a value write on an input is EPERM; an edge
// on an output, or an output with an edge, is EIO; values are live.

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

class SimAttribute;
class SimWorld;

class SimSysfsGpio
{
public:
    explicit SimSysfsGpio(SimWorld& world);

    bool IsExported(uint32_t pin) const;
    // A kernel module (the trigger) takes or releases a pin; false when it is in use.
    bool Claim(uint32_t pin);
    void Release(uint32_t pin);
    QString Edge(uint32_t pin) const;

private:
    struct Exported
    {
        std::string edge = "none";
        bool activeLow = false;
        std::shared_ptr<SimAttribute> attributes[4];
    };
    int Export(const std::string& text);
    int Unexport(const std::string& text);
    void Remove(uint32_t pin);
    QString PinDir(uint32_t pin) const;

    SimWorld& m_World;
    std::map<uint32_t, Exported> m_Exported;
    std::set<uint32_t> m_Claimed;
};
