/*
 * Answers from the SimBoard chip objects in this process, without keeping a copy between calls.
 */
#include "support/BoardTruth.h"

#include "sim/board/SimBoard.h"
#include "sim/board/chips/SimEeprom.h"

std::vector<uint8_t> EepromBytes(size_t first, size_t count)
{
    const std::vector<uint8_t> image = SimBoard::Eeprom().Image();
    // The range must lie within the image.
    return std::vector<uint8_t>(image.begin() + static_cast<long>(first),
                                image.begin() + static_cast<long>(first + count));
}

SimLampState LampState(int lamp)
{
    return SimBoard::Chip<SimLamps>("lamps").State(lamp);
}
