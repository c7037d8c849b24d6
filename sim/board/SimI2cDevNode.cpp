/*
 * Turns reads, writes and ioctls on an I2C bus device into lists of messages and runs them against
 * the simulated chips. Read, Write and Smbus use the address selected on their open file and go
 * through Plain, while Rdwr brings an address with each message; both ways meet in
 * SimI2cDevNode::Transfer. Transfer applies injected faults, passes each run of messages for one
 * address to its chip, brings the read bytes back and traces the result. The selected address and
 * the ten-bit setting belong to the open file, the node to all files open on it.
 */
#include "SimI2cDevNode.h"

#include "SimFile.h"
#include "SimI2cDevice.h"
#include "SimTraceEvent.h"
#include "SimWorld.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

namespace
{
// Plain reads and writes are cut to this length; a longer message in I2C_RDWR is refused.
constexpr uint32_t MAX_MESSAGE_LENGTH = 8192;

class SimI2cDevFile : public SimFile
{
public:
    SimI2cDevFile(std::shared_ptr<SimI2cDevNode> node, int flags) : SimFile(flags), m_Node(std::move(node)) {}
    // The kernel answers at once.
    bool CanWait() const override { return false; }

    off_t Seek(off_t, int, off_t*) override { return -ESPIPE; }
    ssize_t Read(void* buffer, size_t length, off_t*) override;
    ssize_t Write(const void* data, size_t length, off_t*) override;
    int Ioctl(unsigned long request, void* argument) override;

private:
    int Smbus(struct i2c_smbus_ioctl_data* request);
    int Rdwr(struct i2c_rdwr_ioctl_data* request);
    int Plain(std::vector<SimI2cMessage>& messages)
    {
        // Transfer indexes both lists together, so there must be one address for each message.
        std::vector<uint16_t> addresses(messages.size(), m_Address);
        return m_Node->Transfer(addresses, messages);
    }

    std::shared_ptr<SimI2cDevNode> m_Node;
    // Stays 0 until I2C_SLAVE or I2C_SLAVE_FORCE selects another.
    uint16_t m_Address = 0;
    bool m_bTenBit = false;
};

ssize_t SimI2cDevFile::Read(void* buffer, size_t length, off_t*)
{
    // A longer request becomes a short read: 10000 bytes asked for give 8192.
    const size_t count = std::min<size_t>(length, MAX_MESSAGE_LENGTH);
    std::vector<SimI2cMessage> messages(1);
    messages[0].read = true;
    messages[0].data.assign(count, 0);
    const int result = Plain(messages);
    if (result < 0)
        return result;
    std::memcpy(buffer, messages[0].data.data(), count);
    return static_cast<ssize_t>(count);
}

ssize_t SimI2cDevFile::Write(const void* data, size_t length, off_t*)
{
    const size_t count = std::min<size_t>(length, MAX_MESSAGE_LENGTH);
    std::vector<SimI2cMessage> messages(1);
    messages[0].data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + count);
    const int result = Plain(messages);
    return result < 0 ? result : static_cast<ssize_t>(count);
}

int SimI2cDevFile::Ioctl(unsigned long request, void* argument)
{
    // The address and ten-bit requests carry their number in the argument itself, not behind a
    // pointer.
    const unsigned long value = reinterpret_cast<unsigned long>(argument);
    switch (request)
    {
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE:
        // In ten-bit mode an address up to 0x3FF can be selected, but Transfer looks up no chip
        // above 0x7F and answers ENXIO.
        if (value > (m_bTenBit ? 0x3FFul : 0x7Ful))
            return -EINVAL;
        // Only the plain request respects a claimed address; I2C_SLAVE_FORCE selects it all the
        // same.
        if (request == I2C_SLAVE && m_Node->Claimed(static_cast<uint16_t>(value)))
            return -EBUSY;
        m_Address = static_cast<uint16_t>(value);
        return 0;
    case I2C_TENBIT:
        m_bTenBit = value != 0;
        return 0;
    // Accepted without effect, so a caller that sets them can go on.
    case I2C_PEC:
    case I2C_RETRIES:
    case I2C_TIMEOUT:
        return 0;
    case I2C_FUNCS:
        if (!argument)
            return -EFAULT;
        *static_cast<unsigned long*>(argument) = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
        return 0;
    case I2C_RDWR:
        return Rdwr(static_cast<struct i2c_rdwr_ioctl_data*>(argument));
    case I2C_SMBUS:
        return Smbus(static_cast<struct i2c_smbus_ioctl_data*>(argument));
    default:
        return -ENOTTY;
    }
}

int SimI2cDevFile::Rdwr(struct i2c_rdwr_ioctl_data* request)
{
    if (!request)
        return -EFAULT;
    if (!request->msgs || request->nmsgs == 0 || request->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS)
        return -EINVAL;
    std::vector<uint16_t> addresses;
    std::vector<SimI2cMessage> messages(request->nmsgs);
    // Every message is checked and copied before the transfer starts, so a bad one refuses the
    // request before any chip has seen part of it.
    for (uint32_t i = 0; i < request->nmsgs; ++i)
    {
        const struct i2c_msg& m = request->msgs[i];
        if (m.len > MAX_MESSAGE_LENGTH)
            return -EINVAL;
        if (!m.buf && m.len > 0)
            return -EFAULT;
        if (m.flags & I2C_M_TEN)
            return -EOPNOTSUPP; // the controller has no ten-bit addressing
        addresses.push_back(m.addr);
        messages[i].read = (m.flags & I2C_M_RD) != 0;
        if (messages[i].read)
            messages[i].data.assign(m.len, 0);
        else
            messages[i].data.assign(m.buf, m.buf + m.len);
    }
    const int result = m_Node->Transfer(addresses, messages);
    if (result < 0)
        return result;
    // Reached only when the whole transfer succeeded. Transfer keeps each read at the length asked
    // for, so len bytes are there to copy.
    for (uint32_t i = 0; i < request->nmsgs; ++i)
        if (messages[i].read)
            std::memcpy(request->msgs[i].buf, messages[i].data.data(), request->msgs[i].len);
    return static_cast<int>(request->nmsgs);
}

int SimI2cDevFile::Smbus(struct i2c_smbus_ioctl_data* request)
{
    if (!request)
        return -EFAULT;
    const uint32_t size = request->size;
    const bool read = request->read_write == I2C_SMBUS_READ;
    if (size > I2C_SMBUS_I2C_BLOCK_DATA)
        return -EINVAL;
    if (request->read_write != I2C_SMBUS_READ && request->read_write != I2C_SMBUS_WRITE)
        return -EINVAL;

    std::vector<SimI2cMessage> messages;
    auto writeMessage = [&messages](std::vector<uint8_t> bytes)
    {
        SimI2cMessage m;
        m.data = std::move(bytes);
        messages.push_back(std::move(m));
    };
    auto readMessage = [&messages](size_t length)
    {
        SimI2cMessage m;
        m.read = true;
        // The size of the zeroed data tells the chip how many bytes are wanted.
        m.data.assign(length, 0);
        messages.push_back(std::move(m));
    };

    // A quick command has no data; its direction is all it carries, so the message stays empty.
    if (size == I2C_SMBUS_QUICK)
    {
        SimI2cMessage m;
        m.read = read;
        messages.push_back(m);
        return Plain(messages);
    }
    // The byte to send is in the command field, so this form must come before the check for a data
    // block.
    if (size == I2C_SMBUS_BYTE && !read)
    {
        writeMessage({request->command});
        return Plain(messages);
    }
    if (!request->data)
        return -EINVAL;

    // Only the transfer's own size of the data block is copied, as the kernel does.
    uint8_t* data = reinterpret_cast<uint8_t*>(request->data);
    const uint8_t cmd = request->command;
    switch (size)
    {
    case I2C_SMBUS_BYTE:
        readMessage(1);
        break;
    case I2C_SMBUS_BYTE_DATA:
        if (read)
        {
            writeMessage({cmd});
            readMessage(1);
        }
        else
            writeMessage({cmd, data[0]});
        break;
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL:
    {
        // The word is in host order in the caller's block and goes out low byte first: 0x1234 is
        // sent as 0x34, 0x12.
        uint16_t word = 0;
        std::memcpy(&word, data, 2);
        // A process call takes the other branch whatever its direction, since it writes a word and
        // then reads one.
        if (read && size == I2C_SMBUS_WORD_DATA)
        {
            writeMessage({cmd});
            readMessage(2);
        }
        else
        {
            writeMessage({cmd, static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)});
            if (size == I2C_SMBUS_PROC_CALL)
                readMessage(2);
        }
        break;
    }
    case I2C_SMBUS_I2C_BLOCK_BROKEN:
    case I2C_SMBUS_I2C_BLOCK_DATA:
    {
        // The caller gives the length in the first byte, for reads too; the bytes themselves start
        // at the second.
        const uint8_t length = data[0];
        if (length == 0 || length > I2C_SMBUS_BLOCK_MAX)
            return -EINVAL;
        if (read)
        {
            writeMessage({cmd});
            readMessage(length);
        }
        else
        {
            std::vector<uint8_t> bytes = {cmd};
            bytes.insert(bytes.end(), data + 1, data + 1 + length);
            writeMessage(bytes);
        }
        break;
    }
    case I2C_SMBUS_BLOCK_DATA:
        if (read)
            return -EOPNOTSUPP; // length-prefixed reads are not emulated
        {
            const uint8_t length = data[0];
            if (length == 0 || length > I2C_SMBUS_BLOCK_MAX)
                return -EINVAL;
            // Unlike the I2C block above, this form sends the length as well: three bytes go out
            // as command, 3 and the bytes.
            std::vector<uint8_t> bytes = {cmd, length};
            bytes.insert(bytes.end(), data + 1, data + 1 + length);
            writeMessage(bytes);
        }
        break;
    default:
        return -EOPNOTSUPP;
    }

    const int result = Plain(messages);
    if (result < 0)
        return result;
    // Only a transfer that ends in a read has something to return to the caller's block.
    const SimI2cMessage& last = messages.back();
    if (!last.read)
        return 0;
    switch (size)
    {
    case I2C_SMBUS_BYTE:
    case I2C_SMBUS_BYTE_DATA:
        data[0] = last.data[0];
        break;
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL:
    {
        // Low byte first again: 0x34, 0x12 read from the chip give 0x1234.
        const uint16_t word = static_cast<uint16_t>(last.data[0] | (last.data[1] << 8));
        std::memcpy(data, &word, 2);
        break;
    }
    default:
        // Only I2C block reads get here. The length byte in front keeps the value the caller put
        // there.
        std::memcpy(data + 1, last.data.data(), last.data.size());
        break;
    }
    return 0;
}
} // namespace

SimI2cDevNode::SimI2cDevNode(SimWorld& world, uint32_t bus)
    : SimNode(QStringLiteral("i2c-%1").arg(bus)), m_World(world), m_Bus(bus)
{
}

std::shared_ptr<SimFile> SimI2cDevNode::Open(int flags, int*)
{
    return std::make_shared<SimI2cDevFile>(shared_from_this(), flags);
}

bool SimI2cDevNode::Claimed(uint16_t address) const
{
    return m_World.I2cAddressClaimed(m_Bus, address);
}

int SimI2cDevNode::Transfer(std::vector<uint16_t>& addresses, std::vector<SimI2cMessage>& messages)
{
    int result = 0;
    // A fault on the bus itself fails the transfer before any chip is reached.
    if (const int error = m_World.TakeFault(Device()))
        result = -error;
    // Consecutive messages to one address form that chip's part of the transaction.
    size_t first = 0;
    while (result == 0 && first < messages.size())
    {
        // Messages to 0x50, 0x50 and 0x20 make two runs, the first two together and the third
        // alone. A write of a register address and the read after it thus reach the chip in one
        // call.
        size_t last = first;
        while (last + 1 < messages.size() && addresses[last + 1] == addresses[first])
            ++last;
        const std::shared_ptr<SimI2cDevice> device =
            addresses[first] <= 0x7F ? m_World.I2cDevice(m_Bus, addresses[first]) : nullptr;
        if (!device || m_World.IsAbsent(device->Name()))
        {
            result = -ENXIO; // no acknowledge of the address
            break;
        }
        // Looked at once for each run, so when a later chip fails, the earlier ones have already
        // done their part.
        if (const int error = m_World.TakeFault(device->Name()))
        {
            result = -error;
            break;
        }
        std::vector<SimI2cMessage> part(messages.begin() + static_cast<long>(first),
                                        messages.begin() + static_cast<long>(last) + 1);
        result = device->Transaction(part);
        if (result < 0)
            break;
        for (size_t i = first; i <= last; ++i)
            if (messages[i].read)
            {
                // Whatever length the chip left is brought back to the one asked for, with zeros
                // for missing bytes; the callers copy by that length.
                part[i - first].data.resize(messages[i].data.size(), 0);
                messages[i].data = part[i - first].data;
            }
        first = last + 1;
    }

    // Failed transfers are traced too, with their errno and with empty reads, as no read data
    // reaches the caller then.
    QJsonArray traced;
    for (size_t i = 0; i < messages.size(); ++i)
    {
        QJsonObject m;
        m[QStringLiteral("addr")] = addresses[i];
        m[messages[i].read ? QStringLiteral("read") : QStringLiteral("write")] =
            messages[i].read && result < 0 ? QString() : SimHex(messages[i].data);
        traced.append(m);
    }
    QJsonObject data;
    data[QStringLiteral("bus")] = static_cast<int>(m_Bus);
    data[QStringLiteral("messages")] = traced;
    if (result < 0)
        data[QStringLiteral("errno")] = -result;
    m_World.Trace(QStringLiteral("i2c"), Device(), data);
    m_World.Notify();
    return result;
}
