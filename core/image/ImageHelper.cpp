#include "ImageHelper.h"

#include "core/FileManager.h"

namespace
{
const uint8_t* Bytes(const QByteArray& bytes)
{
    return reinterpret_cast<const uint8_t*>(bytes.constData());
}
} // namespace

int32_t GetNumberOfFramesInFile(const QByteArray& bytes)
{
    if (bytes.size() < 4)
        throw STATUS_BAD_INCOMING_DATA;
    return GetFrameField<int32_t>(Bytes(bytes));
}

void InjectManagedFrameFromFile(const QByteArray& bytes, uint16_t n, Image& image)
{
    const int32_t count = GetNumberOfFramesInFile(bytes);
    if (count <= 0)
        return;
    const uint64_t size = static_cast<uint64_t>(bytes.size());
    if (size <= 8 || n >= count)
        throw STATUS_BAD_CAMERA_FILE;
    // The whole walk first, so that a file that fails anywhere loads nothing.
    uint64_t walked = 0;
    uint64_t found = 0;
    uint32_t foundSize = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        if (i > 0 && walked + 8 >= size)
            throw STATUS_BAD_CAMERA_FILE;
        const uint64_t at = 4 + walked;
        if (at + 4 > size)
            throw STATUS_BAD_CAMERA_FILE;
        const uint32_t frameSize = GetFrameField<uint32_t>(Bytes(bytes) + at);
        // A size below any frame's header would never walk on; one past the
        // end would read beyond the bytes.
        if (frameSize < image.GetSizeOfFrameInfo() || at + frameSize > size)
            throw STATUS_BAD_CAMERA_FILE;
        if (i == n)
        {
            found = at;
            foundSize = frameSize;
        }
        walked += frameSize;
    }
    image.Clear();
    const uint8_t* frame = Bytes(bytes) + found;
    if (image.SetFromFrame(frame, foundSize) == frame)
        throw STATUS_BAD_CAMERA_FRAME;
}

void InjectUnManagedFrameFromData(const QByteArray& bytes, Image& image)
{
    if (bytes.size() < 4)
        throw STATUS_BAD_INCOMING_DATA;
    if (bytes.size() < 9)
        throw STATUS_BAD_CAMERA_FILE;
    image.Clear();
    if (image.SetFromFrame(bytes) == Bytes(bytes))
        throw STATUS_BAD_CAMERA_FRAME;
}

void CreateManagedSingleFrame(const Image& image, QByteArray& out)
{
    QByteArray frame;
    image.GetFrame(frame);
    out.resize(4);
    PutFrameField<uint32_t>(reinterpret_cast<uint8_t*>(out.data()), 1);
    out.append(frame);
}

void SaveManagedSingleFrame(const Image& image, const QString& path)
{
    QByteArray bytes;
    CreateManagedSingleFrame(image, bytes);
    FileManager::Instance()->SaveFile(path, bytes,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ReadGroup | QFileDevice::ReadOther);
}
