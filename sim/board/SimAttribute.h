#pragma once

// A sysfs attribute: reading shows the current text, each write is one store.
// As in the kernel, a read continues from the file position (so a second read
// without a seek to 0 gives nothing), an attribute without show or store
// cannot be opened for that access, and a file opened before the attribute
// went away answers ENODEV.

#include "SimNode.h"

#include <functional>
#include <string>

class SimWorld;

class SimAttribute : public SimNode, public std::enable_shared_from_this<SimAttribute>
{
public:
    using ShowFn = std::function<std::string()>;
    // 0 or a negative errno.
    using StoreFn = std::function<int(const std::string& text)>;

    SimAttribute(SimWorld& world, const QString& device, ShowFn show, StoreFn store);

    std::shared_ptr<SimFile> Open(int flags, int* error) override;

    // The attribute went away (unexport); open files fail from now on.
    void Retire() { m_bAlive = false; }
    bool Alive() const { return m_bAlive; }

    ssize_t Show(void* buffer, size_t length, off_t* position);
    ssize_t Store(const void* data, size_t length, off_t* position);

private:
    SimWorld& m_World;
    ShowFn m_Show;
    StoreFn m_Store;
    bool m_bAlive = true;
};
