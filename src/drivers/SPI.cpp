/*
 * Opens one spidev node and submits groups of transfers to it with a single ioctl. Init must
 * succeed first: without a handle above 0, Write gives -1 and touches no device.
 */
#include "SPI.h"

#include "DriverIO.h"
#include "OSCalls.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>

SPI::SPI() : m_FileHandle(0), m_Device(0), m_Chip(0) {}

SPI::~SPI()
{
    if (m_FileHandle > 0)
        DriverClose(m_FileHandle);
}

int SPI::Init(uint32_t bus, uint32_t chip)
{
    m_Device = bus;
    m_Chip = chip;
    char path[48];
    std::snprintf(path, sizeof(path), "/dev/spidev%u.%u", bus, chip);
    m_FileHandle = DriverOpen(path, O_RDWR);
    return m_FileHandle;
}

int SPI::Write(struct spi_ioc_transfer* transfers, uint32_t count)
{
    if (m_FileHandle < 1)
        return -1;
    // SPI_IOC_MESSAGE(count) for a count known only at run time.
    const unsigned long request = _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, SPI_MSGSIZE(count));
    // The kernel works out the number of transfers from the size encoded in the request.
    return OSCalls::Ioctl(m_FileHandle, request, transfers);
}
