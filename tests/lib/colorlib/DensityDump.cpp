// Prints the Status A, E, T and M densities (visual, cyan, magenta, yellow) of each spectrum read
// from standard input (31 values per line), then the visual density of Status I, Tx, Ax, Ex, G,
// Hi-Fi and Polytint, for the comparison with an independent oracle.
#include <cstdio>

#include "ColorMathDensity.h"

int main()
{
    const int statuses[] = {DENSITY_STATUS_A, DENSITY_STATUS_E, DENSITY_STATUS_T, DENSITY_STATUS_M};
    double r[NUM_REFLS];
    for (;;)
    {
        for (double& v : r)
            if (scanf("%lf", &v) != 1)
                return 0;
        for (int status : statuses)
            for (int resp = VISUAL_RESPONSE; resp <= YELLOW_RESPONSE; ++resp)
            {
                double d;
                if (!ColorMath_ReflToDensity(r, nullptr, status, resp, &d))
                    return 1;
                printf("%.6f ", d);
            }
        const int visualOnly[] = {DENSITY_STATUS_I,       DENSITY_STATUS_Tx, DENSITY_STATUS_Ax,
                                  DENSITY_STATUS_Ex,      DENSITY_STATUS_G,  DENSITY_STATUS_HIFI,
                                  DENSITY_STATUS_POLYTINT};
        for (int status : visualOnly)
        {
            double d;
            if (!ColorMath_ReflToDensity(r, nullptr, status, VISUAL_RESPONSE, &d))
                return 1;
            printf("%.6f ", d);
        }
        printf("\n");
    }
}
