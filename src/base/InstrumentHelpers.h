#pragma once

// Small helpers of the instrument as a whole: pin numbers, waits, rounding,
// disk and memory figures, the end of the program, filter-wheel wavelength
// values and the text form of a double vector.

#include "Instrument.h"

#include <QStringList>

#include <cstdint>

struct sysinfo;

// The Linux GPIO number of a processor pin: (bank - 1) x 32 + port, a bank
// below 1 counting as 1.
uint32_t GPIO_BankPortToBit(int bank, int port);

// Waits on the caller's thread while its events (signals, timers) keep running.
void Delay(uint32_t msec);
// Waits without processing events.
void DelayBlocking(uint32_t msec);

// Halves round away from zero.
int32_t Round(double value);
bool IsBigEndian();

// Bytes of "/" available to unprivileged users; the total size goes to
// `diskSize`. 64-bit, so large file systems are not cut. Throws
// STATUS_SYSTEM_ERROR when the figures cannot be read.
uint64_t GetFreeDiskSpace(uint64_t* diskSize);
// The kernel's system information (uptime, memory); throws STATUS_SYSTEM_ERROR.
void GetSystemInfo(struct sysinfo* info);
// Free RAM in bytes, the total going to `totalRam`, with the memory unit
// applied, in 64 bits. Throws STATUS_SYSTEM_ERROR.
uint64_t GetFreeMemory(uint64_t* totalRam);

// Ask the data manager to end the process with the given code.
void ExitProgram(int32_t code);
void QuitProgram();
// Whether an end of the process was asked, at whatever moment: start-up
// honours one asked before the quit signal reached the event loop.
bool ProgramQuitRequested();

// The value stamped into frames: the wavelength in nm for the filters, 1 for
// 690, open and home, 3 for bias, 2 for dark current, 0 for blank.
uint32_t WavelengthValueFromFilterWheelEnum(eFilterWheel filter);
// 2 and 3 read as bias, 1 as open, 0 as blank, 400 to 700 in steps of 10 as
// the filters; anything else throws STATUS_BAD_INCOMING_DATA.
eFilterWheel FilterWheelEnumFromWaveLengthValue(uint32_t waveLength);

// Each element with format 'g' and six significant digits.
QStringList DoubleVectorToStringList(const DoubleVector& dVector);
