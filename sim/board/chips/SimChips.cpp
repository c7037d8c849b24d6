#include "sim/board/SimChip.h"

#include "SimEeprom.h"
#include "SimFilterWheel.h"

std::vector<SimChip> SimBoardChips()
{
    return {
        {"eeprom", &SimEeprom::Install},
        {"wheel", &SimFilterWheel::Install},
    };
}
