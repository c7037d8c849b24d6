#pragma once

// Storage volumes and the fixed file names inside them.

#include <QString>

enum FileVolume : int32_t
{
    fvUSER = 0,
    fvFACTORY = 1,
    fvFINGERPRINT = 2,
    fvDEV = 3,
    fvVERSION = 4,
    fvBACKUP = 5,
    fvDIAGNOSTICS = 6,
    fvANALYTICS = 7,
    fvSELFTEST = 8,
    NUM_FILE_VOLUMES = 9,
};

namespace FileNames
{
// The volume's directory under the installation root ("<root>/user", ...).
// Throws STATUS_BAD_CMD_ARG for a value that names no volume.
QString VolumeDir(FileVolume volume);
// A file inside a volume; the name is used as given.
QString PathInVolume(FileVolume volume, const QString& name);

extern const char* const DEBUG_LOG_FILE; // "debuglog", in the user volume
} // namespace FileNames
