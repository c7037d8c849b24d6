/*
 * Fixes the integer values of access levels, connection kinds and states, filter wheel positions
 * and power modes, each enum on an int32_t base.
 */
#pragma once

// Instrument-wide enumerations and records shared by every subsystem.

#include <QVector>
#include <cstdint>

typedef QVector<double> DoubleVector;

enum eAccessLevel : int32_t
{
    eAccessLockout = -1,
    eAccessUser = 0,
    eAccessOEM = 1,
    eAccessFactory = 2,
    eAccessDeveloper = 3,
};

enum eCommConnection : int32_t
{
    eCommConnectionTCP = 0,
    eCommConnectionUSB = 1,
    eCommConnectionGUI = 2,
    eCommConnectionUDP = 3,
    eCommConnectionDAST = 4,
};

enum eConnectionState : int32_t
{
    eConnectionStateUninitialized = 0,
    eConnectionStateDisconnected = 1,
    eConnectionStateConnected = 2,
    eConnectionStateUndefined = 3,
};

// Positions 0 to 30 follow from the number in the name as (number - 400) / 10, so 550 is 15 and
// 700 is 30. Positions 31 to 35 stand outside that formula.
enum eFilterWheel : int32_t
{
    eFilterWheel400 = 0,
    eFilterWheel410,
    eFilterWheel420,
    eFilterWheel430,
    eFilterWheel440,
    eFilterWheel450,
    eFilterWheel460,
    eFilterWheel470,
    eFilterWheel480,
    eFilterWheel490,
    eFilterWheel500,
    eFilterWheel510,
    eFilterWheel520,
    eFilterWheel530,
    eFilterWheel540,
    eFilterWheel550,
    eFilterWheel560,
    eFilterWheel570,
    eFilterWheel580,
    eFilterWheel590,
    eFilterWheel600,
    eFilterWheel610,
    eFilterWheel620,
    eFilterWheel630,
    eFilterWheel640,
    eFilterWheel650,
    eFilterWheel660,
    eFilterWheel670,
    eFilterWheel680,
    eFilterWheel690,
    // Counting from 0 reaches 30 here anyway; the explicit value keeps this and the later
    // positions fixed if the list above changes.
    eFilterWheel700 = 30,
    eFilterWheelBIAS = 31,
    eFilterWheelOPEN = 32,
    eFilterWheelBLANK = 33,
    eFilterWheelDARKCURRENT = 34,
    eFilterWheelHOME = 35,
    // Has to stay one above the highest position, 35.
    NUM_FILTER_WHEEL_POSITIONS = 36,
};

enum ePowerMode : int32_t
{
    ePowerModeLow = 0,
    ePowerModeFull = 1,
};
