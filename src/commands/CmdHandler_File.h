#pragma once

// The FILE commands: listings, sizes, packet downloads and uploads, deletes,
// emptying of volumes, and the factory volume's backup.

#include "HandlerDef.h"

#include "base/FileNames.h"

#include <QUuid>

SCP CmdHandler_FileBackup(SCP packet);
SCP CmdHandler_FileDelete(SCP packet);
SCP CmdHandler_FileFormat(SCP packet);
SCP CmdHandler_FileGet(SCP packet);
SCP CmdHandler_FileInfo(SCP packet);
SCP CmdHandler_FileList(SCP packet);
SCP CmdHandler_FilePut(SCP packet);
SCP CmdHandler_FileRestore(SCP packet);

// Puts the rows of the FILE noun into the command table.
void RegisterFileCommands();

// What a volume command needs of the caller's level.
enum class eFileOperation
{
    Delete,
    Get,
    Put,
    List,
    Info,
    Format,
};
// The least level for an operation on a volume (the volume access table).
eAccessLevel FileAccessLevel(FileVolume volume, eFileOperation operation);

// Drops the transfers of a command source that has gone.
void FileTransfers_ForgetSource(const QUuid& source);
