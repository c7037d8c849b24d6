#include "sim/board/SimChip.h"

#include "SimCamera.h"
#include "SimEeprom.h"
#include "SimLamps.h"

std::vector<SimChip> SimBoardChips()
{
    return {
        {"eeprom", &SimEeprom::Install},
        {"lamps", &SimLamps::Install},
        {"camera", &SimCamera::Install},
    };
}
