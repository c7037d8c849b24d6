// Reflectance to L*a*b* for many spectra at once, for the image paths of the colour engine.
// Each result equals that of ColorMath_ReflToXYZ followed by ColorMath_XYZToCIELab to within
// the last bits of the cube root; it is only faster.
#ifndef COLORMATHPLANES_H
#define COLORMATHPLANES_H

#include <stddef.h>

#include "ColorMath.h"

// count spectra held one after another (31 values each). A spectrum that the exact path refuses
// (NaN or infinity in it) leaves its result untouched and makes the call return 0; the others
// are converted all the same. A null pointer or a pair without weights returns 0 at once.
bool_t ColorMath_ReflsToCIELab(const double* refls, size_t count, int illumobsnr, LPCIELABCOORD pLab);

// The same for an image held as one plane per band: planes[i] holds band i of count pixels.
bool_t ColorMath_ReflPlanesToCIELab(const double* const planes[NUM_REFLS], size_t count, int illumobsnr,
                                    LPCIELABCOORD pLab);

#endif
