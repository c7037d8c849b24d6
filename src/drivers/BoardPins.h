#pragma once

// The board's processor pins (Linux GPIO numbers) and device buses.

#include <cstdint>

extern const uint32_t GPIO1_2;  // status LED, blue
extern const uint32_t GPIO1_11; // not used
extern const uint32_t GPIO1_12; // spare line 1
extern const uint32_t GPIO1_13; // illuminator 3 enable
extern const uint32_t GPIO1_14; // home-sensor output, active low
extern const uint32_t GPIO1_15; // ADC conversion ready
extern const uint32_t GPIO2_11; // filter-wheel controller interrupt
extern const uint32_t GPIO2_14; // spare line 2
extern const uint32_t GPIO2_31; // illuminator 2 enable
extern const uint32_t GPIO3_23; // status LED, red
extern const uint32_t GPIO3_26; // status LED, green
extern const uint32_t GPIO3_27; // illuminator 1 enable
extern const uint32_t GPIO4_8;  // image-sensor reset
extern const uint32_t GPIO4_10; // not used
extern const uint32_t GPIO4_14; // home-sensor enable
extern const uint32_t GPIO4_15; // common heater enable, active low
extern const uint32_t GPIO5_12; // image-sensor oscillator enable
extern const uint32_t GPIO5_13; // camera trigger, handed to the trigger module
extern const uint32_t GPIO5_17; // not used
// GPIO1_1 (controller reset) and GPIO3_29 (controller busy) are computed where they are used.

namespace BoardBus
{
constexpr uint32_t SPI_MOTOR_BUS = 0;
constexpr uint32_t SPI_MOTOR_CHIP = 1;
constexpr uint32_t SPI_ADC_BUS = 0;
constexpr uint32_t SPI_ADC_CHIP = 0;
constexpr uint32_t SPI_ILLUMINATOR_BUS = 3; // chips 0 to 2, illuminators 1 to 3
constexpr uint32_t I2C_BUS = 1;             // image sensor, accelerometer, EEPROM
constexpr uint32_t NUM_PWM_CHIPS = 3;       // the heaters
} // namespace BoardBus
