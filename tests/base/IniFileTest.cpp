// A settings file read and saved as its bytes are now, also when it was
// rewritten with the same size within one tick of the file clock, where
// QSettings alone would serve what it parsed before.
#include "base/IniFile.h"
#include "support/TempRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
QString Path()
{
    return TempRoot::Path() + QStringLiteral("/settings.ini");
}

// Truncates the file in place, so it keeps its inode, and closes it on return, which flushes the
// bytes. An ASSERT that fails here ends only this helper, not the test that called it.
void Write(const QByteArray& bytes)
{
    QFile f(Path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A missing or unreadable file gives the same empty array as an empty one, so the tests ask
// QFile::exists when the difference matters.
QByteArray Bytes()
{
    QFile f(Path());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct timespec Modified()
{
    struct stat st = {};
    ::stat(QFile::encodeName(Path()).constData(), &st);
    return st.st_mtim;
}

// Writes the bytes as a second write within the tick of the first would leave
// them: the size and the time of change as they were.
void RewriteWithinTheTick(const QByteArray& bytes)
{
    // The time has to be taken before Write moves it. The new bytes must also match the old size,
    // because a changed size would tell QSettings to parse again whatever the time says.
    const struct timespec before = Modified();
    ASSERT_EQ(QFileInfo(Path()).size(), bytes.size());
    Write(bytes);
    // The first entry is the access time, the second the time of change; utimensat sets both to
    // the nanosecond.
    const struct timespec times[2] = {before, before};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(Path()).constData(), times, 0), 0);
}

// Builds a new IniFile for each call, so no value can come from an object that read the file
// earlier.
QString Read(const QString& key)
{
    IniFile ini(Path());
    return ini.Settings().value(key).toString();
}
} // namespace

TEST(IniFile, ARewriteOfOneSizeWithinOneTickReadsAsItIsNow)
{
    Write("[General]\nKEY=aaaa\nOTHER=1\n");
    EXPECT_EQ(Read("KEY"), QString("aaaa"));
    {
        // QSettings alone keeps what it parsed: the situation is real.
        QSettings plain(Path(), QSettings::IniFormat);
        // Reading through a plain QSettings leaves its parsed values in the cache QSettings keeps
        // per process, which the second plain QSettings below then draws on.
        EXPECT_EQ(plain.value("KEY").toString(), QString("aaaa"));
    }
    RewriteWithinTheTick("[General]\nKEY=bbbb\nOTHER=2\n");
    {
        QSettings plain(Path(), QSettings::IniFormat);
        // The file already holds bbbb here. If QSettings noticed that, the checks of IniFile below
        // would pass without proving anything.
        EXPECT_EQ(plain.value("KEY").toString(), QString("aaaa"));
    }
    EXPECT_EQ(Read("KEY"), QString("bbbb"));
    EXPECT_EQ(Read("OTHER"), QString("2"));
}

TEST(IniFile, ASaveAfterARewriteKeepsWhatTheFileHoldsNow)
{
    Write("[General]\nKEY=aaaa\nOTHER=1\n");
    {
        IniFile ini(Path());
        ini.Settings().setValue("OTHER", "3");
        ASSERT_TRUE(ini.Save());
    }
    EXPECT_EQ(Bytes(), QByteArray("[General]\nKEY=aaaa\nOTHER=3\n"));
    // Has the length of what was just saved, with KEY and OTHER both different. The save below
    // must therefore put OTHER=4 beside bbbb; a result with aaaa would mean it was built on the
    // earlier contents.
    RewriteWithinTheTick("[General]\nKEY=bbbb\nOTHER=2\n");
    IniFile ini(Path());
    ini.Settings().setValue("OTHER", "4");
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(ini.Status(), QSettings::NoError);
    EXPECT_EQ(Bytes(), QByteArray("[General]\nKEY=bbbb\nOTHER=4\n"));
}

TEST(IniFile, ASaveKeepsThePermissionsAndASaveOfNothingNewLeavesTheFile)
{
    Write("[General]\nKEY=aaaa\n");
    ASSERT_TRUE(QFile::setPermissions(Path(), QFile::ReadOwner | QFile::WriteOwner));
    {
        IniFile ini(Path());
        ini.Settings().setValue("KEY", "cccc");
        ASSERT_TRUE(ini.Save());
    }
    EXPECT_EQ(Bytes(), QByteArray("[General]\nKEY=cccc\n"));
    // The mask drops the 0x0700 bits, which tell what the current user may do and so depend on who
    // runs the test. Of owner, group and others only 0x4000 and 0x2000 may be left: read and write
    // for the owner.
    EXPECT_EQ(QFileInfo(Path()).permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner);

    struct stat before = {};
    ASSERT_EQ(::stat(QFile::encodeName(Path()).constData(), &before), 0);
    {
        IniFile ini(Path());
        // The file holds cccc already, so setting it again is no change.
        ini.Settings().setValue("KEY", "cccc");
        ASSERT_TRUE(ini.Save());
    }
    struct stat after = {};
    ASSERT_EQ(::stat(QFile::encodeName(Path()).constData(), &after), 0);
    // A save that wrote a new file and renamed it over the old one would show here as another
    // inode.
    EXPECT_EQ(after.st_ino, before.st_ino);

    // A file that is not there is not made by a save of nothing, and is by one of a value.
    ASSERT_TRUE(QFile::remove(Path()));
    {
        IniFile ini(Path());
        EXPECT_EQ(ini.Status(), QSettings::NoError);
        EXPECT_TRUE(ini.Settings().allKeys().isEmpty());
        ASSERT_TRUE(ini.Save());
    }
    EXPECT_FALSE(QFile::exists(Path()));
    {
        IniFile ini(Path());
        ini.Settings().setValue("KEY", "dddd");
        ASSERT_TRUE(ini.Save());
    }
    EXPECT_EQ(Bytes(), QByteArray("[General]\nKEY=dddd\n"));
}

TEST(IniFile, ASaveThatCannotBeWrittenIsReported)
{
    // A plain file where the directory should be: nothing can be written there.
    Write("[General]\nKEY=aaaa\n");
    IniFile ini(Path() + QStringLiteral("/settings.ini"));
    // A path that cannot exist reads like a missing file, with no error; only the failed Save
    // turns the status into AccessError.
    EXPECT_EQ(ini.Status(), QSettings::NoError);
    ini.Settings().setValue("KEY", "bbbb");
    EXPECT_FALSE(ini.Save());
    EXPECT_EQ(ini.Status(), QSettings::AccessError);
    EXPECT_EQ(Bytes(), QByteArray("[General]\nKEY=aaaa\n"));
}

TEST(IniFile, WhatIsNotARegularFileWithinTheLimitIsRefusedWithoutWaitingAndNeverWrittenOver)
{
    const QString outside = TempRoot::Path() + QStringLiteral("/elsewhere/outside.ini");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(outside).absolutePath()));
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[General]\nKEY=outside\n");
    }
    const QByteArray native = QFile::encodeName(Path());
    // One thing to find at the settings path: make puts it there, and reason is text that
    // DamageString must contain. The makers return void because ASSERT macros need that.
    struct Row
    {
        const char* what;
        std::function<void()> make;
        const char* reason;
    };
    const Row rows[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(native.constData(), 0644), 0); }, "a FIFO"},
        {"a link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", native.constData()), 0); },
         "a symbolic link"},
        {"a link to a file outside",
         [&] { ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), native.constData()), 0); },
         "a symbolic link"},
        {"a directory", [&] { ASSERT_TRUE(QDir().mkpath(Path())); }, "a directory"},
        {"a file one byte over the limit", [&] { Write(QByteArray(IniFile::MAX_BYTES + 1, 'k')); },
         "1048577 bytes"},
        {"50 MB of short keys",
         [&]
         {
             // One chunk is 888890 bytes, so the loop below stops after 57 of them, at about 50.7
             // MB.
             QByteArray chunk;
             for (int i = 0; i < 100000; ++i)
                 chunk += "k" + QByteArray::number(i) + "=1\n";
             QFile f(Path());
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             while (f.size() < 50 * 1000 * 1000)
                 f.write(chunk);
         },
         "more than the 1048576"},
    };
    for (const Row& row : rows)
    {
        // QFile::remove takes away a file, a FIFO or a link itself, but not a directory, which is
        // left to the next line. Removing a link first keeps the recursive removal away from its
        // target.
        QFile::remove(Path());
        QDir(Path()).removeRecursively();
        // A failed ASSERT inside make would only leave the lambda; this wrapper ends the test as
        // well.
        ASSERT_NO_FATAL_FAILURE(row.make()) << row.what;
        struct stat before = {};
        // lstat describes a link itself, where stat would describe its target, so a link replaced
        // by a file would show in the comparison below.
        ASSERT_EQ(::lstat(native.constData(), &before), 0);
        // Made on another thread: a read that waits on a FIFO is released below.
        auto made = std::async(std::launch::async, [] { return std::make_unique<IniFile>(Path()); });
        if (made.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        {
            ADD_FAILURE() << row.what << ": the read waits";
            const int writer = ::open(native.constData(), O_WRONLY | O_NONBLOCK);
            made.wait();
            ::close(writer);
            continue;
        }
        const std::unique_ptr<IniFile> ini = made.get();
        EXPECT_EQ(ini->Status(), QSettings::FormatError) << row.what;
        EXPECT_TRUE(ini->Settings().allKeys().isEmpty()) << row.what;
        EXPECT_TRUE(ini->DamageString().contains(Path())) << qPrintable(ini->DamageString());
        EXPECT_TRUE(ini->DamageString().contains(QLatin1String(row.reason)))
            << qPrintable(ini->DamageString());
        // Without a changed value Save would have nothing to write, and its refusal would go
        // untested.
        ini->Settings().setValue("KEY", "mine");
        EXPECT_FALSE(ini->Save()) << row.what;
        EXPECT_TRUE(ini->ErrorString().contains(Path())) << qPrintable(ini->ErrorString());
        struct stat after = {};
        ASSERT_EQ(::lstat(native.constData(), &after), 0) << row.what;
        EXPECT_EQ(after.st_ino, before.st_ino) << row.what << " was replaced";
        EXPECT_EQ(after.st_mode, before.st_mode) << row.what;
    }
    // Clears the file of the last row, then checks that the save through the link did not reach
    // the file outside.
    QFile::remove(Path());
    QFile f(outside);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("[General]\nKEY=outside\n"));

    // At the limit a file is read.
    Write("[General]\nKEY=" + QByteArray(IniFile::MAX_BYTES - 15, 'v') + "\n");
    // The section line takes 10 bytes, "KEY=" 4 and the last newline 1, which is the 15 taken off:
    // a value of 1048561 bytes makes a file of exactly 1048576.
    ASSERT_EQ(QFileInfo(Path()).size(), IniFile::MAX_BYTES);
    IniFile ini(Path());
    EXPECT_EQ(ini.Status(), QSettings::NoError);
    EXPECT_EQ(ini.Settings().value("KEY").toString().size(), IniFile::MAX_BYTES - 15);
}
