#include "sim/board/SimChip.h"

#include "SimAdc.h"
#include "SimEeprom.h"
#include "SimThermal.h"

std::vector<SimChip> SimBoardChips()
{
    return {
        {"eeprom", &SimEeprom::Install},
        {"thermal", &SimThermal::Install},
        {"adc", &SimAdc::Install},
    };
}
