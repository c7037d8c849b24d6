#include "sim/board/SimChip.h"

#include "SimCamera.h"
#include "SimEeprom.h"
#include "SimFilterWheel.h"
#include "SimLamps.h"

std::vector<SimChip> SimBoardChips()
{
    return {
        {"eeprom", &SimEeprom::Install},
        {"wheel", &SimFilterWheel::Install},
        {"lamps", &SimLamps::Install},
        {"camera", &SimCamera::Install},
    };
}
