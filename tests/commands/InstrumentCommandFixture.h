#pragma once

// Commands in process on the simulated board, at factory level on full power.

#include "CommandFixture.h"
#include "core/PowerState.h"
#include "core/StartUpSteps.h"
#include "sim/board/SimBoard.h"
#include "sim/board/SimWorld.h"
#include "sim/board/chips/SimEeprom.h"
#include "sim/board/chips/SimLamps.h"

#include <vector>

class InstrumentCommandFixture : public CommandFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SimBoard::Start());
        StartUp::WireLayers();
        CommandFixture::SetUp();
        PowerState::Set(ePowerModeFull);
        SetLevel(eAccessFactory);
    }
    void TearDown() override { SimBoard::Stop(); }

    static SimLampState Lamp(int lamp) { return SimBoard::Chip<SimLamps>("lamps").State(lamp); }
    static std::vector<uint8_t> EepromBytes(size_t first, size_t count)
    {
        const std::vector<uint8_t> image = SimBoard::Eeprom().Image();
        return std::vector<uint8_t>(image.begin() + static_cast<long>(first),
                                    image.begin() + static_cast<long>(first + count));
    }
};
