// Tristimulus weighting tables and white points of the 32 illuminant/observer pairs.
#ifndef WEIGHTTABLES_H
#define WEIGHTTABLES_H

#include "ColorMathTypes.h"

extern const XYZ_WEIGHTS_T ILLOBS_WEIGHTS_TABLE5[eILLUM_OBS_NumOf];
extern const XYZN_T XYZN_TABLE5[eILLUM_OBS_NumOf];
extern const XYZ_WEIGHTS_T ILLOBS_WEIGHTS_TABLE6[eILLUM_OBS_NumOf];
extern const XYZN_T XYZN_TABLE6[eILLUM_OBS_NumOf];
// 0 for the pairs whose illuminant spectrum is not public (TL83, TL84, TL85, U30):
// their weight rows are empty and every integration with them fails.
extern const bool_t ILLOBS_AVAILABLE[eILLUM_OBS_NumOf];

// The set in force; both point at set 5 from start-up.
extern const XYZ_WEIGHTS_T* pILLOBS_TABLE;
extern const XYZN_T* pXYZN;

void WeightTable_SelectColorTable(int ColorTable);

#endif
