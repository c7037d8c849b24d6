// Records, enumerations and table types of the colour-math library.
#ifndef COLORMATHTYPES_H
#define COLORMATHTYPES_H

#include <stdint.h>

typedef int8_t bool_t;

// ColorMathPlanes.cpp spells out 28 bands in whole vectors plus a tail of three, so a change here
// has to be matched there.
#define NUM_REFLS 31 // 400 to 700 nm in 10 nm steps

// The values index the weight tables, the white points and ILLOBS_AVAILABLE, so inserting or
// moving an entry shifts the table rows. Each illuminant has its _2 entry on an even value and _10
// on the next: D65_2 is 8, D65_10 is 9.
typedef enum _ILLUM_OBS_T
{
    A_2 = 0,
    A_10,
    C_2,
    C_10,
    D50_2,
    D50_10,
    D55_2,
    D55_10,
    D65_2,
    D65_10,
    D75_2,
    D75_10,
    F2_2,
    F2_10,
    F7_2,
    F7_10,
    F8_2,
    F8_10,
    F10_2,
    F10_10,
    F11_2,
    F11_10,
    F12_2,
    F12_10,
    TL83_2,
    TL83_10,
    TL84_2,
    TL84_10,
    TL85_2,
    TL85_10,
    U30_2,
    U30_10,
    eILLUM_OBS_NumOf
} ILLUM_OBS_T;

typedef enum _COLOR_TABLE_T
{
    COLOR_TABLE_5 = 0,
    COLOR_TABLE_6 = 1
} COLOR_TABLE_T;

// Weighted sums come out 100000 times too large; LabBlock divides by that factor.
typedef struct
{
    int32_t XWeight[NUM_REFLS];
    int32_t YWeight[NUM_REFLS];
    int32_t ZWeight[NUM_REFLS];
} XYZ_WEIGHTS_T;

// GetWhite treats a YWeightSum of zero or less as a pair without a white point.
typedef struct
{
    float XWeightSum;
    float YWeightSum;
    float ZWeightSum;
} XYZN_T;

// Names and Coord share the same doubles. RecordIsFinite walks Coord by its size, so both views
// must keep equal length.
typedef union
{
    struct
    {
        double X, Y, Z;
    };
    double Coord[3];
} XYZCOORD, *LPXYZCOORD;

typedef union
{
    struct
    {
        double Rx, Ry, Rz;
    };
    double Coord[3];
} RXRYRZCOORD, *LPRXRYRZCOORD;

typedef union
{
    struct
    {
        double L, a, b;
    };
    double Coord[3];
} CIELABCOORD, *LPCIELABCOORD;

typedef union
{
    struct
    {
        double L, C, h;
    };
    double Coord[3];
} CIELCHCOORD, *LPCIELCHCOORD;

typedef union
{
    struct
    {
        double L, u, v;
    };
    double Coord[3];
} CIELUVCOORD, *LPCIELUVCOORD;

typedef union
{
    struct
    {
        double Y, x, y;
    };
    double Coord[3];
} CIEYXYCOORD, *LPCIEYXYCOORD;

typedef union
{
    struct
    {
        double Y, u, v;
    };
    double Coord[3];
} CIEYUVCOORD, *LPCIEYUVCOORD;

typedef union
{
    struct
    {
        double L, a, b, C, h;
    };
    double Coord[5];
} CIELABCHCOORD, *LPCIELABCHCOORD;

typedef union
{
    struct
    {
        double Whiteness, Tint;
    };
    double Coord[2];
} GANZ, *LPGANZ;

typedef uint32_t COLORREF;

#endif
