#pragma once

// A device path of the simulated board ("/dev/spidev0.1", a sysfs attribute).
// Opening it gives a SimFile. `Device()` names the device the node belongs
// to, so that a device marked absent hides all of its nodes.

#include <QString>

#include <memory>
#include <sys/stat.h>

class SimFile;

class SimNode
{
public:
    explicit SimNode(const QString& device);
    virtual ~SimNode();

    const QString& Device() const { return m_Device; }
    // What stat reports: a regular file (sysfs attributes) unless the node
    // says it is a character device.
    virtual mode_t Mode() const { return S_IFREG | 0644; }
    // The open file, or nullptr with `*error` set (an errno).
    virtual std::shared_ptr<SimFile> Open(int flags, int* error) = 0;

private:
    QString m_Device;
};
