#pragma once

// Commands in process on the simulated board, at factory level on full power.

#include "CommandFixture.h"
#include "base/PowerState.h"
#include "firmware/StartUpSteps.h"
#include "sim/board/SimBoard.h"
#include "sim/board/SimWorld.h"
#include "support/BoardTruth.h"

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
};
