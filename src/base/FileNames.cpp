/*
 * Builds volume directories by table lookup; file paths go through the same range check.
 */
#include "FileNames.h"

#include "InstallRoot.h"
#include "StatusCodes.h"
#include "StringTables.h"

const char* const FileNames::DEBUG_LOG_FILE = "debuglog";

QString FileNames::VolumeDir(FileVolume volume)
{
    // NUM_FILE_VOLUMES (9) is refused too, so it never reaches the table lookup.
    if (volume < 0 || volume >= NUM_FILE_VOLUMES)
        throw STATUS_BAD_CMD_ARG;
    return InstallRoot::PathOf(GetStringFromList(volume, VolumeStrings, NUM_VOLUMESTRINGS));
}

QString FileNames::PathInVolume(FileVolume volume, const QString& name)
{
    return VolumeDir(volume) + QLatin1Char('/') + name;
}
