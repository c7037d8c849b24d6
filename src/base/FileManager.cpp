/*
 * Reads, writes, lists and deletes files in numbered volumes, turning failures into thrown
 * STATUS_T values. Calls that take a volume and a name check both, build a path and work on that.
 * A whole-file save fills a temporary file beside the target and renames it over the target; a
 * sweep, run once per process before the first such file is made, clears what interrupted writes
 * left. Each known settings file has a lock that writers take and that a caller can hold from its
 * read to its write.
 */
#include "FileManager.h"

#include "IniFile.h"
#include "InstallRoot.h"
#include "Secrets.h"
#include "Singleton.h"
#include "StringTables.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* const VERSION_FILE = "version.ini";
// IsTempName spells out this mark and the suffix below in its pattern, so they must change
// together.
const char* const TEMP_MARK = ".tmp-";
const char* const PARTS_TEMP_SUFFIX = ".tmp-cube";

PublishedSingleton<FileManager> s_FileManager;

// The settings files the firmware writes, by volume: the savers name their
// files through this list, so the sweep and the locks know every one.
using SettingsFile = FileManager::SettingsFile;
// A name may stand in several volumes, so an entry is identified by volume and name together.
const SettingsFile SETTINGS_FILES[] = {
    {fvUSER, "params.ini"},
    {fvFACTORY, "params.ini"},
    {fvDEV, "params.ini"},
    {fvUSER, "buttons.ini"},
    {fvFACTORY, "camera.ini"},
    {fvFACTORY, "slider.ini"},
    {fvFACTORY, "motorpositions.ini"},
    {fvFACTORY, "iccemanager.ini"},
    {fvFACTORY, "trimwell.ini"},
    {fvFACTORY, "factorymanager.ini"},
    {fvFINGERPRINT, "serialnums.ini"},
    {fvVERSION, "version.ini"},
};

const int NUM_SETTINGS_FILES = sizeof SETTINGS_FILES / sizeof SETTINGS_FILES[0];

// One lock for each entry of SETTINGS_FILES, under the same index. They are recursive because a
// thread that already holds one through LockSettingsFile can call WriteWhole, which takes it
// again.
std::recursive_mutex s_SettingsLocks[NUM_SETTINGS_FILES];

// Brings different spellings of a path to one form, so "/a/../b/x.ini" equals "/b/x.ini". Symbolic
// links are not resolved.
QString CleanAbsolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The list's index of a settings file's path, or -1.
int SettingsFileIndex(const QString& path)
{
    const QString wanted = CleanAbsolute(path);
    const QString name = QFileInfo(wanted).fileName();
    for (int i = 0; i < NUM_SETTINGS_FILES; ++i)
    {
        // The name is compared first, so full paths are built only for entries that can match;
        // params.ini stands in three volumes, so the name alone does not decide.
        if (name == QLatin1String(SETTINGS_FILES[i].m_Name) &&
            wanted == CleanAbsolute(FileNames::PathInVolume(SETTINGS_FILES[i].m_Volume,
                                                            QLatin1String(SETTINGS_FILES[i].m_Name))))
            return i;
    }
    return -1;
}

// write() may take fewer bytes than offered, so the loop goes on from where it stopped: if 4096 of
// 10000 bytes were taken, the next call offers 5904. Empty data succeeds without a call.
bool WriteAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    size_t left = static_cast<size_t>(data.size());
    while (left > 0)
    {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0)
        {
            // Interrupted by a signal before any byte was taken, so the same range is offered
            // again.
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Looks at the file's own folder only; a file in a subfolder of the volume does not count.
bool InFingerprintVolume(const QString& filePath)
{
    const QString dir = QDir::cleanPath(QFileInfo(filePath).absolutePath());
    return dir == QDir::cleanPath(FileNames::VolumeDir(fvFINGERPRINT));
}

// Reduces the permission to two questions: may anyone execute it, and is it for the owner only?
// ReadOwner with WriteOwner gives 0600, ReadOther gives 0644, and adding an execute flag gives
// 0700 or 0755. No flags at all count as shared, so they give 0644. In the fingerprint volume the
// result is owner-only whatever is asked.
mode_t ModeFor(const QString& filePath, QFileDevice::Permissions permission)
{
    const QFileDevice::Permissions exec =
        QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    const QFileDevice::Permissions shared = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    const bool executable = (permission & exec) != 0;
    const bool ownerOnly = permission != 0 && (permission & shared) == 0;
    if (ownerOnly || InFingerprintVolume(filePath))
        return executable ? 0700 : 0600;
    return executable ? 0755 : 0644;
}

QByteArray NativePath(const QString& path)
{
    return QFile::encodeName(path);
}

// QFileInfo follows links, so a link to a regular file passes and a dangling one does not.
bool IsRegularFile(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

// The template mkstemp fills in: ".name.tmp-XXXXXX" beside the target.
QByteArray TempTemplate(const QString& targetPath)
{
    // The same folder means the same file system, without which rename() could not put the file in
    // place.
    const QFileInfo target(targetPath);
    return NativePath(target.absolutePath() + QLatin1String("/.") + target.fileName() +
                      QLatin1String(TEMP_MARK) + QLatin1String("XXXXXX"));
}

// Tests only that a regular file is there; missing read permission shows when the file is opened.
void CheckReadable(const QString& filePath)
{
    if (!IsRegularFile(filePath))
        throw STATUS_FILE_PATH_INVALID;
}
} // namespace

FileManager::FileManager(QObject* parent) : XObject(parent)
{
    // An existing folder counts as success for mkpath, so this is harmless on every start.
    for (int32_t v = fvUSER; v <= fvSELFTEST; ++v)
        QDir().mkpath(FileNames::VolumeDir(static_cast<FileVolume>(v)));
    // The results are only copied here; logging them waits until the instance is published,
    // because the logger may call Instance() itself.
    const Sweep& sweep = SweepOnce();
    m_RemovedTemps = sweep.m_Removed;
    m_KeptTemps = sweep.m_Kept;
}

// call_once makes other threads wait until the sweep is over, so a temporary file that one of them
// is about to make cannot be taken for a leftover.
const FileManager::Sweep& FileManager::SweepOnce()
{
    static Sweep sweep;
    static std::once_flag once;
    std::call_once(once, [] { SweepInterruptedWrites(&sweep.m_Removed, &sweep.m_Kept); });
    return sweep;
}

void FileManager::SweepInterruptedWrites(QStringList* removed, QStringList* kept)
{
    // A write cut short (power loss, kill) leaves only its temporary file,
    // which would take the room the next write of it needs. Ours are hidden;
    // the settings writer before them left "<settings file>.XXXXXX" beside the
    // settings files, which a host's own file may resemble, so there only the
    // known names count, with a random part no host's name has (upper case).
    // At the root only the secrets file is written.
    const auto sweep = [&](const QString& dir, const QStringList& settingsFiles, bool anyOfOurs)
    {
        // Matches "params.ini.Ab12Cd" and captures "params.ini". A random part without upper case,
        // as in "params.ini.ab12cd", makes a valid file name, so that file is kept.
        static const QRegularExpression earlier(QStringLiteral("^(.+)\\.[A-Za-z0-9]{6}$"));
        const QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& name : names)
        {
            bool interrupted = false;
            // The target's name is cut out of the temporary one: ".params.ini.tmp-a1B2c3" gives
            // "params.ini". With anyOfOurs set, the target does not matter.
            if (IsTempName(name))
                interrupted =
                    anyOfOurs || settingsFiles.contains(name.mid(1).section(QLatin1String(TEMP_MARK), 0, 0));
            else
            {
                const QRegularExpressionMatch m = earlier.match(name);
                // A name a host could have given is a host's file, which FILE DELETE
                // reaches; the rest no host can name.
                interrupted = m.hasMatch() && settingsFiles.contains(m.captured(1)) && !IsValidFileName(name);
            }
            if (!interrupted)
                continue;
            // A file that cannot be removed does not stop the sweep; it goes into the kept list
            // and is reported as an error later.
            const QString path = dir + QLatin1Char('/') + name;
            (QFile::remove(path) ? removed : kept)->append(path);
        }
    };
    for (int32_t v = fvUSER; v <= fvSELFTEST; ++v)
    {
        QStringList settingsFiles;
        for (const SettingsFile& file : SETTINGS_FILES)
        {
            if (file.m_Volume == v)
                settingsFiles.append(QLatin1String(file.m_Name));
        }
        sweep(FileNames::VolumeDir(static_cast<FileVolume>(v)), settingsFiles, true);
    }
    // Passing false limits the sweep of the root to temporaries of the secrets file; other
    // matching names there are left alone.
    sweep(InstallRoot::Path(), QStringList{QString::fromLatin1(Secrets::FILE_NAME)}, false);
}

void FileManager::LogRemovedTempFiles()
{
    for (const QString& path : qAsConst(m_RemovedTemps))
        Debug(QStringLiteral("Removed the temporary file %1 of an interrupted write").arg(path), INFO_INT);
    for (const QString& path : qAsConst(m_KeptTemps))
        Error(QStringLiteral("The temporary file %1 of an interrupted write could not be removed").arg(path),
              STATUS_FILE_DEL_FAIL, this);
    // Emptied after reporting, so a second call logs nothing.
    m_RemovedTemps.clear();
    m_KeptTemps.clear();
}

FileManager* FileManager::Instance()
{
    // Published before the first log line: starting the logger may come back here.
    return s_FileManager.Get([] { return new FileManager(); },
                             [](FileManager* created)
                             {
                                 created->Debug(QStringLiteral("File Manager Init Complete"), DEBUG_INT);
                                 created->LogRemovedTempFiles();
                             });
}

// Leaves an empty file, readable and writable by the owner only, and returns its path; renaming or
// removing it is up to the caller.
QString FileManager::CreateTempBeside(const QString& targetPath)
{
    // The boot's sweep has run before any temporary file is made.
    SweepOnce();
    // mkstemp writes the random characters into this buffer, so afterwards it holds the real path.
    QByteArray path = TempTemplate(targetPath);
    const int fd = ::mkstemp(path.data());
    if (fd < 0)
        throw STATUS_FILE_WRITE_FAIL;
    ::close(fd);
    return QFile::decodeName(path);
}

// Only builds a name and creates nothing. Without a random part the same target gives the same
// name each time: "/d/a.bin" gives "/d/.a.bin.tmp-cube".
QString FileManager::PartsTempBeside(const QString& targetPath)
{
    const QFileInfo target(targetPath);
    return target.absolutePath() + QLatin1String("/.") + target.fileName() + QLatin1String(PARTS_TEMP_SUFFIX);
}

// Accepts ".a.ini.tmp-x1Y2z3", the same with ".lock" after it, and ".a.ini.tmp-cube". The leading
// dot is required, and IsValidFileName refuses it, so no valid file name can match.
bool FileManager::IsTempName(const QString& fileName)
{
    static const QRegularExpression temp(
        QStringLiteral("^\\..+(\\.tmp-[A-Za-z0-9]{6}(\\.lock)?|\\.tmp-cube)$"));
    return temp.match(fileName).hasMatch();
}

bool FileManager::IsValidFileName(const QString& fileName)
{
    // A leading dot makes a hidden file, which no listing shows (the atomic
    // writes' temporary files are such); "." and ".." start with one too.
    if (fileName.isEmpty() || fileName.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : fileName)
    {
        // Upper case fails too, so callers lower the name first. A slash also fails, which keeps a
        // name inside its volume's folder.
        const ushort u = c.unicode();
        // No '-': a name starting with one reads as an option to the tools that get it.
        const bool ok = (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '.';
        if (!ok)
            return false;
    }
    return true;
}

void FileManager::ValidateFileName(const QString& fileName)
{
    if (!IsValidFileName(fileName))
        throw STATUS_BAD_FILE_NAME;
}

// Turns any status from VolumeDir into STATUS_BAD_CMD_ARG, so a bad volume is reported as a bad
// argument.
QString FileManager::VolumeDirChecked(FileVolume volume) const
{
    try
    {
        return FileNames::VolumeDir(volume);
    }
    catch (STATUS_T)
    {
        throw STATUS_BAD_CMD_ARG;
    }
}

QString FileManager::GetVolumeName(FileVolume volume) const
{
    // NUM_FILE_VOLUMES is refused here, although the listing, size and delete calls take it to
    // mean all volumes.
    if (volume < 0 || volume >= NUM_FILE_VOLUMES)
        throw STATUS_BAD_CMD_ARG;
    try
    {
        return GetStringFromList(volume, VolumeStrings, NUM_VOLUMESTRINGS);
    }
    catch (STATUS_T)
    {
        throw STATUS_BAD_CMD_ARG;
    }
}

QString FileManager::GetVolumePath(FileVolume volume) const
{
    return VolumeDirChecked(volume);
}

// Compares the text with each volume's name, ignoring case; a text that matches none throws.
FileVolume FileManager::GetVolume(const QString& volumeName) const
{
    for (int32_t v = fvUSER; v < NUM_FILE_VOLUMES; ++v)
    {
        if (GetVolumeName(static_cast<FileVolume>(v)).compare(volumeName, Qt::CaseInsensitive) == 0)
            return static_cast<FileVolume>(v);
    }
    throw STATUS_BAD_CMD_ARG;
}

QString FileManager::GetFilePath(FileVolume volume, const QString& fileName) const
{
    // The volume is checked before the name, so when both are bad the volume's status is thrown.
    const QString dir = VolumeDirChecked(volume);
    // Lowered before the check, so "Report.TXT" is accepted and means "report.txt".
    const QString name = fileName.toLower();
    ValidateFileName(name);
    return dir + QLatin1Char('/') + name;
}

bool FileManager::FileExists(const QString& filePath) const
{
    return QFileInfo::exists(filePath);
}

// A bad name simply does not exist and gives false, while a bad volume still throws.
bool FileManager::FileExists(FileVolume volume, const QString& fileName) const
{
    const QString dir = VolumeDirChecked(volume);
    if (!IsValidFileName(fileName.toLower()))
        return false;
    return FileExists(dir + QLatin1Char('/') + fileName.toLower());
}

uint64_t FileManager::GetFileSize(FileVolume volume, const QString& fileName) const
{
    const QString path = GetFilePath(volume, fileName);
    CheckReadable(path);
    return static_cast<uint64_t>(QFileInfo(path).size());
}

QByteArray FileManager::GetFile(const QString& filePath) const
{
    CheckReadable(filePath);
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        throw STATUS_FILE_READ_FAIL;
    QByteArray data = file.readAll();
    // readAll returns what it got even when reading fails, so without this check a partial file
    // would pass for the whole one.
    if (file.error() != QFileDevice::NoError)
        throw STATUS_FILE_READ_FAIL;
    return data;
}

QByteArray FileManager::GetFile(FileVolume volume, const QString& fileName) const
{
    return GetFile(GetFilePath(volume, fileName));
}

QByteArray FileManager::GetFileChunk(FileVolume volume, const QString& fileName, uint32_t packetChunk,
                                     uint32_t maxPacketsPerChunk) const
{
    const QString path = GetFilePath(volume, fileName);
    CheckReadable(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw STATUS_FILE_READ_FAIL;
    // 64-bit arithmetic: the product of two 32-bit values cannot overflow it.
    const uint64_t size = static_cast<uint64_t>(file.size());
    // Here maxPacketsPerChunk is a number of bytes. For a file of 2500 bytes read by 1000, chunk 2
    // starts at 2000 and returns the last 500; chunk 3 starts at 3000 and returns nothing, which
    // marks the end.
    const uint64_t offset = static_cast<uint64_t>(packetChunk) * maxPacketsPerChunk;
    if (offset >= size || maxPacketsPerChunk == 0)
        return QByteArray();
    if (!file.seek(static_cast<qint64>(offset)))
        throw STATUS_FILE_READ_FAIL;
    const qint64 length = static_cast<qint64>(qMin<uint64_t>(maxPacketsPerChunk, size - offset));
    QByteArray data = file.read(length);
    if (file.error() != QFileDevice::NoError)
        throw STATUS_FILE_READ_FAIL;
    return data;
}

void FileManager::SaveFile(const QString& filePath, const QByteArray& fileData,
                           QFileDevice::Permissions permission)
{
    QString error;
    // The result is kept rather than thrown at once, so the sync below runs after a failed write
    // too.
    const bool ok = WriteWhole(filePath, fileData, ModeFor(filePath, permission), &error);
    ::sync();
    if (!ok)
        throw STATUS_FILE_WRITE_FAIL;
}

QString FileManager::SettingsFilePath(FileVolume volume, const char* name)
{
    for (const SettingsFile& file : SETTINGS_FILES)
    {
        if (file.m_Volume == volume && std::strcmp(file.m_Name, name) == 0)
            return FileNames::PathInVolume(volume, QLatin1String(name));
    }
    // A settings file the list does not hold would be neither swept nor locked.
    throw STATUS_FILE_PATH_INVALID;
}

// For a path outside the list the returned lock holds no mutex, so callers can take it for any
// file without asking first.
std::unique_lock<std::recursive_mutex> FileManager::LockSettingsFile(const QString& path)
{
    const int index = SettingsFileIndex(path);
    if (index < 0)
        return std::unique_lock<std::recursive_mutex>();
    return std::unique_lock<std::recursive_mutex>(s_SettingsLocks[index]);
}

// Replaces a file as a whole and returns false instead of throwing, with the reason in error.
// placed separates the two kinds of failure: false means the rename did not happen and the old
// file is untouched, true means the new file is in place but its folder was not synced.
bool FileManager::WriteWhole(const QString& filePath, const QByteArray& data, mode_t mode, QString* error,
                             bool* placed)
{
    if (placed)
        *placed = false;
    const std::unique_lock<std::recursive_mutex> lock = LockSettingsFile(filePath);
    // The boot's sweep has run before any temporary file is made.
    SweepOnce();
    // A link is neither replaced nor written through; nor is a FIFO or a folder.
    struct stat target = {};
    // A failing lstat, as for a file that does not exist yet, is no obstacle and the write goes
    // on.
    if (::lstat(NativePath(filePath).constData(), &target) == 0 && !S_ISREG(target.st_mode))
    {
        if (error)
            *error = QStringLiteral("not a regular file; left as it is");
        return false;
    }
    // Written beside the target and renamed over it, so a reader (or the next
    // start after a power loss) sees the old file or the new one, never half of one.
    QByteArray tempPath = TempTemplate(filePath);
    const int fd = ::mkstemp(tempPath.data());
    // errno is saved at once, because the later close and unlink may overwrite it.
    int failure = fd < 0 ? errno : 0;
    if (fd >= 0)
    {
        // The mode is set on the descriptor, so the umask does not reduce it. The data is synced
        // before the rename; otherwise a power loss could leave the new name on incomplete
        // contents.
        if (::fchmod(fd, mode) != 0 || !WriteAll(fd, data) || ::fsync(fd) != 0)
            failure = errno;
        // close() runs in every case, but its error counts only when nothing failed before, so the
        // first reason is the one reported.
        if (::close(fd) != 0 && failure == 0)
            failure = errno;
        if (failure == 0 && ::rename(tempPath.constData(), NativePath(filePath).constData()) != 0)
            failure = errno;
        // Nothing was renamed when failure is set, so the temporary file is still there and would
        // otherwise stay until the next start's sweep.
        if (failure != 0)
            ::unlink(tempPath.constData());
    }
    if (failure != 0)
    {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(failure));
        return false;
    }
    // From here on the old file is gone, and a later failure does not bring it back.
    if (placed)
        *placed = true;
    // The rename itself reaches the disk with the folder: until then a power
    // loss may bring the old file back, so a folder that cannot be synced
    // fails the save.
    const int dir = ::open(NativePath(QFileInfo(filePath).absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    failure = dir < 0 ? errno : 0;
    if (dir >= 0)
    {
        if (::fsync(dir) != 0)
            failure = errno;
        ::close(dir);
    }
    if (failure != 0)
    {
        if (error)
            *error = QStringLiteral("the new file is in place, but its folder could not be synced: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(failure)));
        return false;
    }
    return true;
}

void FileManager::SaveFile(FileVolume volume, const QString& fileName, const QByteArray& fileData,
                           QFileDevice::Permissions permission)
{
    SaveFile(GetFilePath(volume, fileName), fileData, permission);
}

void FileManager::AppendToFile(const QString& filePath, const QByteArray& appendData,
                               QFileDevice::Permissions permission)
{
    const std::unique_lock<std::recursive_mutex> lock = LockSettingsFile(filePath);
    const mode_t mode = ModeFor(filePath, permission);
    // Writes into the file itself, with no temporary one; O_CREAT makes it when it is missing, and
    // O_APPEND puts each write at the current end.
    const int fd = ::open(NativePath(filePath).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0)
        throw STATUS_FILE_WRITE_FAIL;
    // open() applies the mode only to a new file and reduces it by the umask, so it is set again
    // for both cases.
    bool ok = ::fchmod(fd, mode) == 0;
    ok = ok && WriteAll(fd, appendData);
    ok = ok && ::fsync(fd) == 0;
    // close() stands first so that it runs even when ok is already false; the other way round the
    // descriptor would stay open.
    ok = (::close(fd) == 0) && ok;
    ::sync();
    if (!ok)
        throw STATUS_FILE_WRITE_FAIL;
}

void FileManager::AppendToFile(FileVolume volume, const QString& fileName, const QByteArray& appendData,
                               QFileDevice::Permissions permission)
{
    AppendToFile(GetFilePath(volume, fileName), appendData, permission);
}

void FileManager::DeleteFile(const QString& filePath)
{
    const std::unique_lock<std::recursive_mutex> lock = LockSettingsFile(filePath);
    // The entry itself: a link is removed whatever it points to (or not).
    struct stat st = {};
    // A missing entry is told apart from one that is there but cannot be removed, which throws
    // STATUS_FILE_DEL_FAIL below.
    if (::lstat(NativePath(filePath).constData(), &st) != 0)
        throw STATUS_FILE_PATH_INVALID;
    const bool removed = ::unlink(NativePath(filePath).constData()) == 0;
    ::sync();
    if (!removed)
        throw STATUS_FILE_DEL_FAIL;
}

void FileManager::DeleteFile(FileVolume volume, const QString& fileName)
{
    DeleteFile(GetFilePath(volume, fileName));
}

void FileManager::RenameFile(const QString& filePathFrom, const QString& filePathTo)
{
    // The lock is the one of the target, the file being replaced.
    const std::unique_lock<std::recursive_mutex> lock = LockSettingsFile(filePathTo);
    if (!QFileInfo::exists(filePathFrom))
        throw STATUS_FILE_READ_FAIL;
    // rename() replaces an existing target in one step.
    const bool renamed =
        ::rename(NativePath(filePathFrom).constData(), NativePath(filePathTo).constData()) == 0;
    ::sync();
    if (!renamed)
        throw STATUS_FILE_WRITE_FAIL;
}

QStringList FileManager::RegularFiles(FileVolume volume) const
{
    QDir dir(VolumeDirChecked(volume));
    // Without QDir::Hidden, names with a leading dot are left out, so temporary files appear in no
    // listing, are not counted as used space and survive DeleteVolume.
    return dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

void FileManager::DeleteVolume(FileVolume volume)
{
    // NUM_FILE_VOLUMES means all volumes but the version one, so the recorded versions survive;
    // naming fvVERSION itself does empty it.
    if (volume == NUM_FILE_VOLUMES)
    {
        for (int32_t v = fvUSER; v <= fvSELFTEST; ++v)
        {
            if (v != fvVERSION)
                DeleteVolume(static_cast<FileVolume>(v));
        }
        return;
    }
    const QStringList names = RegularFiles(volume);
    // The first file that fails ends the loop; those before it stay deleted, and the cause is
    // replaced by one status for the volume.
    try
    {
        for (const QString& name : names)
            DeleteFile(volume, name);
    }
    catch (STATUS_T)
    {
        throw STATUS_VOLUME_DEL_FAIL;
    }
}

void FileManager::ResetToFactory()
{
    DeleteVolume(fvUSER);
}

uint64_t FileManager::GetUsedSpace(FileVolume volume) const
{
    // Here "all" includes the version volume, unlike in DeleteVolume.
    if (volume == NUM_FILE_VOLUMES)
    {
        uint64_t total = 0;
        for (int32_t v = fvUSER; v <= fvSELFTEST; ++v)
            total += GetUsedSpace(static_cast<FileVolume>(v));
        return total;
    }
    const QString dir = VolumeDirChecked(volume);
    // Adds up file lengths, not the blocks they take on the disk.
    uint64_t total = 0;
    for (const QString& name : RegularFiles(volume))
        total += static_cast<uint64_t>(QFileInfo(dir + QLatin1Char('/') + name).size());
    return total;
}

QString FileManager::GetVolumeAndSize(FileVolume volume) const
{
    // GetVolumeName refuses NUM_FILE_VOLUMES, so this works for single volumes only, although
    // GetUsedSpace accepts it.
    return GetVolumeName(volume) + QStringLiteral(": ") + QString::number(GetUsedSpace(volume));
}

QStringList FileManager::GetFileList(FileVolume volume, bool withSizes) const
{
    QStringList list;
    // For all volumes the list holds the volumes' names instead of files, and withSizes has no
    // effect.
    if (volume == NUM_FILE_VOLUMES)
    {
        for (int32_t v = fvUSER; v <= fvSELFTEST; ++v)
            list << GetVolumeName(static_cast<FileVolume>(v));
        return list;
    }
    const QString dir = VolumeDirChecked(volume);
    for (const QString& name : RegularFiles(volume))
    {
        if (withSizes)
            list << name + QStringLiteral(": ") +
                        QString::number(QFileInfo(dir + QLatin1Char('/') + name).size());
        else
            list << name;
    }
    return list;
}

void FileManager::SetVersionKey(const QString& key, const QString& value)
{
    // The file's lock is held from the read to the write (IniFile).
    IniFile ini(SettingsFilePath(fvVERSION, VERSION_FILE), 0644);
    ini.Settings().setValue(key, value);
    // A version that cannot be recorded is not reported (the upgrade goes on).
    if (!ini.Save())
        Error(ini.ErrorString(), STATUS_FILE_WRITE_FAIL, this);
}

QString FileManager::GetVersionKey(const QString& key) const
{
    IniFile ini(SettingsFilePath(fvVERSION, VERSION_FILE));
    return ini.Settings().value(key).toString();
}

void FileManager::SetVersionFileNext(const QString& version)
{
    SetVersionKey(QStringLiteral("NEXT"), version);
}

void FileManager::SetVersionFileDefault(const QString& version)
{
    SetVersionKey(QStringLiteral("DEFAULT"), version);
}

QString FileManager::GetVersionFileNext() const
{
    return GetVersionKey(QStringLiteral("NEXT"));
}

QString FileManager::GetVersionFileDefault() const
{
    return GetVersionKey(QStringLiteral("DEFAULT"));
}

void FileManager::SaveDoubleVectorToFile(FileVolume volume, const QString& fileName, const DoubleVector& data)
{
    // A 4-byte count, then 8 bytes for each value, all little-endian: 3 values take 28 bytes. The
    // length is thus never a multiple of 8, which is how the reader recognises the count.
    QByteArray bytes(4 + 8 * data.size(), Qt::Uninitialized);
    uchar* p = reinterpret_cast<uchar*>(bytes.data());
    qToLittleEndian<quint32>(static_cast<quint32>(data.size()), p);
    for (int i = 0; i < data.size(); ++i)
    {
        quint64 bits;
        // Copies the bit pattern, so each value, NaN included, comes back exactly and the file
        // does not depend on the machine's byte order.
        std::memcpy(&bits, &data[i], sizeof bits);
        qToLittleEndian<quint64>(bits, p + 4 + 8 * i);
    }
    // These flags only mark the file as shared; ModeFor turns them into 0644, or 0600 in the
    // fingerprint volume.
    SaveFile(volume, fileName, bytes, QFileDevice::ReadOther | QFileDevice::WriteOther);
}

DoubleVector FileManager::GetDoubleVectorFromFile(FileVolume volume, const QString& fileName) const
{
    const QByteArray bytes = GetFile(volume, fileName);
    const uchar* p = reinterpret_cast<const uchar*>(bytes.constData());
    qint64 count = 0;
    qint64 start = 0;
    // A multiple of 8 is read as bare values without a count: 24 bytes give 3 values from offset
    // 0, and an empty file gives an empty vector. 28 bytes have a count of 3 in front and values
    // from offset 4.
    if (bytes.size() % 8 == 0)
    {
        count = bytes.size() / 8;
    }
    else
    {
        if (bytes.size() < 4)
            throw STATUS_FILE_READ_FAIL;
        // Held in 64 bits, so 8 * count below cannot overflow even for the largest 32-bit count.
        count = qFromLittleEndian<quint32>(p);
        start = 4;
        // A count larger than the file would read past its end.
        if (start + 8 * count > bytes.size())
            throw STATUS_FILE_READ_FAIL;
    }
    // The count is bounded by the file's size at this point, so it fits an int and a damaged count
    // cannot ask for a huge vector.
    DoubleVector data(static_cast<int>(count));
    for (qint64 i = 0; i < count; ++i)
    {
        const quint64 bits = qFromLittleEndian<quint64>(p + start + 8 * i);
        std::memcpy(&data[static_cast<int>(i)], &bits, sizeof bits);
    }
    return data;
}
