/*
 * Gives tests a handle on the simulated filter wheel: its settings, position, movement, stored
 * registers and SPI traffic. Set, Moving and Stored hold the world's mutex for as long as they use
 * the chip, while Angle and Frames go through SimBoard::World() without taking it here. Write is
 * separate from these and puts the wheel offset into a provisioned root.
 */
#include "Wheel.h"

#include "sim/board/SimBoard.h"
#include "sim/board/SimWorld.h"
#include "sim/board/chips/SimFilterWheel.h"
#include "sim/board/chips/SimMotionController.h"
#include "sim/factory/SimProvision.h"

#include <QJsonArray>
#include <gtest/gtest.h>

#include <mutex>

namespace
{
SimFilterWheel& TheWheel()
{
    return SimBoard::Chip<SimFilterWheel>("wheel");
}
} // namespace

void Wheel::Set(const QJsonObject& settings)
{
    std::lock_guard<std::recursive_mutex> lock(SimBoard::World().Mutex());
    // Apply() answers with an error text, so a refused setting fails the test and shows why; the
    // test still goes on.
    EXPECT_EQ(TheWheel().Apply(settings), QString());
}

int Wheel::Angle()
{
    return SimBoard::World().Wheel().angle;
}

bool Wheel::Moving()
{
    std::lock_guard<std::recursive_mutex> lock(SimBoard::World().Mutex());
    return TheWheel().Controller().Moving();
}

QString Wheel::Stored(uint8_t reg)
{
    std::lock_guard<std::recursive_mutex> lock(SimBoard::World().Mutex());
    const std::vector<uint8_t> bytes = TheWheel().Controller().Stored(reg);
    // Two hex digits a byte in lower case: the bytes 0x0A 0xFF give "0aff".
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())).toHex());
}

QStringList Wheel::Frames(uint64_t seq)
{
    QStringList frames;
    for (const SimTraceEvent& event : SimBoard::World().TraceSince(seq, QStringLiteral("spi")))
    {
        if (event.device != QLatin1String("spidev0.1"))
            continue;
        const QJsonArray transfers = event.data.value("transfers").toArray();
        QString frame = transfers.at(0).toObject().value("tx").toString();
        // A second transfer adds what was received: tx "a1" and rx "0b2c" become "a1>0b2c". A lone
        // transfer gives its tx only, and transfers after the second are left out.
        if (transfers.size() > 1)
            frame += QLatin1Char('>') + transfers.at(1).toObject().value("rx").toString();
        frames.append(frame);
    }
    return frames;
}

void ProvisionedRoot::Write(const QString& root)
{
    const QString error = SimProvision::WriteWheelOffset(root);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
}
