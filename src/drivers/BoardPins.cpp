/*
 * Defines the pin constants that the drivers share, each computed from the bank and port in its
 * own name, so 1 and 15 give GPIO1_15. The included header declares them extern, which gives these
 * const objects external linkage; without it each would be private to this file.
 */
#include "BoardPins.h"

#include "base/InstrumentHelpers.h"

const uint32_t GPIO1_2 = GPIO_BankPortToBit(1, 2);
const uint32_t GPIO1_11 = GPIO_BankPortToBit(1, 11);
const uint32_t GPIO1_12 = GPIO_BankPortToBit(1, 12);
const uint32_t GPIO1_13 = GPIO_BankPortToBit(1, 13);
const uint32_t GPIO1_14 = GPIO_BankPortToBit(1, 14);
const uint32_t GPIO1_15 = GPIO_BankPortToBit(1, 15);
const uint32_t GPIO2_11 = GPIO_BankPortToBit(2, 11);
const uint32_t GPIO2_14 = GPIO_BankPortToBit(2, 14);
const uint32_t GPIO2_31 = GPIO_BankPortToBit(2, 31);
const uint32_t GPIO3_23 = GPIO_BankPortToBit(3, 23);
const uint32_t GPIO3_26 = GPIO_BankPortToBit(3, 26);
const uint32_t GPIO3_27 = GPIO_BankPortToBit(3, 27);
const uint32_t GPIO4_8 = GPIO_BankPortToBit(4, 8);
const uint32_t GPIO4_10 = GPIO_BankPortToBit(4, 10);
const uint32_t GPIO4_14 = GPIO_BankPortToBit(4, 14);
const uint32_t GPIO4_15 = GPIO_BankPortToBit(4, 15);
const uint32_t GPIO5_12 = GPIO_BankPortToBit(5, 12);
const uint32_t GPIO5_13 = GPIO_BankPortToBit(5, 13);
const uint32_t GPIO5_17 = GPIO_BankPortToBit(5, 17);
