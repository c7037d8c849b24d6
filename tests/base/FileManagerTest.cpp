/*
 * Tests FileManager against real files below the temporary root: which names and volumes it
 * accepts, which status each failure gives, file modes, chunked reads, listings, deletion, and two
 * stored formats. Calls that take a volume and a name check or lower-case the name, while calls
 * that take a full path let a test reach files the volume form cannot. StatusOf turns the outcome
 * of a call into a status that can be compared. The last case kills a separate writer process to
 * check that a file being replaced is seen whole, and that the next start removes leftover
 * temporaries.
 */
#include "base/FileManager.h"
#include "support/StatusOf.h"
#include "support/TempRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <signal.h>
#include <sys/stat.h>

namespace
{
// Includes write access for others, which a saved file must not get: the mode test expects 0644
// from this value in the user volume.
const QFileDevice::Permissions OTHERS_RW = QFileDevice::ReadOther | QFileDevice::WriteOther;

FileManager* Files()
{
    return FileManager::Instance();
}

// A file that cannot be examined gives 0, which is none of the expected modes, so a missing file
// fails the comparison. The mask drops the file type bits and keeps the permissions.
mode_t ModeOf(const QString& path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// The volume's files without the debug log, which lives in the user volume.
QStringList UserFiles()
{
    // The list is taken without sizes; with them the entry would read "debuglog: " and a number,
    // and the exact match below would not remove it.
    QStringList names = FileManager::Instance()->GetFileList(fvUSER, false);
    names.removeAll(QStringLiteral("debuglog"));
    return names;
}

// Builds a full path, so the name is neither checked nor lower-cased as it is when a volume is
// given.
QString UserPath(const QString& name)
{
    return TempRoot::Path() + QStringLiteral("/user/") + name;
}
} // namespace

TEST(FileNameValidator, AcceptsOnlyPlainLowerCaseNames)
{
    struct Case
    {
        const char* name;
        bool valid;
    };
    // The accepted rows use lower-case letters, digits, underscores and dots, with no dot in
    // front. A dash is refused anywhere, not just at the start, and so are slashes, spaces and
    // letters outside ASCII.
    const Case cases[] = {
        {"params.ini", true},
        {"a", true},
        {"1_0", true},
        {"report_2026.json", true},
        {"report-2026.json", false},
        {"-rf", false},
        {".hidden", false},
        {".dotted.dast", false},
        {"...", false},
        {"a.", true},
        {"a..b", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../factory/params.ini", false},
        {"a/b", false},
        {"/etc/passwd", false},
        {"UPPER.txt", false},
        {"Params.ini", false},
        {"with space", false},
        {"tab\tname", false},
        {"semi;colon", false},
        {"back\\slash", false},
        {"caf\xc3\xa9", false},
    };
    for (const Case& c : cases)
    {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(FileManager::IsValidFileName(name), c.valid) << c.name;
        // Both forms must agree: where IsValidFileName returns false, ValidateFileName reports
        // STATUS_BAD_FILE_NAME.
        EXPECT_EQ(StatusOf([&] { FileManager::ValidateFileName(name); }),
                  c.valid ? STATUS_OK : STATUS_BAD_FILE_NAME)
            << c.name;
    }
    // The length of 5 keeps the NUL and the x behind it in the name. Without it the string would
    // end at "nul", which is a plain lower-case name.
    EXPECT_FALSE(FileManager::IsValidFileName(QString::fromLatin1("nul\0x", 5)));
}

TEST(FileManager, VolumeFormsRefuseNamesThatLeaveTheVolume)
{
    // Gives the first bad name a real target: from the user volume, ../factory/params.ini would
    // lead to this file. Its content is read again at the end to show that no save, append or
    // delete reached it.
    Files()->SaveFile(fvFACTORY, "params.ini", "secret", OTHERS_RW);
    const char* const bad[] = {"../factory/params.ini", "a/b", "..", ".", "", "x y"};
    for (const char* name : bad)
    {
        const QString n = QString::fromUtf8(name);
        EXPECT_EQ(StatusOf([&] { Files()->GetFile(fvUSER, n); }), STATUS_BAD_FILE_NAME) << name;
        EXPECT_EQ(StatusOf([&] { Files()->SaveFile(fvUSER, n, "x", OTHERS_RW); }), STATUS_BAD_FILE_NAME)
            << name;
        EXPECT_EQ(StatusOf([&] { Files()->AppendToFile(fvUSER, n, "x", OTHERS_RW); }), STATUS_BAD_FILE_NAME)
            << name;
        EXPECT_EQ(StatusOf([&] { Files()->DeleteFile(fvUSER, n); }), STATUS_BAD_FILE_NAME) << name;
        EXPECT_EQ(StatusOf([&] { Files()->GetFileChunk(fvUSER, n, 0, 10); }), STATUS_BAD_FILE_NAME) << name;
        // FileExists answers false for a bad name instead of giving a status. For an unknown
        // volume it does give one, as the next test shows.
        EXPECT_FALSE(Files()->FileExists(fvUSER, n)) << name;
    }
    EXPECT_EQ(Files()->GetFile(fvFACTORY, "params.ini"), QByteArray("secret"));
}

TEST(FileManager, VolumeNamesAndPaths)
{
    // The name is lower-cased when the path is built, and the lookup of a volume by name below
    // ignores case too.
    EXPECT_EQ(Files()->GetFilePath(fvFACTORY, "BiasFrame.BIN"), TempRoot::Path() + "/factory/biasframe.bin");
    EXPECT_EQ(Files()->GetVolume("Selftest"), fvSELFTEST);
    EXPECT_EQ(Files()->GetVolumeName(fvDIAGNOSTICS), QString("diagnostics"));
    EXPECT_EQ(Files()->GetVolumePath(fvDEV), TempRoot::Path() + "/dev");
    EXPECT_EQ(StatusOf([] { Files()->GetVolume("all"); }), STATUS_BAD_CMD_ARG);
    // The directory of every volume must exist before anything has been saved to it.
    for (int32_t v = fvUSER; v <= fvSELFTEST; ++v)
        EXPECT_TRUE(QFileInfo(Files()->GetVolumePath(static_cast<FileVolume>(v))).isDir()) << v;

    // The values lie on either side of the accepted range. NUM_FILE_VOLUMES, which is 9, is left
    // out because some calls take it to mean all volumes.
    const FileVolume unknown[] = {static_cast<FileVolume>(-1), static_cast<FileVolume>(10)};
    for (FileVolume v : unknown)
    {
        EXPECT_EQ(StatusOf([&] { Files()->GetVolumeName(v); }), STATUS_BAD_CMD_ARG);
        EXPECT_EQ(StatusOf([&] { Files()->GetVolumePath(v); }), STATUS_BAD_CMD_ARG);
        EXPECT_EQ(StatusOf([&] { Files()->GetFilePath(v, "a"); }), STATUS_BAD_CMD_ARG);
        EXPECT_EQ(StatusOf([&] { Files()->GetUsedSpace(v); }), STATUS_BAD_CMD_ARG);
        EXPECT_EQ(StatusOf([&] { Files()->GetFileList(v, false); }), STATUS_BAD_CMD_ARG);
        EXPECT_EQ(StatusOf([&] { Files()->DeleteVolume(v); }), STATUS_BAD_CMD_ARG);
        EXPECT_EQ(StatusOf([&] { Files()->FileExists(v, "a"); }), STATUS_BAD_CMD_ARG);
    }
    // Only the volume lists and sums accept 9.
    EXPECT_EQ(StatusOf([] { Files()->GetFilePath(NUM_FILE_VOLUMES, "a"); }), STATUS_BAD_CMD_ARG);
}

TEST(FileManager, MissingFilesAnswerTheirStatuses)
{
    EXPECT_EQ(StatusOf([] { Files()->GetFile(fvUSER, "none"); }), STATUS_FILE_PATH_INVALID);
    EXPECT_EQ(StatusOf([] { Files()->GetFile(UserPath("none")); }), STATUS_FILE_PATH_INVALID);
    EXPECT_EQ(StatusOf([] { Files()->GetFileSize(fvUSER, "none"); }), STATUS_FILE_PATH_INVALID);
    EXPECT_EQ(StatusOf([] { Files()->GetFileChunk(fvUSER, "none", 0, 1); }), STATUS_FILE_PATH_INVALID);
    EXPECT_EQ(StatusOf([] { Files()->DeleteFile(fvUSER, "none"); }), STATUS_FILE_PATH_INVALID);
    // Renaming a missing file gives STATUS_FILE_READ_FAIL, unlike the calls above, which give
    // STATUS_FILE_PATH_INVALID.
    EXPECT_EQ(StatusOf([] { Files()->RenameFile(UserPath("none"), UserPath("b")); }), STATUS_FILE_READ_FAIL);
    // A directory is not a file to read.
    QDir().mkpath(UserPath("sub"));
    EXPECT_EQ(StatusOf([] { Files()->GetFile(fvUSER, "sub"); }), STATUS_FILE_PATH_INVALID);
    // Writing where no directory exists fails cleanly.
    EXPECT_EQ(StatusOf([] { Files()->SaveFile(UserPath("no/such/file"), "x", OTHERS_RW); }),
              STATUS_FILE_WRITE_FAIL);
}

TEST(FileManager, SaveAppendLoadDeleteRename)
{
    Files()->SaveFile(fvUSER, "Data.TXT", "first", OTHERS_RW);
    EXPECT_TRUE(QFileInfo::exists(UserPath("data.txt")));
    EXPECT_EQ(Files()->GetFile(fvUSER, "data.txt"), QByteArray("first"));
    Files()->SaveFile(fvUSER, "data.txt", "2nd", OTHERS_RW); // truncates
    Files()->AppendToFile(fvUSER, "data.txt", "+more", OTHERS_RW);
    EXPECT_EQ(Files()->GetFile(fvUSER, "data.txt"), QByteArray("2nd+more"));
    // Three bytes of "2nd" and five of "+more"; anything left of the first save would change the
    // content or the size.
    EXPECT_EQ(Files()->GetFileSize(fvUSER, "data.txt"), 8u);
    Files()->AppendToFile(fvUSER, "new.log", "line", OTHERS_RW); // creates
    EXPECT_EQ(Files()->GetFile(fvUSER, "new.log"), QByteArray("line"));

    Files()->RenameFile(UserPath("data.txt"), UserPath("new.log")); // replaces the target
    EXPECT_FALSE(Files()->FileExists(fvUSER, "data.txt"));
    EXPECT_EQ(Files()->GetFile(fvUSER, "new.log"), QByteArray("2nd+more"));
    Files()->DeleteFile(fvUSER, "new.log");
    EXPECT_FALSE(Files()->FileExists(fvUSER, "new.log"));
    EXPECT_TRUE(UserFiles().isEmpty());
}

TEST(FileManager, FilesAreNeverWorldWritable)
{
    ::umask(0); // even a permissive umask must not open the files up
    struct Case
    {
        FileVolume volume;
        QFileDevice::Permissions permission;
        mode_t mode;
    };
    // Owner read and write are added to what others ask for, and write access goes to the owner
    // alone, so 0x7777 ends as 0755. An owner-only request stays 0600, while an empty one gets the
    // default 0644. In the fingerprint volume group and others get nothing: OTHERS_RW gives 0600,
    // and ExeOther gives 0700 because only the owner's execute bit is left.
    const Case cases[] = {
        {fvUSER, OTHERS_RW, 0644},
        {fvFACTORY, QFileDevice::Permissions(0x7777), 0755},
        {fvVERSION, QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther, 0755},
        {fvUSER, QFileDevice::ReadOwner | QFileDevice::WriteOwner, 0600},
        {fvUSER, QFileDevice::Permissions(), 0644},
        {fvFINGERPRINT, OTHERS_RW, 0600},
        {fvFINGERPRINT, QFileDevice::ExeOther, 0700},
    };
    int i = 0;
    for (const Case& c : cases)
    {
        const QString name = QStringLiteral("f%1").arg(i++);
        Files()->SaveFile(c.volume, name, "x", c.permission);
        EXPECT_EQ(ModeOf(Files()->GetFilePath(c.volume, name)), c.mode) << name.toStdString();
        // This name does not exist yet, so AppendToFile has to create the file and must give it
        // the same mode as SaveFile does.
        const QString appended = name + QStringLiteral(".app");
        Files()->AppendToFile(c.volume, appended, "x", c.permission);
        EXPECT_EQ(ModeOf(Files()->GetFilePath(c.volume, appended)), c.mode) << appended.toStdString();
    }
    // SetVersionFileNext takes no permission argument, so the mode of the file it writes is
    // checked separately.
    Files()->SetVersionFileNext("2_0");
    EXPECT_EQ(ModeOf(TempRoot::Path() + "/version/version.ini"), mode_t(0644));
}

TEST(FileManager, ChunkReads)
{
    QByteArray data(2500, '\0');
    // As 7 and 256 have no common factor, the pattern repeats only every 256 bytes, and a chunk
    // read from a slightly wrong offset would not match.
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    Files()->SaveFile(fvUSER, "chunked.bin", data, OTHERS_RW);
    struct Case
    {
        uint32_t chunk;
        uint32_t perChunk;
        int from;
        int length;
    };
    // A chunk starts at its index times the chunk size. Chunk 2 of 1000 starts at 2000 and gets
    // the 500 bytes left, while chunk 5 of 500 starts exactly at the end and is empty. For the two
    // 0xFFFFFFFF values a product kept in 32 bits would wrap to 1 and return data, so the offset
    // needs a wider type.
    const Case cases[] = {
        {0, 1000, 0, 1000},
        {1, 1000, 1000, 1000},
        {2, 1000, 2000, 500},
        {3, 1000, 0, 0},
        {0, 5000, 0, 2500},
        {0, 0, 0, 0},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0},
        {2499, 1, 2499, 1},
        {4, 500, 2000, 500},
        {5, 500, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Files()->GetFileChunk(fvUSER, "chunked.bin", c.chunk, c.perChunk),
                  data.mid(c.from, c.length))
            << c.chunk << " x " << c.perChunk;
}

TEST(FileManager, ListingsAndUsedSpace)
{
    Files()->SaveFile(fvBACKUP, "b.txt", "12345", OTHERS_RW);
    // Saved after b.txt, so the listing below shows sorting by name and not the order of creation.
    Files()->SaveFile(fvBACKUP, "a.txt", "12", OTHERS_RW);
    Files()->SaveFile(fvDEV, "c", "123", OTHERS_RW);
    const QString backup = TempRoot::Path() + "/backup/";
    // Written through QFile because the volume form refuses a name that starts with a dot.
    QFile hidden(backup + ".hidden");
    ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));
    hidden.write("ignored");
    hidden.close();
    QDir().mkpath(backup + "subdir");

    EXPECT_EQ(Files()->GetFileList(fvBACKUP, false), QStringList({"a.txt", "b.txt"}));
    EXPECT_EQ(Files()->GetFileList(fvBACKUP, true), QStringList({"a.txt: 2", "b.txt: 5"}));
    // 5 + 2 bytes. The hidden file holds 7 more, so counting it would give 14.
    EXPECT_EQ(Files()->GetUsedSpace(fvBACKUP), 7u);
    EXPECT_EQ(Files()->GetUsedSpace(fvDEV), 3u);
    uint64_t sum = 0;
    for (int32_t v = fvUSER; v <= fvSELFTEST; ++v)
        sum += Files()->GetUsedSpace(static_cast<FileVolume>(v));
    // The user volume holds the debug log, so the two totals agree only if no line is logged
    // between the readings. For the same reason the check below asks for at least 7 + 3 bytes and
    // not for an exact sum.
    EXPECT_EQ(Files()->GetUsedSpace(NUM_FILE_VOLUMES), sum);
    EXPECT_GE(sum, 10u);
    EXPECT_EQ(Files()->GetVolumeAndSize(fvBACKUP), QString("backup: 7"));
    // For NUM_FILE_VOLUMES the list holds the volume names in enum order, without sizes even
    // though they were asked for.
    EXPECT_EQ(Files()->GetFileList(NUM_FILE_VOLUMES, true),
              QStringList({"user", "factory", "fingerprint", "dev", "version", "backup", "diagnostics",
                           "analytics", "selftest"}));
}

TEST(FileManager, DeleteVolume)
{
    Files()->SaveFile(fvUSER, "a", "1", OTHERS_RW);
    Files()->SaveFile(fvSELFTEST, "b", "1", OTHERS_RW);
    Files()->SaveFile(fvVERSION, "1_0", "image", OTHERS_RW);
    // Empties the user and selftest volumes in one call but leaves the version volume, where the
    // image is stored. The volume directories themselves stay.
    Files()->DeleteVolume(NUM_FILE_VOLUMES);
    EXPECT_FALSE(Files()->FileExists(fvUSER, "a"));
    EXPECT_FALSE(Files()->FileExists(fvSELFTEST, "b"));
    EXPECT_TRUE(Files()->FileExists(fvVERSION, "1_0"));
    EXPECT_TRUE(QFileInfo(Files()->GetVolumePath(fvUSER)).isDir());

    // A name with capitals cannot be reached through its volume.
    Files()->SaveFile(UserPath("UPPER.txt"), "x", OTHERS_RW);
    // The name becomes upper.txt on its way through the volume, and no such file exists.
    EXPECT_EQ(StatusOf([] { Files()->DeleteFile(fvUSER, "UPPER.txt"); }), STATUS_FILE_PATH_INVALID);
    // A file that cannot be removed makes the whole reset report a failure, and it is still there
    // afterwards.
    EXPECT_EQ(StatusOf([] { Files()->ResetToFactory(); }), STATUS_VOLUME_DEL_FAIL);
    EXPECT_TRUE(QFileInfo::exists(UserPath("UPPER.txt")));
}

TEST(FileManager, VersionFile)
{
    // Before version.ini has been written, both values read as empty strings instead of failing.
    EXPECT_EQ(Files()->GetVersionFileNext(), QString());
    EXPECT_EQ(Files()->GetVersionFileDefault(), QString());
    Files()->SetVersionFileNext("2_1");
    // Both values share version.ini, so setting one must keep the other.
    Files()->SetVersionFileDefault("1_0");
    EXPECT_EQ(Files()->GetVersionFileNext(), QString("2_1"));
    EXPECT_EQ(Files()->GetVersionFileDefault(), QString("1_0"));
    const QString text = QString::fromUtf8(Files()->GetFile(fvVERSION, "version.ini"));
    EXPECT_TRUE(text.contains("NEXT=2_1")) << text.toStdString();
    EXPECT_TRUE(text.contains("DEFAULT=1_0")) << text.toStdString();
}

TEST(FileManager, DoubleVectorFiles)
{
    const DoubleVector values = {0.1, -2.5, 1e300, 0.0};
    Files()->SaveDoubleVectorToFile(fvUSER, "v.bin", values);
    const QByteArray bytes = Files()->GetFile(fvUSER, "v.bin");
    // The file starts with a count of 4 bytes, low byte first, followed by 8 bytes for each
    // double: 36 bytes for four values.
    ASSERT_EQ(bytes.size(), 4 + 8 * 4);
    EXPECT_EQ(bytes.left(4), QByteArray("\x04\x00\x00\x00", 4));
    EXPECT_EQ(bytes.mid(4 + 8, 8), QByteArray("\x00\x00\x00\x00\x00\x00\x04\xc0", 8)); // -2.5
    EXPECT_EQ(Files()->GetDoubleVectorFromFile(fvUSER, "v.bin"), values);

    // Doubles alone when the size is a multiple of 8.
    Files()->SaveFile(fvUSER, "bare.bin", bytes.mid(4, 16), OTHERS_RW);
    // A file with a count has a size of 4 more than a multiple of 8, so the size tells the two
    // formats apart. These 16 bytes are read as two doubles.
    EXPECT_EQ(Files()->GetDoubleVectorFromFile(fvUSER, "bare.bin"), DoubleVector({0.1, -2.5}));
    // A count beyond the data is refused instead of read past the end.
    Files()->SaveFile(fvUSER, "short.bin", QByteArray("\xff\x00\x00\x00", 4) + bytes.mid(4, 9), OTHERS_RW);
    // The count says 255 values, which would need 2040 bytes, but only 9 follow it. The total of
    // 13 is no multiple of 8, so the count is what gets read.
    EXPECT_EQ(StatusOf([] { Files()->GetDoubleVectorFromFile(fvUSER, "short.bin"); }), STATUS_FILE_READ_FAIL);
}

TEST(FileManager, KilledWriterNeverLeavesATruncatedFile)
{
    // 4 MiB, to give the kill a chance to land in the middle of a write.
    const int size = 4 << 20;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        QProcess writer;
        writer.start(QStringLiteral(ZEL_FILE_WRITER_PATH), {QString::number(size)});
        ASSERT_TRUE(writer.waitForStarted(5000));
        // Its standard output also carries its log lines (the boot's sweep of
        // what the writer killed before left).
        QByteArray printed;
        // Looks for "ready" as a whole line, since log lines may come before it. The loop also
        // ends when no output arrives within 30 seconds or the writer exits, and the assertion
        // below then fails.
        while (!printed.split('\n').contains("ready") && writer.waitForReadyRead(30000))
            printed += writer.readAll();
        ASSERT_TRUE(printed.split('\n').contains("ready")) << printed.toStdString();
        // The waits of 20, 57 and 94 ms let the kill hit the writer at different points. SIGKILL
        // cannot be caught, so the writer has no chance to tidy up.
        QThread::msleep(20 + 37 * attempt);
        ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(5000));

        QFile file(UserPath("big.bin"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        ASSERT_EQ(content.size(), size);
        // Every byte must equal the first; a second value would mean that parts of two writes
        // ended up in one file.
        EXPECT_EQ(content.count(content.at(0)), size) << "mixed content";
        // Leftover temporaries are hidden from listings.
        EXPECT_EQ(UserFiles(), QStringList({"big.bin"}));
    }
    // The next start clears what the killed writers left behind.
    QProcess starter;
    starter.start(QStringLiteral(ZEL_FILE_WRITER_PATH), {QStringLiteral("0")});
    ASSERT_TRUE(starter.waitForFinished(30000));
    // Hidden files have to be asked for here, because the temporaries do not show up in the
    // FileManager listing used above.
    const QStringList all = QDir(TempRoot::Path() + "/user").entryList(QDir::Files | QDir::Hidden);
    EXPECT_FALSE(all.join(' ').contains(".tmp-")) << all.join(' ').toStdString();
}
