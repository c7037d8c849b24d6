#pragma once

// The kernel's sysfs PWM interface: "/sys/class/pwm/pwmchipN/" with export,
// unexport and npwm; "pwm0/" with period, duty_cycle, enable and polarity.
// As in the kernel, every change is applied as a whole state that must have a
// period above 0 and a duty cycle not above the period (else EINVAL); a
// channel beyond npwm, or unexporting one not exported, is ENODEV; exporting
// twice is EBUSY; the polarity cannot change while enabled (EBUSY).

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class SimAttribute;
class SimWorld;

struct SimPwmState
{
    bool exported = false;
    uint64_t period = 0;
    uint64_t duty = 0;
    bool enabled = false;
    bool inversed = false;
};

class SimSysfsPwm
{
public:
    using Listener = std::function<void(uint32_t chip, const SimPwmState& state)>;

    SimSysfsPwm(SimWorld& world, uint32_t chips);

    SimPwmState State(uint32_t chip) const;
    // Called after every accepted change (heater models follow the duty cycle).
    void AddListener(Listener listener);

private:
    struct Chip
    {
        SimPwmState state;
        std::vector<std::shared_ptr<SimAttribute>> attributes;
    };
    int Export(uint32_t chip, const std::string& text);
    int Unexport(uint32_t chip, const std::string& text);
    int Apply(uint32_t chip, const SimPwmState& next, const char* attribute, uint64_t value);
    QString ChipDir(uint32_t chip) const;

    SimWorld& m_World;
    std::vector<Chip> m_Chips;
    std::vector<Listener> m_Listeners;
};
