#pragma once

// The three illuminators' temperatures. Heater n warms lamp n (PWM chips 1, 0
// and 2) while the firmware drives the common enable, pin 111, low:
// drive = enable x duty / period, and each lamp follows
// dT/dt = (ambient + 147 drive + 8 lamp - T) / 30 s of simulated time, where
// lamp is the illuminator's own light (the mean of its white and blue
// outputs, 0 to 1). The model runs lazily: every read, every PWM write and
// every pin edge first carries it forward to now with the inputs in force
// until then, then takes the inputs anew. A warm start puts the lamps at 48.2 C,
// a cold start at the ambient 25 C. Faults: a lamp held at a temperature, an
// open or shorted thermistor, a heater stuck on.

#include <QJsonObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class SimSysfsPwm;
class SimWorld;

class SimThermal
{
public:
    static constexpr int NUM_LAMPS = 3;
    static constexpr uint32_t HEATER_ENABLE_PIN = 111; // active low
    static constexpr uint32_t HEATER_CHIPS[NUM_LAMPS] = {1, 0, 2};
    static constexpr double TAU_S = 30.0;
    static constexpr double HEATER_RISE_C = 147.0;
    static constexpr double LAMP_RISE_C = 8.0;
    static constexpr double AMBIENT_C = 25.0;
    static constexpr double WARM_START_C = 48.2;

    enum class eThermistor
    {
        Ok,
        Open,
        Short,
    };

    // A lamp's light output, 0 to 1, for `lamp` 1 to 3.
    using LampSource = std::function<double(int lamp)>;

    SimThermal(SimWorld& world, SimSysfsPwm& pwm);

    // The board's chip table row: the heater PWM listener, the pin listener,
    // "thermal." and the "thermal" start-up setting.
    static std::shared_ptr<void> Install(SimWorld& world);

    void SetLampSource(LampSource source);

    // `lamp` 1 to 3; each carries the model forward to now first.
    double Temperature(int lamp);
    double Drive(int lamp);
    double Ambient();
    eThermistor Thermistor(int lamp);

    // A thermal.set request (also a "thermal" entry of config.json): "lamp"
    // with "temperature", "hold", "thermistor", "heater_stuck_on"; "cold_start";
    // "ambient". An empty text, or why it is refused (nothing changed then).
    QString Apply(const QJsonObject& request);
    QJsonObject State();

private:
    struct Lamp
    {
        double temperature = WARM_START_C;
        bool held = false;
        eThermistor thermistor = eThermistor::Ok;
        bool stuckOn = false;
        double drive = 0.0;  // in force since the last step
        double output = 0.0; // the lamp's light, likewise
    };

    // Integrates up to now with the inputs in force, then takes the inputs anew.
    void Advance();
    void TakeInputs();

    SimWorld& m_World;
    SimSysfsPwm& m_Pwm;
    LampSource m_LampSource;
    std::array<Lamp, NUM_LAMPS> m_Lamps;
    double m_Ambient = AMBIENT_C;
    int64_t m_LastUs = 0;
};
