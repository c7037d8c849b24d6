#include "PacketDownload.h"

#include "FileManager.h"
#include "ParamManager.h"

#include <QMutexLocker>

#include <limits>

uint32_t PacketDownload::PacketSizeFor(eCommConnection connection)
{
    const char* name = connection == eCommConnectionTCP ? "MAXRECEIVEBYTESTCP" : "MAXRECEIVEBYTES";
    const int32_t size = ParamManager::Instance()->GetInt(QLatin1String(name));
    // The files are loaded without range checks, so the row's range is applied
    // here: a packet of no bytes would never end a download, and one above the
    // maximum would be allocated whole.
    int32_t maximum = std::numeric_limits<int32_t>::max();
    for (const ParamDef& def : g_ParamDefs)
        if (qstrcmp(def.m_Name, name) == 0)
            maximum = def.m_Maximum;
    return static_cast<uint32_t>(qBound<int32_t>(1, size, maximum));
}

void PacketDownload::Start(const QUuid& source, FileVolume volume, const QString& fileName,
                           uint32_t packetSize)
{
    FileManager* files = FileManager::Instance();
    const QString name = fileName.toLower();
    if (!files->FileExists(volume, name))
        throw STATUS_FILE_PATH_INVALID;
    State state;
    state.m_Volume = volume;
    state.m_FileName = name;
    state.m_Size = files->GetFileSize(volume, name);
    state.m_PacketSize = packetSize < 1 ? 1u : packetSize;
    state.m_Count = static_cast<int64_t>(state.m_Size / state.m_PacketSize);
    // The counts travel as signed 32-bit numbers.
    if (state.m_Count > std::numeric_limits<int32_t>::max())
        throw STATUS_FILE_READ_FAIL;
    state.m_Remaining = state.m_Count;
    QMutexLocker lock(&m_Lock);
    m_States.insert(source, state);
}

int32_t PacketDownload::Next(const QUuid& source, FileVolume volume, const QString& fileName,
                             QByteArray* packet)
{
    QMutexLocker lock(&m_Lock);
    const auto it = m_States.find(source);
    if (it == m_States.end() || it->m_Remaining < 0 || it->m_Volume != volume ||
        it->m_FileName != fileName.toLower())
        throw STATUS_FILE_SEQUENCE_ERROR;
    State& state = it.value();
    const uint64_t index = static_cast<uint64_t>(state.m_Count - state.m_Remaining);
    const uint64_t offset = index * state.m_PacketSize;
    const uint64_t expected =
        offset >= state.m_Size ? 0 : qMin<uint64_t>(state.m_PacketSize, state.m_Size - offset);
    QByteArray chunk;
    if (expected > 0)
    {
        chunk = FileManager::Instance()->GetFileChunk(state.m_Volume, state.m_FileName,
                                                      static_cast<uint32_t>(index), state.m_PacketSize);
        // A file that grew keeps the size of its "!"; one that shrank cannot fill the packet.
        if (static_cast<uint64_t>(chunk.size()) < expected)
            throw STATUS_FILE_READ_FAIL;
        chunk.truncate(static_cast<int>(expected));
    }
    *packet = chunk;
    const int32_t remaining = static_cast<int32_t>(state.m_Remaining);
    --state.m_Remaining;
    return remaining;
}

void PacketDownload::Forget(const QUuid& source)
{
    QMutexLocker lock(&m_Lock);
    m_States.remove(source);
}
