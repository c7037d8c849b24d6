/*
 * Carries out the host's work on file volumes: moving files in packets, deleting, listing, sizing,
 * emptying volumes, and copying the factory volume to the backup and back. The volume word is
 * resolved and the caller's level held against the volume access table before FileManager does the
 * storage work. Downloads and uploads span several commands, so their progress lives in two
 * process-wide objects keyed by the command source, which a hook clears when that source goes.
 * Arguments are checked before files are touched, so a malformed command changes nothing.
 */
#include "CmdHandler_File.h"

#include "CommandContext.h"
#include "CommandTable.h"
#include "base/Access.h"
#include "base/FileManager.h"
#include "base/PacketDownload.h"
#include "base/PacketUpload.h"
#include "identity/SerialNums.h"

namespace
{
// Given to uploaded files and to the copies made by BACKUP and RESTORE alike.
const QFileDevice::Permissions FILE_PERMISSION = QFileDevice::ReadOther | QFileDevice::WriteOther;
const int32_t LIST_PAGE_SIZE = 32;

// Rows in FileVolume order; columns DELETE, GET, PUT, LIST, INFO, FORMAT.
const eAccessLevel VOLUME_ACCESS[NUM_FILE_VOLUMES][6] = {
    /* user        */ {eAccessUser, eAccessUser, eAccessUser, eAccessUser, eAccessUser, eAccessUser},
    /* factory     */
    {eAccessFactory, eAccessFactory, eAccessFactory, eAccessFactory, eAccessFactory, eAccessFactory},
    /* fingerprint */
    {eAccessDeveloper, eAccessDeveloper, eAccessDeveloper, eAccessDeveloper, eAccessDeveloper,
     eAccessFactory},
    /* dev         */
    {eAccessFactory, eAccessFactory, eAccessFactory, eAccessFactory, eAccessFactory, eAccessFactory},
    /* version     */
    {eAccessDeveloper, eAccessDeveloper, eAccessDeveloper, eAccessDeveloper, eAccessDeveloper,
     eAccessDeveloper},
    /* backup      */ {eAccessFactory, eAccessUser, eAccessUser, eAccessUser, eAccessUser, eAccessFactory},
    /* diagnostics */
    {eAccessFactory, eAccessFactory, eAccessUser, eAccessUser, eAccessFactory, eAccessFactory},
    /* analytics   */
    {eAccessFactory, eAccessFactory, eAccessUser, eAccessUser, eAccessFactory, eAccessFactory},
    /* selftest    */
    {eAccessFactory, eAccessFactory, eAccessUser, eAccessUser, eAccessFactory, eAccessFactory},
};

// Built on first use and kept until the process ends, so a download can continue from one command
// to the next.
PacketDownload& Downloads()
{
    static PacketDownload downloads;
    return downloads;
}

PacketUpload& Uploads()
{
    static PacketUpload uploads;
    return uploads;
}

// Resolves the volume word and checks the caller's level for the operation.
FileVolume VolumeFor(const QString& word, eFileOperation operation)
{
    const FileVolume volume = FileManager::Instance()->GetVolume(word);
    // A level that is too low is answered as a bad command, not as a bad argument.
    Access::VerifyAccess(FileAccessLevel(volume, operation), STATUS_BAD_CMD);
    return volume;
}

// Checks no level itself. Callers settle that first, through VolumeFor or the factory test in the
// FFS branch; the user volume needs no more than the level of the FORMAT row.
void EmptyVolume(FileVolume volume)
{
    FileManager::Instance()->DeleteVolume(volume);
}

// The identity store is reached before anything is deleted, so a store that
// cannot load leaves every volume as it was.
SerialNums* IdentityStore()
{
    return SerialNums::Instance();
}

// Copies file by file under the same names and does not empty the target first, so a file that
// exists only there is not removed by this loop. The list is asked for without sizes because its
// entries are used as file names.
void CopyVolume(FileVolume from, FileVolume to)
{
    Access::VerifyAccess(eAccessFactory, STATUS_BAD_CMD);
    FileManager* files = FileManager::Instance();
    for (const QString& name : files->GetFileList(from, false))
        files->SaveFile(to, name, files->GetFile(from, name), FILE_PERMISSION);
}
} // namespace

// Rows at user level admit the caller only as far as the handler; the volume then decides, through
// FileAccessLevel. BACKUP and RESTORE take no volume word, so their rows ask for factory level
// directly.
void RegisterFileCommands()
{
    CommandTable::Add(42, {"FILE", "BACKUP", CmdHandler_FileBackup, eAccessFactory, true});
    CommandTable::Add(43, {"FILE", "DELETE", CmdHandler_FileDelete, eAccessUser, true});
    CommandTable::Add(44, {"FILE", "FORMAT", CmdHandler_FileFormat, eAccessUser, true});
    CommandTable::Add(45, {"FILE", "GET", CmdHandler_FileGet, eAccessUser, true});
    CommandTable::Add(46, {"FILE", "INFO", CmdHandler_FileInfo, eAccessUser, true});
    CommandTable::Add(47, {"FILE", "LIST", CmdHandler_FileList, eAccessUser, true});
    CommandTable::Add(48, {"FILE", "PUT", CmdHandler_FilePut, eAccessUser, true});
    CommandTable::Add(49, {"FILE", "RESTORE", CmdHandler_FileRestore, eAccessFactory, true});
    CommandTable::AddSourceGoneHook(FileTransfers_ForgetSource);
}

// The range check guards the table index; NUM_FILE_VOLUMES itself is refused too. Rows must keep
// the order of FileVolume and columns that of eFileOperation: for the backup volume, Delete is
// column 0 and needs factory level, while Get is column 1 and needs user level.
eAccessLevel FileAccessLevel(FileVolume volume, eFileOperation operation)
{
    if (volume < fvUSER || volume >= NUM_FILE_VOLUMES)
        throw STATUS_BAD_CMD_ARG;
    return VOLUME_ACCESS[volume][static_cast<int>(operation)];
}

void FileTransfers_ForgetSource(const QUuid& source)
{
    Downloads().Forget(source);
    Uploads().Forget(source);
}

SCP CmdHandler_FileDelete(SCP packet)
{
    const FileVolume volume = VolumeFor(packet.NextArgString(), eFileOperation::Delete);
    // Names are lowercased here as in GET and PUT, so "Data.TXT" and "data.txt" address the same
    // file.
    const QString name = packet.NextArgString().toLower();
    FileManager::ValidateFileName(name);
    packet.RefuseLeftovers();
    FileManager::Instance()->DeleteFile(volume, name);
    packet.Respond(STATUS_OK, false);
    return packet;
}

// A download takes several commands. With "!" it is started and the answer carries no data; each
// later call without a marker returns the next chunk, preceded by the remaining count.
SCP CmdHandler_FileGet(SCP packet)
{
    const FileVolume volume = VolumeFor(packet.NextArgString(), eFileOperation::Get);
    const QString name = packet.NextArgString().toLower();
    FileManager::ValidateFileName(name);
    const QString marker = packet.NextArgString(QString());
    packet.RefuseLeftovers();
    // Checked for chunk requests as well as for the start, so a file deleted during a download
    // ends it with this status.
    if (!FileManager::Instance()->FileExists(volume, name))
        throw STATUS_FILE_PATH_INVALID;

    const QUuid source = CommandContext::CurrentSource();
    if (marker == QLatin1String("!"))
    {
        // The packet size is fixed at the start, from the connection the command came in on.
        Downloads().Start(source, volume, name, PacketDownload::PacketSizeFor(packet.GetCommConnection()));
        packet.Respond(STATUS_OK, false);
        return packet;
    }
    if (!marker.isEmpty())
        throw STATUS_BAD_CMD_ARG;

    QByteArray chunk;
    const int32_t remaining = Downloads().Next(source, volume, name, &chunk);
    packet.Respond(STATUS_OK, false);
    packet.AppendArgInt(remaining);
    packet.SetBinary(chunk);
    return packet;
}

SCP CmdHandler_FilePut(SCP packet)
{
    const FileVolume volume = VolumeFor(packet.NextArgString(), eFileOperation::Put);
    const QString name = packet.NextArgString().toLower();
    FileManager::ValidateFileName(name);
    const int32_t remaining = packet.NextArgInt();
    const QString marker = packet.NextArgString(QString());
    if (!marker.isEmpty() && marker != QLatin1String("!"))
        throw STATUS_BAD_CMD_FORMAT;
    packet.RefuseLeftovers();

    FileManager* files = FileManager::Instance();
    // The volume is part of the key, so files of the same name in two volumes count as different
    // uploads.
    const QString key = files->GetVolumeName(volume) + QLatin1Char('/') + name;
    Uploads().Accept(CommandContext::CurrentSource(), key, files->GetFilePath(volume, name), remaining,
                     marker == QLatin1String("!"), packet.GetBinary(), FILE_PERMISSION);
    packet.Respond(STATUS_OK, false);
    return packet;
}

// FFS empties a group of volumes, another word just the one it names. The "!" marker extends the
// command to the serial numbers, and matters only for FFS at factory level and for the fingerprint
// volume.
SCP CmdHandler_FileFormat(SCP packet)
{
    const QString word = packet.NextArgString();
    // A malformed command empties nothing: the marker is "!" or absent.
    const QString marker = packet.NextArgString(QString());
    if (!marker.isEmpty() && marker != QLatin1String("!"))
        throw STATUS_BAD_CMD_FORMAT;
    packet.RefuseLeftovers();
    const bool withIdentity = !marker.isEmpty();

    if (word.compare(QLatin1String("FFS"), Qt::CaseInsensitive) == 0)
    {
        // A caller below factory level gets no error: the group is skipped, "!" has no effect, and
        // only the user volume is emptied. The version and backup volumes are left alone at every
        // level.
        if (Access::IsAccess(eAccessFactory))
        {
            SerialNums* identity = withIdentity ? IdentityStore() : nullptr;
            for (FileVolume v : {fvDEV, fvFACTORY, fvANALYTICS, fvSELFTEST, fvDIAGNOSTICS})
                EmptyVolume(v);
            if (identity != nullptr)
            {
                EmptyVolume(fvFINGERPRINT);
                identity->Clear(true);
            }
        }
        EmptyVolume(fvUSER);
        packet.Respond(STATUS_OK, false);
        return packet;
    }

    const FileVolume volume = VolumeFor(word, eFileOperation::Format);
    // The serial numbers (EEPROM slots and memory) go first; the volume then takes their file.
    if (volume == fvFINGERPRINT && withIdentity)
        IdentityStore()->Clear(true);
    EmptyVolume(volume);
    packet.Respond(STATUS_OK, false);
    return packet;
}

SCP CmdHandler_FileBackup(SCP packet)
{
    packet.RefuseLeftovers();
    CopyVolume(fvFACTORY, fvBACKUP);
    packet.Respond(STATUS_OK, false);
    return packet;
}

SCP CmdHandler_FileRestore(SCP packet)
{
    packet.RefuseLeftovers();
    CopyVolume(fvBACKUP, fvFACTORY);
    packet.Respond(STATUS_OK, false);
    return packet;
}

SCP CmdHandler_FileInfo(SCP packet)
{
    const QString word = packet.NextArgString(QString()).toUpper();
    const QString marker = packet.NextArgString(QString());
    if (!marker.isEmpty() && marker != QLatin1String("!"))
        throw STATUS_BAD_CMD_FORMAT;
    packet.RefuseLeftovers();
    const bool hidden = marker == QLatin1String("!");
    FileManager* files = FileManager::Instance();
    QStringList lines;
    if (word.isEmpty() || word == QLatin1String("FFS"))
    {
        lines << QStringLiteral("Total Space: ") + QString::number(files->GetUsedSpace(NUM_FILE_VOLUMES));
        for (int32_t v = fvUSER; v < NUM_FILE_VOLUMES; ++v)
        {
            const FileVolume volume = static_cast<FileVolume>(v);
            // The overview leaves out volumes the caller may not query instead of failing the
            // whole command.
            if (!Access::IsAccess(FileAccessLevel(volume, eFileOperation::Info)))
                continue;
            // These two need the "!" marker on top of the level, so they don't show up unasked.
            if ((volume == fvFINGERPRINT || volume == fvDEV) && !hidden)
                continue;
            lines << files->GetVolumeAndSize(volume);
        }
    }
    else
    {
        // A volume asked for by name is refused with an error when the level is too low, and needs
        // no marker.
        lines << files->GetVolumeAndSize(VolumeFor(word, eFileOperation::Info));
    }
    packet.Respond(STATUS_OK, false);
    packet.AppendArgStringList(lines);
    return packet;
}

// Arguments may come in any order, and the last volume word and the last page number win. For
// example, a volume word with "1" and "?" lists entries 32 to 63 of that volume with their sizes.
SCP CmdHandler_FileList(SCP packet)
{
    bool sizes = false;
    bool hidden = false;
    bool haveVolume = false;
    FileVolume volume = fvUSER;
    // 64 bits wide because the page is multiplied by the page size: page 2147483647 times 32 would
    // overflow an int32_t.
    int64_t page = 0;
    FileManager* files = FileManager::Instance();
    for (const QString& word : packet.GetArgsStringList())
    {
        if (word == QLatin1String("?"))
        {
            sizes = true;
        }
        else if (word == QLatin1String("!"))
        {
            hidden = true;
        }
        else
        {
            // GetVolume throws for a word that names no volume, which is how a page number is
            // recognised; haveVolume is set only when the lookup succeeds.
            try
            {
                volume = files->GetVolume(word);
                haveVolume = true;
            }
            catch (STATUS_T)
            {
                bool ok = false;
                const int32_t number = word.toInt(&ok, 10);
                // A word that is neither a volume nor a number selects the first page, even after
                // a valid page number.
                page = ok ? number : 0;
            }
        }
    }

    QStringList entries;
    // With a volume the entries are its files; without one they are volume names, filtered by the
    // caller's level.
    if (haveVolume)
    {
        Access::VerifyAccess(FileAccessLevel(volume, eFileOperation::List), STATUS_BAD_CMD);
        entries = files->GetFileList(volume, sizes);
    }
    else
    {
        // The marker alone reveals nothing: the caller also needs developer level.
        if (hidden && Access::IsAccess(eAccessDeveloper))
            entries << files->GetVolumeName(fvDEV) << files->GetVolumeName(fvFINGERPRINT)
                    << files->GetVolumeName(fvVERSION);
        if (Access::IsAccess(eAccessFactory))
            entries << files->GetVolumeName(fvFACTORY);
        entries << files->GetVolumeName(fvUSER);
    }

    // A page before the start or past the end holds nothing.
    QStringList shown;
    if (page >= 0)
    {
        // Pages count from 0. Of 70 entries, page 1 shows 32 to 63 and adds "..." because 64 is
        // below 70; page 2 shows 64 to 69 without it, and page 3 starts at 96 and is empty.
        const int64_t first = page * LIST_PAGE_SIZE;
        for (int64_t k = first; k < entries.size() && k < first + LIST_PAGE_SIZE; ++k)
            shown << entries.at(static_cast<int>(k));
        if (first + LIST_PAGE_SIZE < entries.size())
            shown << QStringLiteral("...");
    }
    packet.Respond(STATUS_OK, false);
    packet.AppendArgStringList(shown);
    return packet;
}
