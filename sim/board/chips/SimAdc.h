#pragma once

// The board's 12-bit converter on spidev0.0. A two-byte frame clocks out the
// result of the previous conversion, [r >> 4, (r & 0xF) << 4], and starts the
// conversion of the channel in tx[0] >> 4; a one-byte frame is a
// configuration command and converts nothing. The end-of-conversion line,
// pin 15, reads 1 (conversions are done at once) unless stuck at 0.
//
// Channel inputs (volts before each channel's divider): 24.0 V adaptor,
// gloss from the lamps' white light (lamp 2 full, lamps 1 and 3 with weights
// of their own; a dark offset and the full-scale volts may be set), the unit
// sensor at the ambient
// temperature, 3.30, 6.00 and 12.0 V supplies, the three thermistors from the
// thermal model, the USB bus 5.0 V while a host is plugged in, the camera
// 2.80 V; the test inputs are half, low and full reference; power-down 0.
// raw = clamp(round(V / (factor x 2.5 / 4096)), 0, 4095). Any input may be
// forced to a voltage.

#include "sim/board/SimSpiDevice.h"

#include <QJsonObject>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class SimThermal;
class SimUsbGadget;
class SimWorld;

class SimAdc : public SimSpiDevice
{
public:
    static constexpr uint32_t BUS = 0;
    static constexpr uint32_t CHIP_SELECT = 0;
    static constexpr uint32_t EOC_PIN = 15;
    static constexpr int NUM_INPUTS = 15; // 0 to 14; command 15 configures
    static constexpr double REFERENCE_V = 2.5;

    // The lamps' white outputs (0 to 1), weighted, for the gloss sensor.
    using GlossSource = std::function<double()>;
    static constexpr double GLOSS_WEIGHTS[3] = {0.4, 1.0, 0.7};
    static constexpr double GLOSS_FULL_V = 2.0;

    SimAdc(SimWorld& world, SimThermal& thermal, SimUsbGadget& usb);

    // The board's chip table row (after "thermal"): the converter, pin 15's
    // source, "adc." and the "adc" start-up setting.
    static std::shared_ptr<void> Install(SimWorld& world);

    QString Name() const override { return QStringLiteral("adc"); }
    void Frame(std::vector<SimSpiSegment>& segments) override;

    void SetGlossSource(GlossSource source);

    // The divider factor of each input: converter volts x factor = input volts.
    static double Factor(int channel);
    // The input's volts now, and the count the converter makes of it.
    double Volts(int channel);
    uint16_t Raw(int channel);
    bool EocStuck() const;

    // An adc.set request (also an "adc" entry of config.json): "channel" (a
    // name of the firmware's channel table or 0 to 14) with "volts" to force
    // it or "model": true to free it again; "eoc_stuck"; "gloss_dark_volts"
    // and "gloss_full_volts" of the gloss model. An empty text, or why
    // it is refused (nothing changed then).
    QString Apply(const QJsonObject& request);
    QJsonObject State();

private:
    double ModelVolts(int channel);

    SimWorld& m_World;
    SimThermal& m_Thermal;
    SimUsbGadget& m_Usb;
    GlossSource m_Gloss;
    std::array<bool, NUM_INPUTS> m_Forced{};
    std::array<double, NUM_INPUTS> m_ForcedVolts{};
    double m_GlossDarkV = 0.0;
    double m_GlossFullV = GLOSS_FULL_V;
    uint16_t m_Pending = 0;
    bool m_EocStuck = false;
};
