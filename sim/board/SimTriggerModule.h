#pragma once

// The camera trigger kernel module: "/sys/morva-trigger/trigger/" with "gpio"
// (the pin it takes over, like a kernel driver: an exported pin is EBUSY),
// "activeHigh" (0 or 1) and the write-only "trigger", which fires the pulse
// request written to it (EINVAL before a pin was given).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class SimSysfsGpio;
class SimWorld;

class SimTriggerModule
{
public:
    using Listener = std::function<void(int64_t request)>;

    SimTriggerModule(SimWorld& world, SimSysfsGpio& gpio);

    int Pin() const;
    bool ActiveHigh() const;
    uint64_t Pulses() const;
    // Called for every accepted trigger write (the camera model makes a frame).
    void AddListener(Listener listener);

private:
    int StorePin(const std::string& text);
    int StoreTrigger(const std::string& text);

    SimWorld& m_World;
    SimSysfsGpio& m_Gpio;
    int m_Pin = -1;
    bool m_bActiveHigh = true;
    uint64_t m_Pulses = 0;
    std::vector<Listener> m_Listeners;
};
