#pragma once

// The unlit frame of one filter position: a packet of one slot.

#include "ZEL_Wavelength_Packet.h"

class ZEL_Wavelength_Packet_LampOff : public ZEL_Wavelength_Packet
{
public:
    ZEL_Wavelength_Packet_LampOff() : ZEL_Wavelength_Packet(1) {}
};
