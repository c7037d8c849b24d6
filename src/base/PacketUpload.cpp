/*
 * Keeps one countdown per source and appends each packet to that source's temporary file, which
 * the last packet renames onto the target. Both public methods hold m_Lock throughout, file work
 * included, so packets are handled one at a time across all sources.
 */
#include "PacketUpload.h"

#include "FileManager.h"
#include "StatusCodes.h"

#include <QFile>
#include <QMutexLocker>

#include <unistd.h>

void PacketUpload::RemoveTemp(const State& state)
{
    if (!state.m_TempPath.isEmpty())
        QFile::remove(state.m_TempPath);
}

bool PacketUpload::Accept(const QUuid& source, const QString& key, const QString& targetPath,
                          int32_t remaining, bool first, const QByteArray& payload,
                          QFileDevice::Permissions permission)
{
    QMutexLocker lock(&m_Lock);
    State state;
    if (first)
    {
        // Checked before the old transfer is dropped, so a bad count leaves that one intact.
        if (remaining < 0)
            throw STATUS_BAD_CMD_ARG;
        const auto old = m_States.find(source);
        if (old != m_States.end())
        {
            RemoveTemp(old.value());
            m_States.erase(old);
        }
        state.m_Key = key;
        state.m_TargetPath = targetPath;
        state.m_TempPath = FileManager::CreateTempBeside(targetPath);
    }
    else
    {
        const auto it = m_States.find(source);
        // After a packet with 3 remaining only 2 is accepted; a repeated 3 or a skip to 1 throws
        // before anything is written.
        if (it == m_States.end() || it->m_Key != key || it->m_TargetPath != targetPath ||
            remaining != it->m_Remaining - 1)
            throw STATUS_FILE_SEQUENCE_ERROR;
        state = it.value();
    }
    state.m_Remaining = remaining;

    FileManager* files = FileManager::Instance();
    try
    {
        files->AppendToFile(state.m_TempPath, payload, permission);
        if (remaining == 0)
            files->RenameFile(state.m_TempPath, state.m_TargetPath);
    }
    catch (STATUS_T)
    {
        // A packet half written cannot be resent onto the same file.
        RemoveTemp(state);
        m_States.remove(source);
        throw STATUS_FILE_WRITE_FAIL;
    }
    // A first packet with 0 remaining also ends here, and its state is never stored.
    if (remaining == 0)
    {
        m_States.remove(source);
        ::sync();
        return true;
    }
    m_States.insert(source, state);
    return false;
}

void PacketUpload::Forget(const QUuid& source)
{
    QMutexLocker lock(&m_Lock);
    const auto it = m_States.find(source);
    if (it == m_States.end())
        return;
    RemoveTemp(it.value());
    m_States.erase(it);
}
