/*
 * Makes a set of factory calibration files by rendering simulated scenes with the sensor model.
 * Write creates the directory and runs the four writers in turn: reflectance cubes, raw frame
 * cubes, filter centre wavelengths and the sensor's linearity table. The raw cubes and the table
 * get their renderer settings from MeasurementInputs, so they describe the same instrument, and
 * the gains and knobs in Options must be the same throughout. Errors travel as text, with an empty
 * string for success, and the first one ends the run.
 */
#include "SimFactory.h"

#include "sim/board/chips/SimFrameRenderer.h"
#include "sim/board/chips/SimSamples.h"

#include "base/InstrumentHelpers.h"
#include "image/ImageHelper.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QSaveFile>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace SimFactory
{
namespace
{
// The measurement set-up the cubes are taken with: 4 x 4 binning of the whole
// array, green1, red, blue, green2 gains (register / 8) and black 128.
constexpr uint16_t GAINS[4] = {16, 16, 18, 16};
// In the same channel order as GAINS.
constexpr uint16_t OFFSETS[4] = {41, 39, 46, 39};
// In counts as read, black included: the light itself may add 2500 - 128 = 2372 counts.
constexpr double TARGET_COUNTS = 2500.0;
constexpr double BLACK = 128.0;
constexpr double MAX_EXPOSURE_S = 0.2;
constexpr double BIAS_EXPOSURE_S = 0.001;
constexpr uint32_t ALL_LAMPS = 7;
// Only recorded in the frames; it plays no part in rendering them.
constexpr double LAMP_TEMPERATURE = 48.2;

// QSaveFile writes to a temporary file and puts it in place at commit, so a failed write leaves an
// earlier file untouched. The permissions are set afterwards, on the final file.
QString SaveFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("cannot write %1").arg(path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                    QFileDevice::ReadOther);
    return QString();
}

// A managed frame file: the count, then each frame in the frame format.
template <typename ImageT> QByteArray Managed(const std::vector<ImageT>& images)
{
    // Room for the count, which the next line writes in place. An empty list gives a file of just
    // these four bytes.
    QByteArray bytes(4, '\0');
    PutFrameField<uint32_t>(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(images.size()));
    for (const ImageT& image : images)
    {
        QByteArray frame;
        image.GetFrame(frame);
        bytes.append(frame);
    }
    return bytes;
}

// Builds one uniform plane per filter wavelength, in the order of FilterWavelengths; value is
// asked once per plane.
std::vector<ZEL_Calibrated_Reflectance_Image> ReflectanceCube(const std::function<double(int nm)>& value)
{
    std::vector<ZEL_Calibrated_Reflectance_Image> cube;
    for (int nm : SimOptics::FilterWavelengths())
    {
        ZEL_Calibrated_Reflectance_Image image(CUBE_WIDTH, CUBE_HEIGHT);
        image.m_Width = CUBE_WIDTH;
        image.m_Height = CUBE_HEIGHT;
        image.m_WaveLength = static_cast<uint32_t>(nm);
        const double v = value(nm);
        for (uint32_t i = 0; i < CUBE_WIDTH * CUBE_HEIGHT; ++i)
            image.SetImageData(i, v);
        cube.push_back(image);
    }
    return cube;
}

// One frame to take. For the bias position RawCube uses a fixed exposure and no wavelength.
struct Shot
{
    eFilterWheel position;
    bool lit;
};

// The exposure that brings the plaque's brightest channel in the window's centre to the target.
double ExposureFor(const std::shared_ptr<const SimScene>& plaque, const Options& options, int wavelength)
{
    // Short enough not to saturate.
    constexpr double PROBE_S = 0.005;
    // Lit minus unlit at the same exposure removes black and whatever else does not come from the
    // lamps.
    const SimFrameRenderer one(MeasurementInputs(plaque, options.knobs, wavelength, true, PROBE_S));
    const SimFrameRenderer none(MeasurementInputs(plaque, options.knobs, wavelength, false, PROBE_S));
    // Starting at 0 means that a plaque giving no light falls through to MAX_EXPOSURE_S and never
    // divides by zero.
    double perSecond = 0.0;
    for (int c = 0; c < 4; ++c)
        perSecond = std::max(perSecond,
                             one.ExpectedMean(FRAME_WIDTH / 2 - 20, FRAME_HEIGHT / 2 - 20, 40, 40, c) -
                                 none.ExpectedMean(FRAME_WIDTH / 2 - 20, FRAME_HEIGHT / 2 - 20, 40, 40, c));
    // From here on a rate. If Linear turned the target into 2400 counts, a rate of 24000 per
    // second would give 0.1 s, while 6000 would ask for 0.4 s and be cut to 0.2 s.
    perSecond /= PROBE_S;
    // The probe is short enough for the sensor's response to be straight; the target is in counts as read.
    return perSecond > 0
               ? std::min(MAX_EXPOSURE_S, SimFrameRenderer::Linear(TARGET_COUNTS - BLACK) / perSecond)
               : MAX_EXPOSURE_S;
}

// Renders the shots in the order given. Exposures come from the plaque even when the scene is
// another one, so white, black, lit and unlit frames of one filter share an exposure and can be
// subtracted from each other.
std::vector<CameraRawFrame> RawCube(const std::shared_ptr<const SimScene>& scene,
                                    const std::shared_ptr<const SimScene>& plaque, const Options& options,
                                    const std::vector<Shot>& shots)
{
    std::vector<CameraRawFrame> frames;
    std::vector<uint16_t> buffer(static_cast<size_t>(FRAME_WIDTH) * FRAME_HEIGHT);
    for (const Shot& shot : shots)
    {
        const bool bias = shot.position == eFilterWheelBIAS;
        // The bias position is passed as -1, distinct from the 0 that WriteLut uses for the open
        // slot.
        const int wavelength =
            bias ? -1 : static_cast<int>(WavelengthValueFromFilterWheelEnum(shot.position));
        const double exposure = bias ? BIAS_EXPOSURE_S : ExposureFor(plaque, options, wavelength);
        SimFrameRenderer(MeasurementInputs(scene, options.knobs, wavelength, shot.lit, exposure))
            .Render(buffer.data());
        CameraRawFrame frame(FRAME_WIDTH, FRAME_HEIGHT);
        frame.SetRawImage(buffer.data(), FRAME_WIDTH, FRAME_HEIGHT, 0, 0, FRAME_WIDTH, FRAME_HEIGHT,
                          static_cast<float>(exposure), shot.position, false);
        // Set after SetRawImage, so that nothing it writes can replace these values.
        frame.m_IntegrationTime = exposure;
        frame.m_Temp = LAMP_TEMPERATURE;
        frame.m_LampState = shot.lit ? ALL_LAMPS : 0;
        frames.push_back(frame);
    }
    return frames;
}

// Both gains go into the scene, the same two whose ratio WriteReflectanceCubes stores as the flat
// field.
std::shared_ptr<const SimScene> Head(const char* slider, const char* sample, const Options& options)
{
    QString error;
    return SimScene::Make(QJsonObject{{"type", "head"},
                                      {"slider", slider},
                                      {"sample", sample},
                                      {"cal_gain", options.calGain},
                                      {"meas_gain", options.measGain}},
                          &error);
}

// Follows FilterWavelengths, so the raw cubes and the reflectance cubes list the filters in the
// same order.
std::vector<eFilterWheel> Filters()
{
    std::vector<eFilterWheel> filters;
    for (int nm : SimOptics::FilterWavelengths())
        filters.push_back(FilterWheelEnumFromWaveLengthValue(static_cast<uint32_t>(nm)));
    return filters;
}
} // namespace

// The one place where the measurement set-up becomes renderer input. A change here alters the raw
// cubes, the exposures chosen for them and the linearity table together.
SimFrameInputs MeasurementInputs(const std::shared_ptr<const SimScene>& scene, const SimOptics::Knobs& knobs,
                                 int wavelength, bool lit, double exposureS)
{
    SimFrameInputs in;
    in.sensor.answering = in.sensor.configured = in.sensor.running = true;
    in.sensor.arrayWidth = in.sensor.width = 2608;
    in.sensor.arrayHeight = in.sensor.height = 1952;
    in.sensor.factor = 4;
    std::copy(std::begin(GAINS), std::end(GAINS), in.sensor.gain.begin());
    std::copy(std::begin(OFFSETS), std::end(OFFSETS), in.sensor.offset.begin());
    in.sensor.exposureS = exposureS;
    in.slotWavelength = wavelength;
    // Unlit shots leave both lamp arrays at their defaults.
    if (lit)
    {
        // The factory's lamp intensities.
        in.white.fill(SimOptics::FACTORY_WHITE);
        // Blue joins in for the short wavelengths. The open slot, passed as 0, also meets this
        // test, so WriteLut measures with white and blue together.
        if (wavelength <= SimOptics::LAST_BLUE_NM)
            in.blue.fill(1.0);
    }
    in.scene = scene;
    // Without noise a rendering is repeatable, and the tiny signals at WriteLut's shortest
    // exposures stay usable.
    in.noise = false; // an average of many frames
    in.formatWidth = FRAME_WIDTH;
    in.formatHeight = FRAME_HEIGHT;
    in.knobs = knobs;
    return in;
}

// Files written before a failure stay in the directory; nothing is rolled back.
QString Write(const QString& factoryDir, const Options& options)
{
    if (!QDir().mkpath(factoryDir))
        return QStringLiteral("cannot make %1").arg(factoryDir);
    QString error = WriteReflectanceCubes(factoryDir, options);
    if (error.isEmpty())
        error = WriteRawCubes(factoryDir, options);
    if (error.isEmpty())
        error = WriteCwls(factoryDir, options);
    if (error.isEmpty())
        error = WriteLut(factoryDir, options);
    return error;
}

QString WriteReflectanceCubes(const QString& factoryDir, const Options& options)
{
    // One ratio for every pixel and wavelength: gains of 1.0 at CAL and 0.8 at MEAS give 1.25.
    const double flatField = options.calGain / options.measGain;
    SimOptics::Fine plaque;
    SimSamples::Find(QStringLiteral("plaque"), &plaque);
    QString error = SaveFile(factoryDir + QStringLiteral("/measplaneffcube.bin"),
                             Managed(ReflectanceCube([flatField](int) { return flatField; })));
    if (!error.isEmpty())
        return error;
    return SaveFile(
        factoryDir + QStringLiteral("/calplaquecube.bin"),
        Managed(ReflectanceCube(
            [&plaque](int nm) {
                // Turns the table's fraction into percent, so 0.98 is stored as 98. The index
                // drops any remainder, and nm must not lie below FIRST_NM.
                return 100.0 *
                       plaque[static_cast<size_t>((nm - SimOptics::FIRST_NM) / SimOptics::SAMPLE_STEP_NM)];
            })));
}

// Renders the white and black cubes once each and saves both under two names, then renders the
// trap again in the other frame order.
QString WriteRawCubes(const QString& factoryDir, const Options& options)
{
    // As the cube saves itself: the bias frame, then each position lit before unlit.
    std::vector<Shot> saved{{eFilterWheelBIAS, false}};
    // As the factory black cube is filled: each position lit then unlit, the bias frame last.
    std::vector<Shot> packets;
    for (eFilterWheel f : Filters())
    {
        saved.push_back({f, true});
        saved.push_back({f, false});
        packets.push_back({f, true});
        packets.push_back({f, false});
    }
    packets.push_back({eFilterWheelBIAS, false});
    const std::shared_ptr<const SimScene> plaque = Head("CAL", "trap", options);
    const std::shared_ptr<const SimScene> trap = Head("MEAS", "trap", options);
    // The factory white and side-sensor runs see what the master white and
    // master black runs see: the plaque at CAL, the trap at MEAS.
    const QByteArray white = Managed(RawCube(plaque, plaque, options, saved));
    const QByteArray black = Managed(RawCube(trap, plaque, options, saved));
    QString error;
    // Pointers avoid copying the cubes. make_pair decays the names to const char*, which gives the
    // list one element type although the names differ in length.
    for (const auto& file :
         {std::make_pair("mastercalwhitecube.bin", &white), std::make_pair("calwhitecube.bin", &white),
          std::make_pair("mastercalblackcube.bin", &black), std::make_pair("calsidesensorcube.bin", &black)})
    {
        // After a failure the remaining rounds do nothing, and the first error is kept.
        if (error.isEmpty())
            error = SaveFile(factoryDir + QLatin1Char('/') + QLatin1String(file.first), *file.second);
    }
    // The same trap scene and exposures as the black cube, but with the bias frame last instead of
    // first.
    if (error.isEmpty())
        error = SaveFile(factoryDir + QStringLiteral("/calblackcube.bin"),
                         Managed(RawCube(trap, plaque, options, packets)));
    return error;
}

QString WriteCwls(const QString& factoryDir, const Options& options)
{
    QSettings ini(factoryDir + QStringLiteral("/factorymanager.ini"), QSettings::IniFormat);
    for (int position = eFilterWheel400; position <= eFilterWheel700; ++position)
    {
        // Relies on the enum counting from 0 at 400 nm in steps of 10 nm: position 30 is 700.
        const int nm = 400 + 10 * position;
        // Seventeen significant digits bring a double back exactly when it is read again.
        ini.setValue(QStringLiteral("CWL_%1").arg(nm),
                     QString::number(SimOptics::FilterCwl(nm, options.knobs), 'g', 17));
    }
    // Forces the write now, so that status can report a failure; left to the destructor, it would
    // go unseen. Other keys already in the file are kept.
    ini.sync();
    return ini.status() == QSettings::NoError ? QString() : QStringLiteral("cannot write factorymanager.ini");
}

// Writes three tables of 4096 16-bit entries, 24576 bytes in all. The index is a measured count
// above black, the entry the count a perfectly linear sensor would have given.
QString WriteLut(const QString& factoryDir, const Options& options)
{
    // The plaque through the open slot at a sweep of exposures: the counts above
    // black against the light, which grows with the exposure. The light per
    // second is taken where the response is still straight: the counts per
    // second of two short exposures, extrapolated to none.
    const std::shared_ptr<const SimScene> plaque = Head("CAL", "trap", options);
    constexpr uint32_t BOX = 40;
    constexpr uint32_t X = FRAME_WIDTH / 2 - BOX / 2;
    constexpr uint32_t Y = FRAME_HEIGHT / 2 - BOX / 2;
    // Unlit at zero exposure, so it gives the bare black level that above subtracts.
    const SimFrameRenderer black(MeasurementInputs(plaque, options.knobs, 0, false, 0.0));
    const auto mean = [&](int channel, double exposure)
    {
        const SimFrameRenderer lit(MeasurementInputs(plaque, options.knobs, 0, true, exposure));
        return lit.ExpectedMean(X, Y, BOX, BOX, channel);
    };
    const auto above = [&](int channel, double exposure)
    { return mean(channel, exposure) - black.ExpectedMean(X, Y, BOX, BOX, channel); };
    constexpr int LUT_ENTRIES = 4096;
    constexpr int SWEEP = 120;
    // Red, green and blue, as the file holds them; each from its own cells (red, green1, blue).
    const int channels[3] = {1, 0, 2};
    QByteArray bytes(2 * LUT_ENTRIES * 3, '\0');
    for (int c = 0; c < 3; ++c)
    {
        constexpr double T1 = 1e-4;
        constexpr double T2 = 2e-4;
        const double r1 = above(channels[c], T1) / T1;
        const double r2 = above(channels[c], T2) / T2;
        // Fits a straight line through the two rates and takes its value at zero exposure. With T2
        // twice T1 this is 2 r1 - r2: rates of 990 and 980 give 1000.
        const double perSecond = (r1 * T2 - r2 * T1) / (T2 - T1);
        // Written as a negation so that a NaN is refused too. The rate is a divisor in the sweep
        // below.
        if (!(perSecond > 0))
            return QStringLiteral("no light to measure the sensor's response");
        // Measured counts and the linear counts of the same light, from dark to past saturation.
        std::vector<std::pair<double, double>> points{{0.0, 0.0}};
        for (int k = 1; k <= SWEEP; ++k)
        {
            // Steps evenly in linear counts: 1.2 x 4096 / 120 = 40.96 per step, up to 4915.2, so
            // the sweep can reach saturation even where the response bends.
            const double exposure = 1.2 * LUT_ENTRIES / perSecond * k / SWEEP;
            // Tests the count with black included, because that is the value that reaches the
            // 12-bit ceiling.
            if (mean(channels[c], exposure) >= 4095.0)
                break; // saturated: the last straight piece goes on beyond
            const double measured = above(channels[c], exposure);
            points.emplace_back(measured, perSecond * exposure);
        }
        // Carried over from one n to the next: n only rises, so one pass over the points serves
        // the whole table.
        size_t segment = 1;
        for (int n = 0; n < LUT_ENTRIES; ++n)
        {
            // Stops at the last pair of points, whose line then extends to the entries beyond it.
            while (segment + 1 < points.size() && points[segment].first < n)
                ++segment;
            const auto& a = points[segment - 1];
            const auto& b = points[segment];
            // Between (1000, 1010) and (1040, 1051), n = 1020 gives 1010 + 20 x 41 / 40 = 1030.5,
            // stored as 1031.
            const double linear = a.second + (n - a.first) * (b.second - a.second) / (b.first - a.first);
            // Two bytes per entry, one colour after another: green starts at byte 8192. The clamp
            // keeps an extrapolated value from wrapping in 16 bits.
            PutFrameField<uint16_t>(reinterpret_cast<uint8_t*>(bytes.data()) + 2 * (LUT_ENTRIES * c + n),
                                    static_cast<uint16_t>(std::clamp(std::round(linear), 0.0, 65535.0)));
        }
    }
    // Reached only when all three colours succeeded, so an earlier return leaves an existing table
    // as it was.
    return SaveFile(factoryDir + QStringLiteral("/lutrgb.bin"), bytes);
}
} // namespace SimFactory
