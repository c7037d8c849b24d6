/*
 * Turns a pair of text callbacks into a file node that behaves like a sysfs attribute. Open()
 * hands out a file that shares ownership of the attribute and passes its reads and writes back to
 * it, so several open files meet the same callbacks and the same alive flag. Show() and Store()
 * check that flag first, then take a pending fault for the device, and only then run the callback.
 */
#include "SimAttribute.h"

#include "SimFile.h"
#include "SimWorld.h"

#include <cerrno>
#include <cstring>
#include <poll.h>

namespace
{
constexpr size_t SYSFS_PAGE = 4096;

class SimAttributeFile : public SimFile
{
public:
    SimAttributeFile(std::shared_ptr<SimAttribute> attribute, int flags)
        : SimFile(flags), m_Attribute(std::move(attribute))
    {
    }
    // The kernel answers at once.
    bool CanWait() const override { return false; }

    ssize_t Read(void* buffer, size_t length, off_t* position) override
    {
        return m_Attribute->Show(buffer, length, position);
    }
    ssize_t Write(const void* data, size_t length, off_t* position) override
    {
        return m_Attribute->Store(data, length, position);
    }
    short Poll(short events) override
    {
        // sysfs files are always readable and writable; edges come as POLLPRI (not modelled).
        return static_cast<short>(events & (POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM));
    }

private:
    std::shared_ptr<SimAttribute> m_Attribute;
};
} // namespace

SimAttribute::SimAttribute(SimWorld& world, const QString& device, ShowFn show, StoreFn store)
    : SimNode(device), m_World(world), m_Show(std::move(show)), m_Store(std::move(store))
{
}

std::shared_ptr<SimFile> SimAttribute::Open(int flags, int* error)
{
    // Made before the access check because the check asks the file itself what its flags allow; a
    // refused file is simply dropped.
    auto file = std::make_shared<SimAttributeFile>(shared_from_this(), flags);
    if ((file->CanRead() && !m_Show) || (file->CanWrite() && !m_Store))
    {
        *error = EACCES;
        return nullptr;
    }
    return file;
}

ssize_t SimAttribute::Show(void* buffer, size_t length, off_t* position)
{
    if (!m_bAlive)
        return -ENODEV;
    if (const int error = m_World.TakeFault(Device()))
        return -error;
    const std::string text = m_Show();
    // The text is built anew for each read, so it may have become shorter than the position
    // reached; that counts as end of file too.
    if (*position >= static_cast<off_t>(text.size()))
        return 0;
    const size_t count = std::min(length, text.size() - static_cast<size_t>(*position));
    std::memcpy(buffer, text.data() + *position, count);
    *position += static_cast<off_t>(count);
    return static_cast<ssize_t>(count);
}

ssize_t SimAttribute::Store(const void* data, size_t length, off_t* position)
{
    if (!m_bAlive)
        return -ENODEV;
    if (length == 0)
        return 0;
    if (const int error = m_World.TakeFault(Device()))
        return -error;
    // A write of 5000 bytes stores 4095 and returns 4095, so the caller sees a short write. The
    // position moves only after the callback accepted the text.
    const size_t count = std::min(length, SYSFS_PAGE - 1);
    const int result = m_Store(std::string(static_cast<const char*>(data), count));
    if (result < 0)
        return result;
    *position += static_cast<off_t>(count);
    return static_cast<ssize_t>(count);
}
