/*
 * Drives the SYSTEM UPGRADE command through the fixture and checks both the text of the answer and
 * what is left on disk. A test starts with one image, 1_0, in the version volume and compares the
 * volume's files and the next and default names in FileManager with what the commands should have
 * done. An upload arrives in packets that carry the count of packets still to come, so the order
 * of the calls within a test matters: a packet is judged by the upload state that the calls before
 * it left. The kernel tests also read the log of the simulated flash tools and can make a named
 * tool fail.
 */
#include "CommandFixture.h"

#include "base/InstallRoot.h"
#include "commands/CmdHandler_SystemUpgrade.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace
{
class UpgradeCommandTest : public CommandFixture
{
protected:
    void SetUp() override
    {
        CommandFixture::SetUp();
        // The image that the keys fall back to when the image they name is deleted, and the one
        // that refuses deletion and upload.
        WriteFile(fvVERSION, "1_0", "factory image");
    }
    // A log that cannot be opened reads as an empty string, so a test can compare with QString()
    // to show that no tool has run.
    static QString ToolsLog()
    {
        QFile f(SimHostTools::LogPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Truncate replaces the earlier list, so a call sets the whole list of failing tools and an
    // empty argument ends the failures. A failed ASSERT leaves only this helper, not the test that
    // called it.
    static void FailTools(const QByteArray& names)
    {
        QDir().mkpath(InstallRoot::PathOf("sim"));
        QFile f(InstallRoot::PathOf("sim/fail-tools"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(names);
    }
    // Hidden is needed because entryList leaves out names with a leading dot without it; the
    // filter then keeps names with ".tmp-" anywhere in them.
    static QStringList TempFiles(FileVolume volume)
    {
        return QDir(FileNames::VolumeDir(volume)).entryList(QDir::Files | QDir::Hidden).filter(".tmp-");
    }
    static QString Next() { return FileManager::Instance()->GetVersionFileNext(); }
    static QString Default() { return FileManager::Instance()->GetVersionFileDefault(); }
};
} // namespace

TEST_F(UpgradeCommandTest, SendInPacketsThenSelectListAndDelete)
{
    // The 3 says that three packets follow this one, so the counts taken are 3, 2, 1, 0, and only
    // the first carries "!".
    EXPECT_EQ(Ask("SYSTEM UPGRADE SEND 2_1 3 !", "AAA"), QString("SYSTEM 0x00"));
    EXPECT_EQ(Ask("SYSTEM UPGRADE SEND 2_1 2", "BBB"), QString("SYSTEM 0x00"));
    EXPECT_EQ(Ask("SYSTEM UPGRADE SEND 2_1 2", "XXX"), QString("SYSTEM 0xB3"));   // repeated count
    EXPECT_EQ(Ask("SYSTEM UPGRADE SEND 2_2 1", "XXX"), QString("SYSTEM 0xB3"));   // another image
    EXPECT_EQ(Ask("SYSTEM UPGRADE KERNEL 2_1 1", "XXX"), QString("SYSTEM 0xB3")); // the other word
    // Count 1 is still the one expected: the three refusals above neither moved the upload on nor
    // ended it, and none of their bytes reach the finished file.
    EXPECT_EQ(Ask("SYSTEM UPGRADE SEND 2_1 1", "CCC"), QString("SYSTEM 0x00"));
    // Not in place, and not next, until the last packet.
    EXPECT_FALSE(Exists(fvVERSION, "2_1"));
    EXPECT_EQ(Next(), QString());
    EXPECT_EQ(Ask("SYSTEM UPGRADE SEND 2_1 0", "DDD"), QString("SYSTEM 0x00"));
    EXPECT_EQ(ReadFile(fvVERSION, "2_1"), QByteArray("AAABBBCCCDDD"));
    EXPECT_TRUE(QFileInfo(FileNames::PathInVolume(fvVERSION, "2_1")).isExecutable());
    EXPECT_EQ(TempFiles(fvVERSION), QStringList());

    EXPECT_EQ(Ask("SYSTEM UPGRADE GET NEXT"), QString("SYSTEM 0x00 2_1"));
    // A key that is not set answers with the status alone. The word is taken in either case.
    EXPECT_EQ(Ask("SYSTEM UPGRADE GET default"), QString("SYSTEM 0x00"));
    EXPECT_EQ(Ask("SYSTEM UPGRADE SET 2_1 DEFAULT"), QString("SYSTEM 0x00"));
    EXPECT_EQ(Ask("SYSTEM UPGRADE GET DEFAULT"), QString("SYSTEM 0x00 2_1"));
    EXPECT_EQ(Ask("SYSTEM UPGRADE SET 1_0 next"), QString("SYSTEM 0x00"));
    // An image adds a line feed, two spaces and its name; version.ini lies in the same volume but
    // is not listed.
    EXPECT_EQ(Ask("SYSTEM UPGRADE LIST"), QString("SYSTEM 0x00 \n  1_0\n  2_1"));
    // Deleting the default image puts the key back on the factory image; NEXT is untouched.
    EXPECT_EQ(Ask("SYSTEM UPGRADE DELETE 2_1"), QString("SYSTEM 0x00"));
    EXPECT_EQ(Default(), QString("1_0"));
    EXPECT_EQ(Next(), QString("1_0"));
    EXPECT_EQ(Ask("SYSTEM UPGRADE DELETE 2_1"), QString("SYSTEM 0xB4"));
    EXPECT_EQ(Ask("SYSTEM UPGRADE LIST"), QString("SYSTEM 0x00 \n  1_0"));
}

TEST_F(UpgradeCommandTest, SinglePacketUploadAndTheFirstPacketRule)
{
    // Count 0 alone does not make a first packet: without "!" there is no upload to continue. A
    // wrong word in its place, or a word too many, is a different error, 0x03.
    EXPECT_EQ(Ask("SYSTEM UPGRADE SEND 3_0 0", "x"), QString("SYSTEM 0xB3"));
    EXPECT_EQ(Ask("SYSTEM UPGRADE SEND 3_0 0 x", "x"), QString("SYSTEM 0x03"));
    EXPECT_EQ(Ask("SYSTEM UPGRADE SEND 3_0 0 ! extra", "x"), QString("SYSTEM 0x03"));
    EXPECT_FALSE(Exists(fvVERSION, "3_0"));
    EXPECT_EQ(Ask("SYSTEM UPGRADE SEND 3_0 0 !", "whole"), QString("SYSTEM 0x00"));
    EXPECT_EQ(ReadFile(fvVERSION, "3_0"), QByteArray("whole"));
    EXPECT_EQ(Next(), QString("3_0"));
    // The upload ended with count 0, so the next lower number does not continue it.
    EXPECT_EQ(Ask("SYSTEM UPGRADE SEND 3_0 -1", "x"), QString("SYSTEM 0xB3")); // over
}

TEST_F(UpgradeCommandTest, InterruptedUploadLeavesThePreviousImage)
{
    WriteFile(fvVERSION, "2_0", "previous image");
    FileManager::Instance()->SetVersionFileNext("2_0");
    EXPECT_EQ(Ask("SYSTEM UPGRADE SEND 2_0 2 !", "new1"), QString("SYSTEM 0x00"));
    EXPECT_EQ(Ask("SYSTEM UPGRADE SEND 2_0 1", "new2"), QString("SYSTEM 0x00"));
    EXPECT_EQ(Ask("SYSTEM UPGRADE SEND 2_0 1", "new2"), QString("SYSTEM 0xB3"));
    // The packets gather outside the image's own file until count 0, so the image that is also the
    // next one stays whole.
    EXPECT_EQ(ReadFile(fvVERSION, "2_0"), QByteArray("previous image"));
    EXPECT_EQ(Ask("SYSTEM UPGRADE LIST"), QString("SYSTEM 0x00 \n  1_0\n  2_0"));
    // The host gives up and starts over: the half upload is gone with its state.
    EXPECT_EQ(Ask("SYSTEM UPGRADE SEND 4_0 0 !", "other"), QString("SYSTEM 0x00"));
    EXPECT_EQ(TempFiles(fvVERSION), QStringList());
    EXPECT_EQ(ReadFile(fvVERSION, "2_0"), QByteArray("previous image"));
}

TEST_F(UpgradeCommandTest, ProtectedAndInvalidNames)
{
    EXPECT_EQ(Ask("SYSTEM UPGRADE DELETE 1_0"), QString("SYSTEM 0x02"));
    EXPECT_EQ(Ask("SYSTEM UPGRADE SEND 1_0 0 !", "evil"), QString("SYSTEM 0x02"));
    EXPECT_EQ(ReadFile(fvVERSION, "1_0"), QByteArray("factory image"));
    // Among these are the key file of the same volume, two names with a path separator, and a
    // number beyond the 32-bit range.
    for (const char* name :
         {"ABC", "version.ini", "../1_0", "1/0", "0x10", "_0x1", "-5", "000", "1_0.", "99999999999"})
    {
        EXPECT_EQ(Status(QString("SYSTEM UPGRADE SET %1 NEXT").arg(name)), QString("0x02")) << name;
        EXPECT_EQ(Status(QString("SYSTEM UPGRADE DELETE %1").arg(name)), QString("0x02")) << name;
        // With count 0 and "!" the packet would be a complete upload, so the name alone is the
        // ground for refusal.
        EXPECT_EQ(Status(QString("SYSTEM UPGRADE SEND %1 0 !").arg(name), "x"), QString("0x02")) << name;
    }
    EXPECT_EQ(ReadFile(fvVERSION, "1_0"), QByteArray("factory image"));
    EXPECT_TRUE(Exists(fvVERSION, "1_0"));
    // 007_1 reads as 71: an image name, but no such image.
    EXPECT_EQ(Ask("SYSTEM UPGRADE SET 007_1 NEXT"), QString("SYSTEM 0xB4"));
    EXPECT_EQ(Ask("SYSTEM UPGRADE SET 1_0 LATER"), QString("SYSTEM 0x02"));
    EXPECT_EQ(Ask("SYSTEM UPGRADE GET LATER"), QString("SYSTEM 0x02"));
    EXPECT_EQ(Ask("SYSTEM UPGRADE GET NEXT now"), QString("SYSTEM 0x03"));
    EXPECT_EQ(Ask("SYSTEM UPGRADE FLY"), QString("SYSTEM 0x02"));
    EXPECT_EQ(Ask("SYSTEM UPGRADE"), QString("SYSTEM 0x03"));
    EXPECT_TRUE(IsFirmwareImageName("007_1"));
    EXPECT_TRUE(IsFirmwareImageName("1_0"));
}

TEST_F(UpgradeCommandTest, DeleteOthersKeepsTheKeysAndTheImagesInUse)
{
    // The running program's own image, as the version volume would hold it.
    const QString running = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // The test program's own file name is used as an image name below, so a program renamed to
    // something FileManager does not take stops here.
    ASSERT_TRUE(FileManager::IsValidFileName(running)) << running.toStdString();
    WriteFile(fvVERSION, running, "running");
    WriteFile(fvVERSION, "2_0", "two");
    WriteFile(fvVERSION, "3_0", "three");
    FileManager::Instance()->SetVersionFileNext(running);
    FileManager::Instance()->SetVersionFileDefault("3_0");
    EXPECT_EQ(Ask("SYSTEM UPGRADE DELETE others"), QString("SYSTEM 0x00"));
    // entryList sorts by name and ignores case, so the program's name has to sort between "1_0"
    // and "version.ini" for this list to match.
    EXPECT_EQ(QDir(FileNames::VolumeDir(fvVERSION)).entryList(QDir::Files),
              (QStringList{"1_0", running, "version.ini"}));
    EXPECT_EQ(Next(), running);
    // 3_0 was the default and is deleted all the same: being the default does not keep an image,
    // and the key moves to 1_0.
    EXPECT_EQ(Default(), QString("1_0"));
}

TEST_F(UpgradeCommandTest, DeleteOfTheNextImage)
{
    WriteFile(fvVERSION, "2_0", "two");
    WriteFile(fvVERSION, "3_0", "three");
    FileManager::Instance()->SetVersionFileNext("2_0");
    FileManager::Instance()->SetVersionFileDefault("3_0");
    EXPECT_EQ(Ask("SYSTEM UPGRADE DELETE 2_0"), QString("SYSTEM 0x00"));
    // The counterpart of deleting the default image: only the key that named the deleted image
    // moves.
    EXPECT_EQ(Next(), QString("1_0"));
    EXPECT_EQ(Default(), QString("3_0"));
}

TEST_F(UpgradeCommandTest, ListOfOnlyTheVersionFileIsEmpty)
{
    QFile::remove(FileNames::PathInVolume(fvVERSION, "1_0"));
    // Sets a key so that the volume holds its version file, although the image it names has just
    // been removed.
    FileManager::Instance()->SetVersionFileNext("1_0");
    EXPECT_EQ(Ask("SYSTEM UPGRADE LIST"), QString("SYSTEM 0x00"));
}

TEST_F(UpgradeCommandTest, KernelIsWrittenWhereTheFlashToolReadsIt)
{
    // The name given here does not reach the disk: the bytes end up in "kernel" in the device
    // volume.
    EXPECT_EQ(Ask("SYSTEM UPGRADE KERNEL zimage 1 !", "KERN"), QString("SYSTEM 0x00"));
    // The tools wait for the last packet, so a half upload cannot erase the flash.
    EXPECT_EQ(ToolsLog(), QString());
    EXPECT_EQ(Ask("SYSTEM UPGRADE KERNEL zimage 0", "EL"), QString("SYSTEM 0x00"));
    const QString kernel = FileNames::PathInVolume(fvDEV, "kernel");
    EXPECT_EQ(ReadFile(fvDEV, "kernel"), QByteArray("KERNEL"));
    // Flash has to be erased before it is written, and sync comes last.
    EXPECT_EQ(ToolsLog(),
              QString("flash_erase /dev/mtd3 0 0\nnandwrite -p /dev/mtd3 %1\nsync\n").arg(kernel));
    EXPECT_EQ(Next(), QString()); // a kernel is no firmware image
}

TEST_F(UpgradeCommandTest, FailingFlashToolAnswersAFailure)
{
    FailTools("nandwrite\n");
    EXPECT_EQ(Ask("SYSTEM UPGRADE KERNEL zimage 0 !", "K"), QString("SYSTEM 0xB8"));
    // It stopped at the failure: no sync after a failed write.
    EXPECT_EQ(ToolsLog(), QString("flash_erase /dev/mtd3 0 0\nnandwrite -p /dev/mtd3 %1\n")
                              .arg(FileNames::PathInVolume(fvDEV, "kernel")));
    FailTools("flash_erase\n");
    EXPECT_EQ(Ask("SYSTEM UPGRADE KERNEL zimage 0 !", "K"), QString("SYSTEM 0xB8"));
    // The same upload then succeeds, so the two failures left nothing behind that blocks a new
    // one.
    FailTools("");
    EXPECT_EQ(Ask("SYSTEM UPGRADE KERNEL zimage 0 !", "K"), QString("SYSTEM 0x00"));
}

TEST_F(UpgradeCommandTest, TwoSourcesUploadAtOnce)
{
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    EXPECT_EQ(Ask("SYSTEM UPGRADE SEND 5_0 1 !", "a1", &a), QString("SYSTEM 0x00"));
    EXPECT_EQ(Ask("SYSTEM UPGRADE SEND 6_0 1 !", "b1", &b), QString("SYSTEM 0x00"));
    // The sources take turns and both uploads go on, since the count and the bytes are kept for
    // each source.
    EXPECT_EQ(Ask("SYSTEM UPGRADE SEND 5_0 0", "a2", &a), QString("SYSTEM 0x00"));
    EXPECT_EQ(Ask("SYSTEM UPGRADE SEND 6_0 0", "b2", &b), QString("SYSTEM 0x00"));
    EXPECT_EQ(ReadFile(fvVERSION, "5_0"), QByteArray("a1a2"));
    EXPECT_EQ(ReadFile(fvVERSION, "6_0"), QByteArray("b1b2"));
    // The image completed last becomes the next one; 5_0 was finished just before.
    EXPECT_EQ(Next(), QString("6_0"));
}
