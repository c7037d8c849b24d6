#pragma once

// The simulated filter wheel and its controller as tests see them, in process.

#include "sim/factory/SimProvision.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace Wheel
{
// Settings as "wheel.set" takes them; a refusal fails the test.
void Set(const QJsonObject& settings);
// The wheel's true angle in steps from the open slot.
int Angle();
// Whether the controller reports motion.
bool Moving();
// The bytes the controller holds in a register, in hex.
QString Stored(uint8_t reg);
// The controller's frames since the trace sequence `seq`: a write as its
// bytes, a read as its command bytes, '>' and what came back.
QStringList Frames(uint64_t seq);
} // namespace Wheel

// What a calibrated unit keeps in its factory volume, for the tests that need
// a provisioned root: the wheel's learned home offset, the simulated wheel's
// true one, as provisioning writes it.
namespace ProvisionedRoot
{
constexpr int HOME_OFFSET = SimProvision::HOME_OFFSET;
void Write(const QString& root);
} // namespace ProvisionedRoot
