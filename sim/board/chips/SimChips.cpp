#include "sim/board/SimChip.h"

#include "SimAccelerometer.h"
#include "SimEeprom.h"
#include "SimStatusLed.h"
#include "SimFilterWheel.h"
#include "SimLamps.h"

std::vector<SimChip> SimBoardChips()
{
    return {
        {"eeprom", &SimEeprom::Install},
        {"accelerometer", &SimAccelerometer::Install},
        {"led", &SimStatusLed::Install},
        {"wheel", &SimFilterWheel::Install},
        {"lamps", &SimLamps::Install},
    };
}
