#pragma once

// The instrument's files in its nine storage volumes under the installation
// root: whole-file reads and writes, appends, listings, sizes, deletes and the
// version file. Whole-file writes are atomic and every change ends with a sync.

#include "FileNames.h"
#include "Instrument.h"
#include "StatusCodes.h"
#include "XObject.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <mutex>
#include <sys/types.h>

class FileManager : public XObject
{
    Q_OBJECT

public:
    // Created on first use, never destroyed.
    static FileManager* Instance();

    // The one check for a file name that comes from a host or a script:
    // lower-case letters, digits, '_' and '.'; not empty, and no leading '.'.
    static bool IsValidFileName(const QString& fileName);
    // Throws STATUS_BAD_FILE_NAME when IsValidFileName fails.
    static void ValidateFileName(const QString& fileName);

    // The temporary files of whole-file writes, beside their target and hidden
    // (no listing shows them, no host can name them). At boot the file manager
    // removes those an interrupted write left, with a line in the log for each.
    // An empty file ".name.tmp-XXXXXX", owner-only; STATUS_FILE_WRITE_FAIL when
    // it cannot be created.
    static QString CreateTempBeside(const QString& targetPath);
    // The one temporary name ".name.tmp-cube" of a file written in parts.
    static QString PartsTempBeside(const QString& targetPath);
    // Whether a file name is one of the two forms above (or the lock file the
    // settings writer keeps beside the first while it writes).
    static bool IsTempName(const QString& fileName);
    // Removes what interrupted writes left in the volumes and beside the
    // secrets file: the names above, and "<settings file>.XXXXXX" beside the
    // settings files the firmware writes (the form of the settings writer
    // before). The boot runs it once, before any write.
    static void SweepInterruptedWrites(QStringList* removed, QStringList* kept);

    // Writes a whole file atomically: the bytes to a temporary file beside it
    // (the first form above, with `mode`), every write, the sync to the disk and
    // the close checked, then renamed over the target and the folder synced. On
    // a failure before the rename the temporary file is removed, the target is
    // as it was, and `error` (when given) says why. A target that is not a
    // regular file (a link, a FIFO) is neither replaced nor written through.
    // When the folder cannot be synced the new file is already in place:
    // `placed` (when given) tells so, the save still fails and `error` says it.
    static bool WriteWhole(const QString& filePath, const QByteArray& data, mode_t mode, QString* error,
                           bool* placed = nullptr);

    // The settings files the firmware keeps are one list, each with its
    // volume: the sweep looks beside these for interrupted writes, each has a
    // lock below, and the savers take their paths from it.
    struct SettingsFile
    {
        FileVolume m_Volume;
        const char* m_Name;
    };
    // The path of one of them, by its name in the list ("buttons.ini" of
    // fvUSER); a name the list does not hold is STATUS_FILE_PATH_INVALID.
    static QString SettingsFilePath(FileVolume volume, const char* name);
    // The lock of one settings file: held by a saver across its read, change
    // and write (IniFile) and by every write, rename and delete of the file
    // here (a host's FILE PUT, FILE DELETE and FILE FORMAT, a restore), so
    // neither loses the other's bytes. Recursive, so a saver's own write takes
    // it again. A path that is no settings file gets a lock that holds nothing.
    static std::unique_lock<std::recursive_mutex> LockSettingsFile(const QString& path);

    // Unknown volumes throw STATUS_BAD_CMD_ARG.
    QString GetVolumeName(FileVolume volume) const;
    QString GetVolumePath(FileVolume volume) const;
    FileVolume GetVolume(const QString& volumeName) const;
    // The volume's directory and the lower-cased name; a name that is not
    // valid once lower-cased throws STATUS_BAD_FILE_NAME.
    QString GetFilePath(FileVolume volume, const QString& fileName) const;

    bool FileExists(const QString& filePath) const;
    bool FileExists(FileVolume volume, const QString& fileName) const;
    uint64_t GetFileSize(FileVolume volume, const QString& fileName) const;

    QByteArray GetFile(const QString& filePath) const;
    QByteArray GetFile(FileVolume volume, const QString& fileName) const;
    // At most maxPacketsPerChunk bytes from packetChunk * maxPacketsPerChunk on.
    QByteArray GetFileChunk(FileVolume volume, const QString& fileName, uint32_t packetChunk,
                            uint32_t maxPacketsPerChunk) const;

    // The file's mode follows from `permission` and its place: 0644, 0755 when
    // any execute flag is asked for, 0600 (0700) in the fingerprint volume or
    // when only owner flags are asked for. Never world-writable.
    void SaveFile(const QString& filePath, const QByteArray& fileData, QFileDevice::Permissions permission);
    void SaveFile(FileVolume volume, const QString& fileName, const QByteArray& fileData,
                  QFileDevice::Permissions permission);
    void AppendToFile(const QString& filePath, const QByteArray& appendData,
                      QFileDevice::Permissions permission);
    void AppendToFile(FileVolume volume, const QString& fileName, const QByteArray& appendData,
                      QFileDevice::Permissions permission);

    void DeleteFile(const QString& filePath);
    void DeleteFile(FileVolume volume, const QString& fileName);
    void RenameFile(const QString& filePathFrom, const QString& filePathTo);
    // NUM_FILE_VOLUMES deletes every volume's files but the version volume's.
    void DeleteVolume(FileVolume volume);
    void ResetToFactory();

    // NUM_FILE_VOLUMES sums all nine volumes.
    uint64_t GetUsedSpace(FileVolume volume) const;
    QString GetVolumeAndSize(FileVolume volume) const;
    // Sorted file names ("name: size" with sizes); NUM_FILE_VOLUMES lists the volume names.
    QStringList GetFileList(FileVolume volume, bool withSizes) const;

    void SetVersionFileNext(const QString& version);
    void SetVersionFileDefault(const QString& version);
    QString GetVersionFileNext() const;
    QString GetVersionFileDefault() const;

    // A 32-bit little-endian count, then the doubles as little-endian IEEE 754.
    void SaveDoubleVectorToFile(FileVolume volume, const QString& fileName, const DoubleVector& data);
    DoubleVector GetDoubleVectorFromFile(FileVolume volume, const QString& fileName) const;

private:
    struct Sweep
    {
        QStringList m_Removed;
        QStringList m_Kept;
    };

    explicit FileManager(QObject* parent = nullptr);
    // The boot's sweep, run once per process before the first write of a
    // temporary file, whether the file manager exists by then or not.
    static const Sweep& SweepOnce();
    void LogRemovedTempFiles();

    QString VolumeDirChecked(FileVolume volume) const;
    QStringList RegularFiles(FileVolume volume) const;
    void SetVersionKey(const QString& key, const QString& value);
    QString GetVersionKey(const QString& key) const;

    // The boot's sweep, logged once the file manager is published: the paths
    // removed, and those that could not be.
    QStringList m_RemovedTemps;
    QStringList m_KeptTemps;
};
