/*
 * Simulates one tilt sensor that can pose as either of two I2C parts. Both bus addresses lead to
 * one shared model, and the selected variant decides which of them answers. A bus transaction
 * moves a register pointer, stores written bytes and computes the axis bytes at read time from the
 * pose, the shake and the variant's scale. Control requests change the same state from outside, so
 * it sits behind one mutex, which has to be recursive because a transaction calls the locking
 * count method while it holds the lock.
 */
#include "SimAccelerometer.h"

#include "sim/board/SimControlServer.h"
#include "sim/board/SimWorld.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cerrno>
#include <cmath>

// Binds one bus address to one variant and passes its traffic to the shared model. It holds a
// plain reference, so the model must outlive it; the shared pointers captured by the setting and
// control handlers and returned by Install keep the model alive.
class SimAccelerometer::Chip : public SimI2cDevice
{
public:
    Chip(SimAccelerometer& model, Variant variant) : m_Model(model), m_Variant(variant) {}
    QString Name() const override { return QStringLiteral("accelerometer"); }
    int Transaction(std::vector<SimI2cMessage>& messages) override
    {
        return m_Model.Transaction(m_Variant, messages);
    }

private:
    SimAccelerometer& m_Model;
    Variant m_Variant;
};

namespace
{
// Named poses, in g on the instrument's axes.
struct NamedPose
{
    const char* name;
    double x, y, z;
};
// After the axis turn in ChipCounts, NORMAL puts +1 g on chip register 2 (-x), BACK on register 1
// (z) and OTHER on register 0 (y); variant A then reads 21 there and variant B 90.
constexpr NamedPose POSES[] = {
    {"NORMAL", -1.0, 0.0, 0.0},
    {"BACK", 0.0, 0.0, 1.0},
    {"OTHER", 0.0, 1.0, 0.0},
};

QString VariantName(SimAccelerometer::Variant variant)
{
    switch (variant)
    {
    case SimAccelerometer::Variant::A:
        return QStringLiteral("A");
    case SimAccelerometer::Variant::B:
        return QStringLiteral("B");
    default:
        return QStringLiteral("none");
    }
}

bool ParseVariant(const QString& text, SimAccelerometer::Variant* variant)
{
    if (text == QLatin1String("A"))
        *variant = SimAccelerometer::Variant::A;
    else if (text == QLatin1String("B"))
        *variant = SimAccelerometer::Variant::B;
    else if (text == QLatin1String("none"))
        *variant = SimAccelerometer::Variant::None;
    else
        return false;
    return true;
}
} // namespace

SimAccelerometer::SimAccelerometer(SimWorld& world) : m_World(world)
{
    m_RegsB[0x0F] = 0x33;
}

std::shared_ptr<void> SimAccelerometer::Install(SimWorld& world)
{
    auto model = std::make_shared<SimAccelerometer>(world);
    world.AttachI2cDevice(BUS, ADDRESS_A, std::make_shared<Chip>(*model, Variant::A), false);
    world.AttachI2cDevice(BUS, ADDRESS_B, std::make_shared<Chip>(*model, Variant::B), false);
    world.AddSetting(QStringLiteral("accel"),
                     [model](const QJsonValue& value)
                     {
                         Variant variant;
                         if (!ParseVariant(value.toString(), &variant))
                             return QStringLiteral("accel must be A, B or none");
                         model->SetVariant(variant);
                         return QString();
                     });
    world.AddControlForm(QStringLiteral("accel.get"), {});
    world.AddControlForm(QStringLiteral("accel.set"), {},
                         {QStringLiteral("pose"), QStringLiteral("shake_ms"), QStringLiteral("alert")});
    world.AddControl(QStringLiteral("accel."),
                     [model](const QJsonObject& request, QJsonObject& answer)
                     {
                         const QString op = SimControlServer::OpOf(request);
                         if (op == QLatin1String("accel.set"))
                         {
                             // Checked whole first: a refused request changes nothing.
                             const QJsonValue pose = request.value(QStringLiteral("pose"));
                             std::array<double, 3> xyz{};
                             const NamedPose* found = nullptr;
                             for (const NamedPose& named : POSES)
                                 if (pose.isString() && pose.toString() == QLatin1String(named.name))
                                     found = &named;
                             if (found != nullptr)
                                 xyz = {{found->x, found->y, found->z}};
                             else if (pose.isArray() && pose.toArray().size() == 3 &&
                                      std::all_of(pose.toArray().begin(), pose.toArray().end(),
                                                  [](const QJsonValue& v) { return v.isDouble(); }))
                                 for (int i = 0; i < 3; ++i)
                                     xyz[static_cast<size_t>(i)] = pose.toArray().at(i).toDouble();
                             else if (!pose.isUndefined())
                                 return QStringLiteral("pose must be NORMAL, BACK, OTHER or [x, y, z]");
                             // -1 lies outside the accepted range, so it marks a request without
                             // shake_ms. A given 0 still reaches Shake and ends a running shake at
                             // once.
                             int64_t ms = -1;
                             QString error;
                             if (!SimControlServer::TakeInteger(request, "shake_ms", 0, 600000, &ms, &error))
                                 return QStringLiteral("shake_ms must be 0 to 600000");
                             const QJsonValue alert = request.value(QStringLiteral("alert"));
                             if (!alert.isUndefined() && !alert.isBool())
                                 return QStringLiteral("alert must be true or false");
                             if (!pose.isUndefined())
                                 model->SetPose(xyz[0], xyz[1], xyz[2]);
                             if (ms >= 0)
                                 model->Shake(ms);
                             if (!alert.isUndefined())
                                 model->SetAlert(alert.toBool());
                         }
                         else if (op != QLatin1String("accel.get"))
                             return SimControlServer::UnknownOp(op);
                         const std::array<double, 3> now = model->Pose();
                         answer[QStringLiteral("variant")] = VariantName(model->GetVariant());
                         answer[QStringLiteral("pose")] = QJsonArray{now[0], now[1], now[2]};
                         answer[QStringLiteral("counts")] =
                             QJsonArray{model->ChipCounts(0), model->ChipCounts(1), model->ChipCounts(2)};
                         return QString();
                     });
    return model;
}

void SimAccelerometer::SetVariant(Variant variant)
{
    // Registers and pointers of both variants are kept over a switch, so a part selected again
    // still has its earlier configuration.
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Variant = variant;
}

SimAccelerometer::Variant SimAccelerometer::GetVariant() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_Variant;
}

void SimAccelerometer::SetPose(double x, double y, double z)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Pose = {{x, y, z}};
}

std::array<double, 3> SimAccelerometer::Pose() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return PoseNow();
}

void SimAccelerometer::Shake(int64_t durationMs)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_ShakeUntilUs = m_World.SimTimeUs() + durationMs * 1000;
    // Starting from low with no register read yet, the next read of register 0 flips to high, so
    // the first sweep after this call already shows the displaced pose.
    m_ShakeHigh = false;
    m_LastReadRegister = -1;
}

void SimAccelerometer::SetAlert(bool alert)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Alert = alert;
}

std::array<double, 3> SimAccelerometer::PoseNow() const
{
    std::array<double, 3> pose = m_Pose;
    // m_ShakeHigh goes on toggling with the reads after a shake has ended; the time test is what
    // stops it from moving the pose.
    if (m_ShakeHigh && m_World.SimTimeUs() < m_ShakeUntilUs)
    {
        pose[0] += SHAKE_G;
        pose[1] += SHAKE_G;
    }
    return pose;
}

int SimAccelerometer::ChipCounts(int reg) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    const std::array<double, 3> pose = PoseNow();
    // In variant A a shake adds 8 counts to register 0 and takes 8 from register 2, because x is
    // negated; in variant B the same push is about 34 counts.
    const double g = reg == 0 ? pose[1] : reg == 1 ? pose[2] : -pose[0];
    // The value is clamped to the range of the register field: 2 g is 42.66 counts in variant A
    // and reads 31. With None selected, variant A's scale applies.
    if (m_Variant == Variant::B)
        return static_cast<int>(std::lround(std::clamp(g * COUNTS_PER_G_B, -128.0, 127.0)));
    return static_cast<int>(std::lround(std::clamp(g * COUNTS_PER_G_A, -32.0, 31.0)));
}

int SimAccelerometer::Transaction(Variant variant, std::vector<SimI2cMessage>& messages)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // Both addresses stay attached; the unselected one refuses like an absent device, and with
    // None selected both do.
    if (variant != m_Variant)
        return -ENXIO;
    std::array<uint8_t, 256>& regs = variant == Variant::A ? m_RegsA : m_RegsB;
    // A reference to the member, so the pointer set by a write message carries over to the read
    // that follows and into later transactions. Being 8 bits wide, it wraps from 255 to 0 and
    // stays inside the 256 registers.
    uint8_t& pointer = variant == Variant::A ? m_PointerA : m_PointerB;
    for (SimI2cMessage& message : messages)
    {
        if (!message.read)
        {
            if (message.data.empty())
                continue;
            pointer = message.data[0];
            for (size_t i = 1; i < message.data.size(); ++i)
                regs[pointer++] = message.data[i];
            continue;
        }
        for (uint8_t& byte : message.data)
        {
            const uint8_t reg = pointer++;
            // Must run before the counts are taken, so that a whole sweep shares one phase:
            // reading 0, 1, 2 flips once, at 0. Reading 0 again straight away does not flip.
            if (reg == 0 && m_LastReadRegister != 0)
                m_ShakeHigh = !m_ShakeHigh;
            m_LastReadRegister = reg;
            // In variant B any one of the three low bits makes all three axes deliver data.
            const bool active = variant == Variant::A ? (regs[7] & 0x01) != 0 : (regs[0x20] & 0x07) != 0;
            if (reg <= 2)
            {
                const int counts = active ? ChipCounts(reg) : 0;
                // Masking to six bits keeps the two's complement form: -21 becomes 0x2B, or 0x6B
                // with the alert bit. In variant B -90 becomes 0xA6.
                if (variant == Variant::A)
                    byte = static_cast<uint8_t>((counts & 0x3F) | (m_Alert ? 0x40 : 0));
                else
                    byte = static_cast<uint8_t>(static_cast<int8_t>(counts));
            }
            else
                byte = regs[reg];
        }
    }
    return 0;
}
