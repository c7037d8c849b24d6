/*
 * Holds the wheel order as a constant table: index 0 is the bias position, 1 to 16 climb from 400
 * to 700 by twenties, and 17 to 30 from 410 to 670.
 */
#include "ProcessMask.h"

const eFilterWheel measWheelOrder[NUM_MEAS_WHEEL_POSITIONS] = {
    eFilterWheelBIAS, eFilterWheel400, eFilterWheel420, eFilterWheel440, eFilterWheel460, eFilterWheel480,
    eFilterWheel500,  eFilterWheel520, eFilterWheel540, eFilterWheel560, eFilterWheel580, eFilterWheel600,
    eFilterWheel620,  eFilterWheel640, eFilterWheel660, eFilterWheel680, eFilterWheel700, eFilterWheel410,
    eFilterWheel430,  eFilterWheel450, eFilterWheel470, eFilterWheel490, eFilterWheel510, eFilterWheel530,
    eFilterWheel550,  eFilterWheel570, eFilterWheel590, eFilterWheel610, eFilterWheel630, eFilterWheel650,
    eFilterWheel670,
};
