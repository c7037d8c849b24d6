/*
 * Manages the firmware images on the version volume and takes in new images and kernels. One
 * handler reads the first word and passes the packet by reference to a helper, which refuses
 * leftovers before it acts and writes the answer into the packet. Uploads arrive over many
 * commands, so their progress lives in one shared object, kept per command source and dropped when
 * that source goes. A finished image becomes the next one to start, while a finished kernel is
 * flashed at once. The factory image and the running image are protected from deletion and
 * replacement throughout.
 */
#include "CmdHandler_SystemUpgrade.h"

#include "CommandContext.h"
#include "CommandTable.h"
#include "base/Debug.h"
#include "base/FileManager.h"
#include "base/PacketUpload.h"
#include "base/ToolRunner.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

#include <unistd.h>

namespace
{
const char* const FACTORY_IMAGE = "1_0";
const char* const VERSION_FILE = "version.ini";
const char* const KERNEL_FILE = "kernel";
const char* const KERNEL_MTD = "/dev/mtd3";
// The limit applies to each tool by itself; a kernel upgrade runs three in a row and so can take
// up to about 30 seconds.
const int32_t FLASH_TOOL_TIMEOUT_MS = 10000;
// Images run, so they keep the execute flags.
const QFileDevice::Permissions IMAGE_PERMISSION =
    QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

// The object is built on the first call and then lives until the process ends, because a transfer
// has to be remembered from one command to the next.
PacketUpload& Uploads()
{
    static PacketUpload uploads;
    return uploads;
}

// An image is itself the program that runs, so the name of the executable tells which image is in
// use.
QString RunningImage()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

// The factory image and the image now running are never removed or replaced.
bool IsProtectedImage(const QString& diskName)
{
    // The argument has to be in lower case already, as ImageFileName returns it, since only the
    // running name is lowered here.
    return diskName == QLatin1String(FACTORY_IMAGE) || diskName == RunningImage().toLower();
}

// An image name as it is on disk (the file manager lower-cases names).
QString ImageFileName(const QString& name)
{
    if (!IsFirmwareImageName(name))
        throw STATUS_BAD_CMD_ARG;
    const QString diskName = name.toLower();
    FileManager::ValidateFileName(diskName);
    return diskName;
}

void RunFlashTool(const QString& program, const QStringList& arguments)
{
    // A failure is logged with the full command line and then thrown, which stops the caller
    // before its next tool.
    const ToolResult result = ToolRunner::Run(program, arguments, FLASH_TOOL_TIMEOUT_MS);
    if (!result.Succeeded())
    {
        const QString line = (QStringList(program) + arguments).join(QLatin1Char(' '));
        Error(ToolRunner::FailureText(line, result), STATUS_SYSTEM_ERROR, nullptr);
        throw STATUS_SYSTEM_ERROR;
    }
}

void FlashKernel(const QString& kernelPath)
{
    // Flash can only be written after it has been erased, so the order is fixed. Start 0 with
    // count 0 erases the whole partition, and "-p" pads the last page, because the kernel's size
    // need not be a multiple of the page size.
    RunFlashTool(QStringLiteral("flash_erase"),
                 {QLatin1String(KERNEL_MTD), QStringLiteral("0"), QStringLiteral("0")});
    // The image is flashed from where the upload put it.
    RunFlashTool(QStringLiteral("nandwrite"), {QStringLiteral("-p"), QLatin1String(KERNEL_MTD), kernelPath});
    RunFlashTool(QStringLiteral("sync"), {});
}

void UpgradeList(SCP& packet)
{
    packet.RefuseLeftovers();
    QStringList names = FileManager::Instance()->GetFileList(fvVERSION, false);
    // The settings file shares the volume with the images and would otherwise be listed as one of
    // them.
    names.removeOne(QLatin1String(VERSION_FILE));
    packet.Respond(STATUS_OK, true);
    packet.AppendArgStringList(names);
}

void UpgradeGet(SCP& packet)
{
    const QString which = packet.NextArgString().toUpper();
    packet.RefuseLeftovers();
    FileManager* files = FileManager::Instance();
    QString value;
    if (which == QLatin1String("NEXT"))
        value = files->GetVersionFileNext();
    else if (which == QLatin1String("DEFAULT"))
        value = files->GetVersionFileDefault();
    else
        throw STATUS_BAD_CMD_ARG;
    packet.Respond(STATUS_OK, true);
    packet.AppendArgString(value);
}

void UpgradeSet(SCP& packet)
{
    const QString name = packet.NextArgString().toUpper();
    const QString which = packet.NextArgString().toUpper();
    packet.RefuseLeftovers();
    // Both arguments are checked for form before the volume is read, and the name then has to be
    // in the listing and exist as a file. A key is therefore not pointed at an image that isn't
    // there.
    const QString diskName = ImageFileName(name);
    if (which != QLatin1String("NEXT") && which != QLatin1String("DEFAULT"))
        throw STATUS_BAD_CMD_ARG;
    FileManager* files = FileManager::Instance();
    const QStringList names = files->GetFileList(fvVERSION, false);
    if (!names.contains(diskName, Qt::CaseInsensitive) || !files->FileExists(fvVERSION, diskName))
        throw STATUS_FILE_PATH_INVALID;
    // The name as the file is called on disk, which is what start-up looks for.
    if (which == QLatin1String("NEXT"))
        files->SetVersionFileNext(diskName);
    else
        files->SetVersionFileDefault(diskName);
    packet.Respond(STATUS_OK, true);
}

void UpgradeDelete(SCP& packet)
{
    const QString name = packet.NextArgString();
    packet.RefuseLeftovers();
    FileManager* files = FileManager::Instance();
    const QString factory = QLatin1String(FACTORY_IMAGE);
    // The factory name is refused ahead of everything else, so neither form of DELETE can be asked
    // for it.
    if (name == factory)
        throw STATUS_BAD_CMD_ARG;

    if (name.compare(QLatin1String("OTHERS"), Qt::CaseInsensitive) == 0)
    {
        // Read before anything goes, and "version.ini" stays, so the keys survive.
        const QString running = RunningImage();
        const QString next = files->GetVersionFileNext();
        const QString fallback = files->GetVersionFileDefault();
        for (const QString& file : files->GetFileList(fvVERSION, false))
        {
            if (file == running || file == factory || file == QLatin1String(VERSION_FILE))
                continue;
            files->DeleteFile(fvVERSION, file);
        }
        // Only the running and the factory image are left now, so a key that names anything else
        // falls back to the factory one. With "2_0" running, next "3_0" and default "2_0", next
        // becomes "1_0" and default stays.
        if (next != running)
            files->SetVersionFileNext(factory);
        if (fallback != running)
            files->SetVersionFileDefault(factory);
        packet.Respond(STATUS_OK, true);
        return;
    }

    const QString diskName = ImageFileName(name);
    if (IsProtectedImage(diskName))
        throw STATUS_BAD_CMD_ARG;
    // The file goes first. If that throws, the keys still name an image that exists; after a
    // success, a key that named it is moved to the factory image.
    files->DeleteFile(fvVERSION, diskName);
    if (files->GetVersionFileNext() == diskName)
        files->SetVersionFileNext(factory);
    if (files->GetVersionFileDefault() == diskName)
        files->SetVersionFileDefault(factory);
    packet.Respond(STATUS_OK, true);
}

void UpgradeUpload(SCP& packet, const QString& word)
{
    const QString name = packet.NextArgString();
    // The number of what is still to come is passed on to the upload object, which uses it with
    // the marker to follow the transfer. The marker "!" opens a transfer, and leaving it out
    // continues one.
    const int32_t remaining = packet.NextArgInt();
    const QString marker = packet.NextArgString(QString());
    packet.RefuseLeftovers();
    if (!marker.isEmpty() && marker != QLatin1String("!"))
        throw STATUS_BAD_CMD_FORMAT;
    const bool first = marker == QLatin1String("!");
    const bool kernel = word == QLatin1String("KERNEL");

    FileManager* files = FileManager::Instance();
    QString target;
    QString diskName;
    if (kernel)
    {
        // The kernel's name is checked and becomes part of the transfer's identity, but it doesn't
        // choose the path: the data goes to one fixed file on the development volume.
        FileManager::ValidateFileName(name.toLower());
        target = files->GetFilePath(fvDEV, QLatin1String(KERNEL_FILE));
    }
    else
    {
        diskName = ImageFileName(name);
        if (IsProtectedImage(diskName))
            throw STATUS_BAD_CMD_ARG;
        target = files->GetFilePath(fvVERSION, diskName);
    }

    // One transfer per source: a packet of the other word, or of another
    // image, does not continue it.
    const bool complete = Uploads().Accept(CommandContext::CurrentSource(), word + QLatin1Char(' ') + name,
                                           target, remaining, first, packet.GetBinary(), IMAGE_PERMISSION);
    // Until the transfer is complete a packet is just acknowledged. The last one triggers the
    // follow-up, and the answer waits for it, so a failed flash is reported on that packet. For an
    // image only the next key changes, not the default.
    if (complete)
    {
        if (kernel)
            FlashKernel(target);
        else
            files->SetVersionFileNext(diskName);
        ::sync();
    }
    packet.Respond(STATUS_OK, true);
}
} // namespace

bool IsFirmwareImageName(const QString& name)
{
    // Leading zeros are removed first because base 0 would take them as an octal prefix. "007_1"
    // becomes "7_1", then "71", and passes. "0" becomes empty and fails, as does "2147483648",
    // which is one too large.
    static const QRegularExpression digitsAndUnderscores(QStringLiteral("^[0-9_]+$"));
    if (!digitsAndUnderscores.match(name).hasMatch())
        return false;
    QString number = name;
    number.remove(QRegularExpression(QStringLiteral("^[0]*")));
    number.remove(QLatin1Char('_'));
    bool ok = false;
    number.toInt(&ok, 0);
    return ok;
}

void RegisterSystemUpgradeCommands()
{
    CommandTable::Add(107, {"SYSTEM", "UPGRADE", CmdHandler_SystemUpgrade, eAccessUser, false});
    // Without this hook, a source that disappears in mid-transfer would leave its upload behind in
    // the shared object.
    CommandTable::AddSourceGoneHook(SystemUpgrade_ForgetSource);
}

void SystemUpgrade_ForgetSource(const QUuid& source)
{
    Uploads().Forget(source);
}

SCP CmdHandler_SystemUpgrade(SCP packet)
{
    const QString word = packet.NextArgString().toUpper();
    if (word == QLatin1String("LIST"))
        UpgradeList(packet);
    else if (word == QLatin1String("GET"))
        UpgradeGet(packet);
    else if (word == QLatin1String("SET"))
        UpgradeSet(packet);
    else if (word == QLatin1String("DELETE"))
        UpgradeDelete(packet);
    else if (word == QLatin1String("SEND") || word == QLatin1String("KERNEL"))
        UpgradeUpload(packet, word);
    else
        throw STATUS_BAD_CMD_ARG;
    return packet;
}
