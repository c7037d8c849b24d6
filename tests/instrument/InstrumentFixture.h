#pragma once

// The instrument's managers in process on the simulated board, wired as
// start-up wires them, with a millisecond clock the test moves by hand.

#include "base/ElapsedTimer.h"
#include "drivers/BoardFixture.h"
#include "firmware/StartUpSteps.h"
#include "support/BoardTruth.h"

#include <QJsonArray>

#include <utility>
#include <vector>

class InstrumentFixture : public BoardFixture
{
protected:
    void SetUp() override
    {
        BoardFixture::SetUp();
        StartUp::WireLayers();
        s_NowMs = 1000000;
        ElapsedTimer::SetSource([] { return s_NowMs; });
    }
    void TearDown() override
    {
        ElapsedTimer::SetSource(nullptr);
        BoardFixture::TearDown();
    }

    static void Advance(int64_t ms) { s_NowMs += ms; }

    bool Pin(uint32_t pin) { return World().PinIsOutput(pin) && World().PinLevel(pin); }

    // Converter words on the bus since `seq`, as (chip select, word).
    std::vector<std::pair<int, uint16_t>> SpiWords(uint64_t seq)
    {
        std::vector<std::pair<int, uint16_t>> words;
        for (const SimTraceEvent& event : World().TraceSince(seq, QStringLiteral("spi")))
        {
            if (event.data.value("bus").toInt() != 3)
                continue;
            const QByteArray tx = QByteArray::fromHex(
                event.data.value("transfers").toArray().at(0).toObject().value("tx").toString().toLatin1());
            words.emplace_back(event.data.value("cs").toInt(),
                               tx.size() == 2 ? static_cast<uint16_t>(uint8_t(tx[0]) << 8 | uint8_t(tx[1]))
                                              : 0xFFFF);
        }
        return words;
    }
    // Enable-line edges the firmware drove since `seq`, as (pin, level).
    std::vector<std::pair<int, int>> Edges(uint64_t seq)
    {
        std::vector<std::pair<int, int>> edges;
        for (const SimTraceEvent& event : World().TraceSince(seq, QStringLiteral("gpio")))
        {
            const int pin = event.data.value("pin").toInt();
            if (pin == 91 || pin == 63 || pin == 13)
                edges.emplace_back(pin, event.data.value("level").toInt());
        }
        return edges;
    }
    uint64_t Mark() { return World().LastTraceSeq(); }

    static inline int64_t s_NowMs = 0;
};
