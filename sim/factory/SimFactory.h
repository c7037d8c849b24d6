#pragma once

// The factory data a calibrated unit of the simulated instrument carries,
// made from the simulated world itself: the measuring plane's flat field and
// the plaque's reflectance as reflectance cubes (30 images of 326 x 244 at
// the nominal wavelengths), and the master and factory white (plaque at the
// calibration position), master black, factory side sensor and factory black
// (trap at the measuring position) as raw cubes of 61 frames rendered by the
// camera's own renderer. The filters' centre wavelengths go into
// "factorymanager.ini" as "CWL_" keys, the sensor's linearity table into "lutrgb.bin".

#include "sim/board/chips/SimFrameRenderer.h"
#include "sim/board/chips/SimOptics.h"

#include <QString>

namespace SimFactory
{
constexpr uint32_t CUBE_WIDTH = 326;
constexpr uint32_t CUBE_HEIGHT = 244;
constexpr uint32_t FRAME_WIDTH = 652;
constexpr uint32_t FRAME_HEIGHT = 488;
constexpr int REFL_FRAMES = 30;
constexpr int RAW_FRAMES = 61;

struct Options
{
    // The filters the unit was built with (centre offset, bandwidth).
    SimOptics::Knobs knobs;
    // How bright each port is imaged; the flat field is their ratio.
    double calGain = 1.0;
    double measGain = 1.0;
};

// A noiseless 652 x 488 frame of the cubes' set-up (binned by 4, their gains and
// offsets; lit: the factory's lamp settings) through the filter of `wavelength`
// (-1 the opaque slot), as the renderer takes it.
SimFrameInputs MeasurementInputs(const std::shared_ptr<const SimScene>& scene, const SimOptics::Knobs& knobs,
                                 int wavelength, bool lit, double exposureS);

// Every file below into `factoryDir` (made when missing); an empty text, or what failed.
QString Write(const QString& factoryDir, const Options& options = Options());
// "measplaneffcube.bin" and "calplaquecube.bin".
QString WriteReflectanceCubes(const QString& factoryDir, const Options& options);
// "mastercalwhitecube.bin", "calwhitecube.bin", "mastercalblackcube.bin",
// "calsidesensorcube.bin" and "calblackcube.bin".
QString WriteRawCubes(const QString& factoryDir, const Options& options);
// The "CWL_" keys of "factorymanager.ini", other keys kept.
QString WriteCwls(const QString& factoryDir, const Options& options);
// "lutrgb.bin": per colour the linear counts of each counted value, the table
// that undoes the sensor's response, from the factory's own sweep of exposures.
QString WriteLut(const QString& factoryDir, const Options& options);
} // namespace SimFactory
