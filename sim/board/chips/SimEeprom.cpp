/*
 * Loads the image file into memory once, serves I2C messages from that copy, and writes the whole
 * copy back after a transaction that stored data. The byte address outlives a transaction, so a
 * read can follow an earlier write that only set the address. The bus and the control handler
 * share one object, and the handler takes the world's lock before it copies the image.
 */
#include "SimEeprom.h"

#include "sim/board/SimBoard.h"
#include "sim/board/SimControlServer.h"
#include "sim/board/SimTraceEvent.h"
#include "sim/board/SimWorld.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

SimEeprom::SimEeprom(const QString& imagePath) : m_Path(imagePath), m_Image(SIZE, 0xFF)
{
    QFile file(m_Path);
    // A missing file leaves the image erased, and a short one replaces only its first bytes.
    // Nothing is written back here.
    if (file.open(QIODevice::ReadOnly))
    {
        const QByteArray bytes = file.read(SIZE);
        for (int i = 0; i < bytes.size(); ++i)
            m_Image[static_cast<size_t>(i)] = static_cast<uint8_t>(bytes[i]);
    }
}

std::shared_ptr<void> SimEeprom::Install(SimWorld& world)
{
    auto eeprom = std::make_shared<SimEeprom>(SimBoard::EepromImagePath());
    // The kernel's EEPROM driver holds the address, so only a forced bind reaches it.
    world.AttachI2cDevice(BUS, ADDRESS, eeprom, true);
    world.AddControlForm(QStringLiteral("eeprom.get"), {});
    world.AddControl(QStringLiteral("eeprom."),
                     [&world, eeprom](const QJsonObject& request, QJsonObject& answer)
                     {
                         const QString op = SimControlServer::OpOf(request);
                         if (op != QLatin1String("eeprom.get"))
                             return SimControlServer::UnknownOp(op);
                         std::lock_guard<std::recursive_mutex> lock(world.Mutex());
                         const std::vector<uint8_t> image = eeprom->Image();
                         answer[QStringLiteral("size")] = static_cast<int>(image.size());
                         answer[QStringLiteral("hex")] = SimHex(image);
                         return QString();
                     });
    return eeprom;
}

void SimEeprom::SetImage(const std::vector<uint8_t>& image)
{
    // A shorter image is padded with 0xFF and a longer one is cut at SIZE.
    for (size_t i = 0; i < SIZE; ++i)
        m_Image[i] = i < image.size() ? image[i] : 0xFF;
    Save();
}

int SimEeprom::Transaction(std::vector<SimI2cMessage>& messages)
{
    bool written = false;
    for (SimI2cMessage& message : messages)
    {
        if (message.read)
        {
            // The 8-bit address goes from 255 to 0 by itself, which keeps the index inside the 256
            // bytes.
            for (uint8_t& byte : message.data)
                byte = m_Image[m_Address++];
            continue;
        }
        if (message.data.empty())
            continue; // an address probe
        m_Address = message.data[0];
        // The page stays fixed for the whole message. Three bytes sent to 0x0E land at 0x0E, 0x0F
        // and 0x08, because only the low three address bits count on.
        const uint8_t page = static_cast<uint8_t>(m_Address & ~(PAGE - 1));
        for (size_t i = 1; i < message.data.size(); ++i)
        {
            m_Image[m_Address] = message.data[i];
            m_Address = static_cast<uint8_t>(page | ((m_Address + 1) & (PAGE - 1)));
            written = true;
        }
    }
    // One save covers all messages of the transaction; setting the address alone does not touch
    // the file.
    if (written)
        Save();
    return 0;
}

void SimEeprom::Save() const
{
    // Whole-file replace, so a crash never leaves half an image.
    const QString temporary = m_Path + QLatin1String(".tmp");
    const int fd =
        ::open(temporary.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // The data must reach the disk before the rename, or the new name could point to an incomplete
    // file after a crash. A short write counts as a failure and leaves the old image in place.
    const bool ok = ::write(fd, m_Image.data(), SIZE) == static_cast<ssize_t>(SIZE) && ::fsync(fd) == 0;
    ::close(fd);
    if (ok)
        ::rename(temporary.toLocal8Bit().constData(), m_Path.toLocal8Bit().constData());
    else
        ::unlink(temporary.toLocal8Bit().constData());
}
