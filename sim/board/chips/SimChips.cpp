#include "sim/board/SimChip.h"

#include "SimEeprom.h"

std::vector<SimChip> SimBoardChips()
{
    return {
        {"eeprom", &SimEeprom::Install},
    };
}
