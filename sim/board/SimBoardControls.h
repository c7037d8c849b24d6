#pragma once

// The board's own control-socket operations: "ping", the world's ("trace.",
// "fault.", "time.") and those of the kernel stand-ins ("pin.", "pwm.",
// "key.", "usb."). Chip models register theirs as they are attached.

class SimEvdevNode;
class SimSysfsGpio;
class SimSysfsPwm;
class SimUsbGadget;
class SimWorld;

namespace SimBoardControls
{
void Add(SimWorld& world, SimSysfsGpio& gpio, SimSysfsPwm& pwm, SimEvdevNode& keypad, SimUsbGadget& usb);
} // namespace SimBoardControls
