#pragma once

// SYSTEM UPGRADE: the firmware images of the version volume, the next and
// default image in "version.ini", image uploads and the kernel upgrade.

#include "HandlerDef.h"

#include <QString>
#include <QUuid>

SCP CmdHandler_SystemUpgrade(SCP packet);

// Puts the SYSTEM UPGRADE row into the command table.
void RegisterSystemUpgradeCommands();

// Digits and underscores whose number (leading zeros and underscores taken
// away) reads as a signed 32-bit integer, as "1_0".
bool IsFirmwareImageName(const QString& name);

// Drops the uploads of a command source that has gone.
void SystemUpgrade_ForgetSource(const QUuid& source);
