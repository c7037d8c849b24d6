/*
 * Pairs each chip's name with the static function that installs it on a world. The table holds
 * only function pointers, so building it installs nothing; that happens when a row's function is
 * called.
 */
#include "sim/board/SimChip.h"

#include "SimAccelerometer.h"
#include "SimAdc.h"
#include "SimCamera.h"
#include "SimEeprom.h"
#include "SimStatusLed.h"
#include "SimFilterWheel.h"
#include "SimLamps.h"
#include "SimThermal.h"

std::vector<SimChip> SimBoardChips()
{
    return {
        {"eeprom", &SimEeprom::Install},
        {"accelerometer", &SimAccelerometer::Install},
        {"led", &SimStatusLed::Install},
        {"wheel", &SimFilterWheel::Install},
        {"lamps", &SimLamps::Install},
        {"camera", &SimCamera::Install},
        {"thermal", &SimThermal::Install},
        {"adc", &SimAdc::Install},
    };
}
