// A settings save cut at each of its system calls: killed just before the
// call, or the call failing as on a full or failing disk. The file is then the
// old one or the whole new one, a failed save says so and leaves no temporary
// file, and the boot's sweep removes what a killed one left.
//
// The calls are caught in this program: its own definitions of the C
// library's functions stand in front of the library's (the firmware's code
// calls them as it would on the board) and act only while a save is armed.
#include "base/FileManager.h"
#include "base/FileNames.h"
#include "base/IniFile.h"
#include "support/TempRoot.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
enum class Cut
{
    eNone,
    eKillBefore,
    eFail
};

struct Plan
{
    bool armed = false;
    Cut cut = Cut::eNone;
    int at = 0; // the call, counted from 1
    int calls = 0;
    std::vector<std::string> seen;
};
Plan g_Plan;

// True when the call is to fail (errno set); never returns when it is to be killed.
bool CutHere(const char* name, int error)
{
    if (!g_Plan.armed)
        return false;
    g_Plan.seen.push_back(name);
    if (++g_Plan.calls != g_Plan.at)
        return false;
    if (g_Plan.cut == Cut::eKillBefore)
        ::raise(SIGKILL);
    if (g_Plan.cut == Cut::eFail)
    {
        errno = error;
        return true;
    }
    return false;
}

template <typename F> F Real(const char* name)
{
    static_assert(sizeof(F) == sizeof(void*), "a function pointer");
    void* symbol = ::dlsym(RTLD_NEXT, name);
    F f;
    std::memcpy(&f, &symbol, sizeof f);
    return f;
}

int OpenWith(const char* name, const char* path, int flags, va_list args)
{
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
    if (CutHere(name, EACCES))
        return -1;
    return Real<int (*)(const char*, int, ...)>(name)(path, flags, mode);
}
} // namespace

extern "C"
{
    int mkstemp(char* pattern)
    {
        return CutHere("mkstemp", ENOSPC) ? -1 : Real<int (*)(char*)>("mkstemp")(pattern);
    }
    int mkstemp64(char* pattern)
    {
        return CutHere("mkstemp", ENOSPC) ? -1 : Real<int (*)(char*)>("mkstemp64")(pattern);
    }
    int fchmod(int fd, mode_t mode)
    {
        return CutHere("fchmod", EPERM) ? -1 : Real<int (*)(int, mode_t)>("fchmod")(fd, mode);
    }
    ssize_t write(int fd, const void* data, size_t size)
    {
        return CutHere("write", ENOSPC)
                   ? -1
                   : Real<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, size);
    }
    int fsync(int fd)
    {
        return CutHere("fsync", EIO) ? -1 : Real<int (*)(int)>("fsync")(fd);
    }
    int close(int fd)
    {
        // A close that fails has still closed the descriptor.
        if (CutHere("close", EIO))
        {
            Real<int (*)(int)>("close")(fd);
            return -1;
        }
        return Real<int (*)(int)>("close")(fd);
    }
    int rename(const char* from, const char* to)
    {
        return CutHere("rename", EIO) ? -1 : Real<int (*)(const char*, const char*)>("rename")(from, to);
    }
    int open(const char* path, int flags, ...)
    {
        va_list args;
        va_start(args, flags);
        const int fd = OpenWith("open", path, flags, args);
        va_end(args);
        return fd;
    }
    int open64(const char* path, int flags, ...)
    {
        va_list args;
        va_start(args, flags);
        const int fd = OpenWith("open64", path, flags, args);
        va_end(args);
        return fd;
    }
}

namespace
{
struct Row
{
    FileVolume volume;
    const char* name;
    const char* kind; // of its keys
    int variant;      // of its values
};

QByteArray Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The row's file as a unit keeps it, written as the firmware writes it.
QByteArray Content(const char* kind, int variant)
{
    IniSettings s;
    for (int i = 0; i < 40; ++i)
        s.setValue(QStringLiteral("%1_%2").arg(QLatin1String(kind)).arg(i, 2, 10, QLatin1Char('0')),
                   variant == 0 ? QString::number(i * 1.0 / 7.0, 'g', 17) : QString::number(i + variant));
    return s.ToBytes();
}

QStringList Leftovers(const QString& dir)
{
    QStringList found;
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (name.contains(QLatin1String(".tmp-")))
            found.append(name);
    return found;
}

// Runs one save of `next` over the row's file in a child process, cut as planned;
// how the child ended (the save's result, or the signal).
int SaveInChild(const QString& path, const QByteArray& next, Cut cut, int at, std::vector<std::string>* seen)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(pipeFds[0]);
        IniFile ini(path, 0644);
        const IniSettings wanted(next);
        for (const QString& key : wanted.allKeys())
            ini.Settings().setValue(key, wanted.value(key));
        g_Plan.armed = true;
        g_Plan.cut = cut;
        g_Plan.at = at;
        const bool saved = ini.Save();
        g_Plan.armed = false;
        std::string calls;
        for (const std::string& name : g_Plan.seen)
            calls += name + "\n";
        Real<ssize_t (*)(int, const void*, size_t)>("write")(pipeFds[1], calls.data(), calls.size());
        ::_exit(saved ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string calls;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        calls.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (seen)
    {
        seen->clear();
        for (size_t start = 0, end; (end = calls.find('\n', start)) != std::string::npos; start = end + 1)
            seen->push_back(calls.substr(start, end - start));
    }
    return status;
}
} // namespace

TEST(SaveCut, ASaveCutAtAnyCallLeavesTheOldFileOrTheNewOneAndNoTemporary)
{
    const Row rows[] = {
        {fvUSER, "params.ini", "PARAM", 1},
        {fvFACTORY, "camera.ini", "ROI", 2},
        {fvFACTORY, "motorpositions.ini", "POS", 3},
        {fvFACTORY, "factorymanager.ini", "CAL", 0},
    };
    for (const Row& row : rows)
    {
        const QString dir = FileNames::VolumeDir(row.volume);
        ASSERT_TRUE(QDir().mkpath(dir));
        const QString path = dir + QLatin1Char('/') + QLatin1String(row.name);
        const QByteArray old = Content(row.kind, row.variant);
        const QByteArray next = Content(row.kind, row.variant + 10);
        const auto reset = [&]
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(f.write(old), old.size());
        };

        // The calls of a save that nothing cuts.
        ASSERT_NO_FATAL_FAILURE(reset());
        std::vector<std::string> calls;
        ASSERT_EQ(SaveInChild(path, next, Cut::eNone, 0, &calls), 0) << row.name;
        ASSERT_EQ(Read(path), next) << row.name;
        const std::vector<std::string> expected = {"mkstemp", "fchmod", "write", "fsync", "close",
                                                   "rename",  "open",   "fsync", "close"};
        EXPECT_TRUE(calls == expected || (calls.size() == expected.size() && calls[6] == "open64"))
            << row.name << ": the save's calls changed; the table below must cover the new ones";
        const int count = static_cast<int>(calls.size());
        const int rename = 6;

        for (int at = 1; at <= count + 1; ++at)
        {
            // Killed before the call (after the last one: before returning).
            ASSERT_NO_FATAL_FAILURE(reset());
            const int killed = SaveInChild(path, next, Cut::eKillBefore, at, nullptr);
            const QByteArray after = Read(path);
            EXPECT_TRUE(at > count ? killed == 0 : WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL)
                << row.name << " at " << at;
            EXPECT_EQ(after, at > rename ? next : old) << row.name << " killed before call " << at;
            QStringList removed;
            QStringList kept;
            FileManager::SweepInterruptedWrites(&removed, &kept);
            EXPECT_TRUE(kept.isEmpty()) << row.name;
            EXPECT_EQ(Leftovers(dir), QStringList()) << row.name << " killed before call " << at;
            EXPECT_EQ(Read(path), after) << row.name << ": the sweep keeps the file";
            if (at > count)
                continue;

            // The call fails: the save says so, and leaves nothing behind.
            // After the rename the new file is in place; only the folder's
            // close may fail unsaid (the folder was synced by then).
            ASSERT_NO_FATAL_FAILURE(reset());
            const int failed = SaveInChild(path, next, Cut::eFail, at, nullptr);
            ASSERT_TRUE(WIFEXITED(failed)) << row.name << " at " << at;
            EXPECT_EQ(WEXITSTATUS(failed), at == count ? 0 : 1) << row.name << ": call " << at << " failed";
            EXPECT_EQ(Read(path), at > rename ? next : old) << row.name << ": call " << at << " failed";
            EXPECT_EQ(Leftovers(dir), QStringList()) << row.name << ": call " << at << " failed";
        }
    }
}

TEST(SaveCut, TheSweepRemovesTheEarlierWritersTemporariesOnlyBesideKnownSettingsFiles)
{
    const QString user = FileNames::VolumeDir(fvUSER);
    const QString factory = FileNames::VolumeDir(fvFACTORY);
    ASSERT_TRUE(QDir().mkpath(user) && QDir().mkpath(factory));
    struct Name
    {
        QString dir;
        const char* name;
        bool removed;
    };
    const Name names[] = {
        {user, "params.ini.DvGLkj", true},    // what a save cut at its rename left
        {factory, "camera.ini.Ab3xYz", true}, //
        {factory, "motorpositions.ini.QQQQQQ", true},
        {user, "params.ini.abc123", false},     // a name a host could have given
        {user, "notes.ini.DvGLkj", false},      // not a settings file of the firmware
        {user, "camera.ini.Ab3xYz", false},     // camera.ini lives in the factory volume
        {factory, "camera.ini.Ab3xY", false},   // five characters
        {user, ".params.ini.tmp-Ab12cd", true}, // our own writer's
        {user, "params.ini", false},
        {TempRoot::Path(), "secrets.ini.Xy12Ab", true},
        {TempRoot::Path(), ".secrets.ini.tmp-Xy12Ab", true},
        {TempRoot::Path(), "other.ini.Xy12Ab", false},
    };
    for (const Name& n : names)
    {
        QFile f(n.dir + QLatin1Char('/') + QLatin1String(n.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QStringList removed;
    QStringList kept;
    FileManager::SweepInterruptedWrites(&removed, &kept);
    EXPECT_TRUE(kept.isEmpty());
    for (const Name& n : names)
    {
        const QString path = n.dir + QLatin1Char('/') + QLatin1String(n.name);
        EXPECT_EQ(QFile::exists(path), !n.removed) << n.name;
        EXPECT_EQ(removed.contains(path), n.removed) << n.name;
    }
}
