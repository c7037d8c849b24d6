#pragma once

// The simulated instrument board as a whole: builds the world with the
// board's device nodes and chips, applies "$ZEL_ROOT/sim/config.json", installs
// itself behind the OS-call seam and opens the control socket
// "$ZEL_ROOT/sim/control.sock". Also the in-process access point for tests.

#include <QJsonObject>
#include <QString>

struct SimFault;

class SimEeprom;
class SimEvdevNode;
class SimSysfsGpio;
class SimSysfsPwm;
class SimTriggerModule;
class SimUsbGadget;
class SimWorld;

namespace SimBoard
{
// Start() when the platform is the simulated one; true when the board runs.
bool StartIfSelected();
// Idempotent; false when the start-up settings could not be read (the board
// then runs with the defaults).
bool Start();
// Takes the board away from the seam and closes the socket (tests restart it);
// device calls blocked in it end (EINTR), and it returns once no call that
// reached the board is left.
void Stop();
bool IsRunning();

// While running:
SimWorld& World();
SimSysfsGpio& Gpio();
SimSysfsPwm& Pwm();
SimTriggerModule& TriggerModule();
SimEvdevNode& Keypad();
SimEeprom& Eeprom();
SimUsbGadget& UsbGadget();
// A chip model by its name in the chip table (SimChip.h), as its own class.
void* ChipModel(const char* name);
template <class T> T& Chip(const char* name)
{
    return *static_cast<T*>(ChipModel(name));
}

QString Folder();            // "$ZEL_ROOT/sim"
QString ConfigPath();        // "$ZEL_ROOT/sim/config.json"
QString ControlSocketPath(); // "$ZEL_ROOT/sim/control.sock"
QString EepromImagePath();   // "$ZEL_ROOT/sim/eeprom.bin"
QString UsbHostSocketPath(); // "$ZEL_ROOT/sim/usb-host.sock"

// Applies settings in the form of config.json (also the socket's "config" message).
// Unknown keys are refused; false and `error` say which.
bool ApplySettings(const QJsonObject& settings, QString* error);
// A fault in the form of config.json's "faults" entries: {"absent": bool,
// "errno": name or number, "after": n, "count": n}.
bool ParseFault(const QJsonObject& object, SimFault* fault, QString* error);
QJsonObject FaultToJson(const SimFault& fault);
} // namespace SimBoard
