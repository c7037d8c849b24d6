/*
 * Decodes the words sent to one lamp's converter and keeps the latest code of each channel. Frame
 * checks the length, the channel choice and the reserved bits before it stores anything, so a
 * rejected frame only leaves a trace through Violation.
 */
#include "SimLampConverter.h"

#include "sim/board/SimTraceEvent.h"
#include "sim/board/SimWorld.h"

#include <QByteArray>

namespace
{
constexpr uint16_t SELECT_WHITE = 0x4000;
constexpr uint16_t SELECT_BLUE = 0x8000;
constexpr uint16_t RESERVED_BITS = 0x3000;
constexpr uint16_t CODE_BITS = 0x0FFF;
} // namespace

SimLampConverter::SimLampConverter(SimWorld& world, int lamp) : m_World(world), m_Lamp(lamp) {}

QString SimLampConverter::Name() const
{
    return QStringLiteral("lamp%1").arg(m_Lamp);
}

void SimLampConverter::Frame(std::vector<SimSpiSegment>& segments)
{
    // The segments are joined first, so a word split over two transfers is still one word.
    std::vector<uint8_t> bytes;
    for (const SimSpiSegment& segment : segments)
        bytes.insert(bytes.end(), segment.tx.begin(), segment.tx.end());
    if (bytes.size() != 2)
        return Violation(QStringLiteral("a frame of %1 bytes, not one word").arg(bytes.size()), bytes);
    const uint16_t word = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    const uint16_t select = word & (SELECT_WHITE | SELECT_BLUE);
    if (select != SELECT_WHITE && select != SELECT_BLUE)
        return Violation(QStringLiteral("selects both channels or neither"), bytes);
    if (word & RESERVED_BITS)
        return Violation(QStringLiteral("bit 12 or 13 set"), bytes);
    (select == SELECT_WHITE ? m_WhiteCode : m_BlueCode) = word & CODE_BITS;
    // Reached by accepted words only: 0x4800 sets the white code to 2048 and leaves the blue one
    // as it was.
    m_Word = word;
}

void SimLampConverter::Violation(const QString& reason, const std::vector<uint8_t>& bytes)
{
    QJsonObject data;
    data[QStringLiteral("lamp")] = m_Lamp;
    data[QStringLiteral("tx")] = SimHex(bytes);
    data[QStringLiteral("reason")] = reason;
    m_World.Trace(QStringLiteral("violation"), Name(), data);
}
