/*
 * Keeps weights and white points in force on the same set, with set 5 for any selector but
 * COLOR_TABLE_6.
 */
#include "WeightTables.h"

#include "weighttables_data.inc"

const XYZ_WEIGHTS_T* pILLOBS_TABLE = ILLOBS_WEIGHTS_TABLE5;
const XYZN_T* pXYZN = XYZN_TABLE5;

void WeightTable_SelectColorTable(int ColorTable)
{
    if (ColorTable == COLOR_TABLE_6)
    {
        pILLOBS_TABLE = ILLOBS_WEIGHTS_TABLE6;
        pXYZN = XYZN_TABLE6;
    }
    else
    {
        pILLOBS_TABLE = ILLOBS_WEIGHTS_TABLE5;
        pXYZN = XYZN_TABLE5;
    }
}
