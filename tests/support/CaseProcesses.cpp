#include "support/CaseProcesses.h"

#include "support/SkipReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <random>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// The name of a GoogleTest flag ("filter" for --gtest_filter=x or -gtest-filter),
// or empty for an argument of another kind.
std::string FlagName(const std::string& arg)
{
    std::size_t start = arg.rfind("--", 0) == 0 ? 2 : (arg.rfind('-', 0) == 0 ? 1 : 0);
    if (start == 0 || (arg.compare(start, 6, "gtest_") != 0 && arg.compare(start, 6, "gtest-") != 0))
        return std::string();
    std::string name = arg.substr(start + 6, arg.find('=') == std::string::npos ? std::string::npos
                                                                                : arg.find('=') - start - 6);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

std::string OwnExecutable(const std::string& fallback)
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0)
        return fallback;
    path[n] = '\0';
    return path;
}

// The time a case may take, in seconds; 0 until the suite program sets it.
int g_CaseTimeout = 0;
constexpr int DEFAULT_CASE_TIMEOUT = 120;

int CaseTimeout()
{
    const char* given = std::getenv("ZEL_CASE_TIMEOUT");
    if (given != nullptr && std::atoi(given) > 0)
        return std::atoi(given);
    return g_CaseTimeout > 0 ? g_CaseTimeout : DEFAULT_CASE_TIMEOUT;
}

// The signals that end this run, and SIGCHLD, come through a pipe: a wait
// on the child's output then wakes for them as well.
int g_SignalPipe[2] = {-1, -1};
volatile sig_atomic_t g_EndingSignal = 0;

extern "C" void OnSignal(int signal)
{
    const int saved = errno;
    if (signal != SIGCHLD && g_EndingSignal == 0)
        g_EndingSignal = signal;
    const char byte = 0;
    if (g_SignalPipe[1] >= 0)
        (void)::write(g_SignalPipe[1], &byte, 1);
    errno = saved;
}

constexpr int HANDLED_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP, SIGCHLD};

// Puts the handlers in place for the children's time, and the old ones back.
class SignalRoute
{
public:
    SignalRoute()
    {
        if (::pipe2(g_SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            g_SignalPipe[0] = g_SignalPipe[1] = -1;
        struct sigaction action = {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        // Restarted: a write of the children's output is not cut short. A poll
        // is never restarted, so the wait still wakes.
        action.sa_flags = SA_NOCLDSTOP | SA_RESTART;
        for (std::size_t i = 0; i < std::size(HANDLED_SIGNALS); ++i)
            ::sigaction(HANDLED_SIGNALS[i], &action, &m_Old[i]);
    }
    ~SignalRoute()
    {
        for (std::size_t i = 0; i < std::size(HANDLED_SIGNALS); ++i)
            ::sigaction(HANDLED_SIGNALS[i], &m_Old[i], nullptr);
        for (int& fd : g_SignalPipe)
        {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }
    SignalRoute(const SignalRoute&) = delete;
    SignalRoute& operator=(const SignalRoute&) = delete;

private:
    struct sigaction m_Old[std::size(HANDLED_SIGNALS)] = {};
};

struct Child
{
    int exitStatus = -1; // as waitpid gives it; -1 when it could not start
    bool ran = false;    // its "[ RUN      ]" line came
    bool skipped = false;
    bool timedOut = false; // killed at its time limit
    int endedBySignal = 0; // killed because this run got that signal
    std::string output;    // kept only when asked for
};

// Runs the program with these arguments in a process group of its own, its
// standard output through ours (or kept, with `keep`), its standard error
// ours. The group is killed, whatever the child left running, when the child
// has ended, when it passes its time limit and when this run is asked to end.
Child Run(const std::vector<std::string>& args, const std::string& name, bool keep)
{
    Child child;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    if (spawned != 0)
    {
        ::close(pipeFds[0]);
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(spawned));
        return child;
    }
    ::fcntl(pipeFds[0], F_SETFL, ::fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(CaseTimeout());
    const std::string runLine = "[ RUN      ] " + name;
    std::string line;
    char buffer[4096];
    // Whatever the pipe holds now; false once every writer has closed it.
    const auto drain = [&]() -> bool
    {
        for (;;)
        {
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0)
                return false;
            if (n < 0)
                return true;
            if (keep)
                child.output.append(buffer, std::size_t(n));
            else
                std::fwrite(buffer, 1, std::size_t(n), stdout);
            for (ssize_t i = 0; i < n; ++i)
            {
                if (buffer[i] != '\n')
                {
                    if (line.size() < 1024)
                        line += buffer[i];
                    continue;
                }
                if (line.rfind(SkipReport::MARKER + name + ":", 0) == 0)
                    child.skipped = true;
                if (line == runLine)
                    child.ran = true;
                line.clear();
            }
            if (!keep)
                std::fflush(stdout);
        }
    };
    bool open = true;
    for (;;)
    {
        // Ended, not yet reaped: its id, and so its group's, stays taken meanwhile.
        siginfo_t info = {};
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            break;
        if (g_EndingSignal != 0)
        {
            child.endedBySignal = g_EndingSignal;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
        {
            child.timedOut = true;
            break;
        }
        struct pollfd fds[2] = {{open ? pipeFds[0] : -1, POLLIN, 0}, {g_SignalPipe[0], POLLIN, 0}};
        // Without the signals' pipe the child's end is looked for every 100 ms.
        const long long wait = std::min<long long>(left, g_SignalPipe[0] >= 0 ? 60000 : 100);
        if (::poll(fds, 2, int(wait)) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN)
        {
            char bytes[64];
            while (::read(g_SignalPipe[0], bytes, sizeof(bytes)) > 0)
            {
            }
        }
        if (open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            open = drain();
    }
    // Nothing of its group is left; what it wrote is still to be read.
    ::kill(-pid, SIGKILL);
    drain();
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    child.exitStatus = status;
    return child;
}

bool Passed(const Child& child)
{
    return child.exitStatus >= 0 && !child.timedOut && child.endedBySignal == 0 &&
           WIFEXITED(child.exitStatus) && WEXITSTATUS(child.exitStatus) == 0;
}

std::string HowItEnded(const Child& child)
{
    if (child.exitStatus < 0)
        return "could not start";
    if (child.timedOut)
        return "killed at its time limit of " + std::to_string(CaseTimeout()) + " s";
    if (child.endedBySignal != 0)
        return std::string("killed: the run got signal ") + std::to_string(child.endedBySignal) + " (" +
               strsignal(child.endedBySignal) + ")";
    if (WIFSIGNALED(child.exitStatus))
        return std::string("killed by signal ") + std::to_string(WTERMSIG(child.exitStatus)) + " (" +
               strsignal(WTERMSIG(child.exitStatus)) + ")";
    if (WEXITSTATUS(child.exitStatus) != 0)
        return "exit code " + std::to_string(WEXITSTATUS(child.exitStatus));
    return "did not run";
}

// The full names GoogleTest lists ("Suite.Case", "Prefix/Suite.Case/0"),
// without the comments on the parameters.
std::vector<std::string> ParseList(const std::string& text)
{
    std::vector<std::string> names;
    std::string suite;
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        if (line[0] != ' ')
        {
            const std::string word = line.substr(0, line.find(' '));
            suite = !word.empty() && word.back() == '.' ? word : std::string();
            continue;
        }
        const std::size_t first = line.find_first_not_of(' ');
        if (suite.empty() || first == std::string::npos)
            continue;
        names.push_back(suite + line.substr(first, line.find(' ', first) - first));
    }
    return names;
}

bool IsDisabled(const std::string& name)
{
    const std::size_t dot = name.find('.');
    auto disabled = [](const std::string& part)
    {
        const std::size_t slash = part.find('/');
        // A prefix of a parameterized suite comes before its name.
        const std::string bare = slash == std::string::npos ? part : part.substr(slash + 1);
        return part.rfind("DISABLED_", 0) == 0 || bare.rfind("DISABLED_", 0) == 0;
    };
    return disabled(name.substr(0, dot)) || disabled(name.substr(dot + 1));
}

std::string Plural(std::size_t n, const char* what)
{
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string SuiteOf(const std::string& name)
{
    return name.substr(0, name.find('.'));
}

// Where a child writes its report when the run asks for one: the file with the
// case's name before its extension, or the case's file in the directory named.
std::string ReportFlag(const std::string& output, const std::string& name)
{
    const std::size_t colon = output.find(':');
    const std::string format = output.substr(0, colon);
    std::string path = colon == std::string::npos ? std::string() : output.substr(colon + 1);
    std::string file = name;
    std::replace(file.begin(), file.end(), '/', '_');
    if (path.empty())
        path = "test_detail-" + file + "." + format;
    else if (path.back() == '/')
        path += file + "." + format;
    else
    {
        const std::size_t dot = path.rfind('.');
        const std::size_t slash = path.rfind('/');
        const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
        path = hasExtension ? path.substr(0, dot) + "-" + file + path.substr(dot) : path + "-" + file;
    }
    return "--gtest_output=" + format + ":" + path;
}
} // namespace

std::vector<std::string> CaseProcesses::CommandLine(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

bool CaseProcesses::SetCaseTimeout(int seconds)
{
    g_CaseTimeout = seconds;
    return true;
}

bool CaseProcesses::RunEach(const std::vector<std::string>& commandLine, int& code)
{
    if (GTEST_FLAG_GET(list_tests) || commandLine.empty())
        return false;
    // Asked for: every case in this one process, one after the other.
    const char* oneProcess = std::getenv("ZEL_TEST_ONE_PROCESS");
    if (oneProcess != nullptr && oneProcess[0] != '\0' && std::strcmp(oneProcess, "0") != 0)
        return false;
    const std::string filter = GTEST_FLAG_GET(filter);
    const int repeat = GTEST_FLAG_GET(repeat);
    // A filter of one name without a pattern selects one case at most: CTest's
    // way, and a child's. Repeated, each run is a child of its own all the same.
    if (filter.find_first_of("*?:-") == std::string::npos && repeat == 1)
        return false;
    // A SIGTERM (or an interrupt, a hang-up) ends the child and its group, then this run.
    const SignalRoute signals;

    // What every child gets: the arguments but those this run handles itself.
    const std::set<std::string> handled = {"filter", "list_tests", "repeat", "output",
                                           "recreate_environments_when_repeating"};
    std::vector<std::string> common = {OwnExecutable(commandLine[0])};
    for (std::size_t i = 1; i < commandLine.size(); ++i)
    {
        if (handled.count(FlagName(commandLine[i])) == 0)
            common.push_back(commandLine[i]);
    }
    // The children's output comes through a pipe: keep the colours of a terminal.
    const char* term = std::getenv("TERM");
    if (GTEST_FLAG_GET(color) == "auto" && ::isatty(STDOUT_FILENO) && term != nullptr &&
        std::strcmp(term, "dumb") != 0)
        common.push_back("--gtest_color=yes");
    // The children take their flags from their command line, not from these.
    for (const char* name : {"GTEST_FILTER", "GTEST_LIST_TESTS", "GTEST_REPEAT", "GTEST_OUTPUT"})
        ::unsetenv(name);

    std::vector<std::string> listing = common;
    listing.push_back("--gtest_list_tests");
    listing.push_back("--gtest_filter=" + filter);
    const Child list = Run(listing, std::string(), true);
    if (list.endedBySignal != 0)
    {
        code = 128 + list.endedBySignal;
        return true;
    }
    if (!Passed(list))
    {
        // Where the program cannot start itself (an emulator that runs only
        // the first process), its cases run here, one after the other.
        std::fprintf(stderr,
                     "the cases could not be listed by a child of this program (%s); they run in this "
                     "process\n",
                     HowItEnded(list).c_str());
        return false;
    }
    std::vector<std::string> names;
    std::size_t disabled = 0;
    for (const std::string& name : ParseList(list.output))
    {
        if (IsDisabled(name) && !GTEST_FLAG_GET(also_run_disabled_tests))
            ++disabled;
        else
            names.push_back(name);
    }
    // A shard of a sharded run: every total-th case from the index on, as GoogleTest picks them.
    const char* total = std::getenv("GTEST_TOTAL_SHARDS");
    const char* index = std::getenv("GTEST_SHARD_INDEX");
    if (total != nullptr && index != nullptr && std::atoi(total) > 0)
    {
        const int shards = std::atoi(total);
        const int shard = std::atoi(index);
        std::vector<std::string> mine;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (int(i % std::size_t(shards)) == shard)
                mine.push_back(names[i]);
        names.swap(mine);
        if (const char* status = std::getenv("GTEST_SHARD_STATUS_FILE"))
        {
            if (std::FILE* f = std::fopen(status, "w"))
                std::fclose(f);
        }
    }
    if (names.empty() || (names.size() == 1 && repeat == 1))
    {
        // One case: in this process, as CTest runs it (sharding reapplied by GoogleTest).
        return false;
    }
    for (const char* name : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"})
        ::unsetenv(name);

    const std::string output = GTEST_FLAG_GET(output);
    const bool brief = GTEST_FLAG_GET(brief);
    std::set<std::string> suites;
    for (const std::string& name : names)
        suites.insert(SuiteOf(name));
    std::vector<int> failedRuns;
    int iterations = 0;
    for (int iteration = 0; (repeat < 0 || iteration < repeat) && g_EndingSignal == 0; ++iteration)
    {
        ++iterations;
        if (repeat != 1)
            std::printf("\nRepeating all tests (iteration %d) . . .\n\n", iteration + 1);
        if (GTEST_FLAG_GET(shuffle))
        {
            int seed = GTEST_FLAG_GET(random_seed);
            if (seed == 0)
                seed = int(std::chrono::steady_clock::now().time_since_epoch().count() % 99999) + 1;
            std::printf("Note: Randomizing the cases' order with a seed of %d .\n", seed);
            std::shuffle(names.begin(), names.end(), std::mt19937(unsigned(seed + iteration)));
        }
        std::printf("[==========] Running %s from %s, each in a process of its own.\n",
                    Plural(names.size(), "test").c_str(), Plural(suites.size(), "test suite").c_str());
        std::fflush(stdout);
        const auto started = std::chrono::steady_clock::now();
        std::vector<std::string> passed, skipped, failed;
        for (const std::string& name : names)
        {
            // Asked to end between two children: none more.
            if (g_EndingSignal != 0)
                break;
            std::vector<std::string> args = common;
            if (!output.empty())
                args.push_back(ReportFlag(output, name));
            args.push_back("--gtest_filter=" + name);
            const Child child = Run(args, name, false);
            if (Passed(child) && (child.ran || brief))
                (child.skipped ? skipped : passed).push_back(name);
            else
            {
                failed.push_back(name + " (" + HowItEnded(child) + ")");
                if (GTEST_FLAG_GET(fail_fast) || child.endedBySignal != 0)
                    break;
            }
        }
        const long long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                .count();
        std::printf("[==========] %s from %s ran, each in a process of its own. (%lld ms total)\n",
                    Plural(passed.size() + skipped.size() + failed.size(), "test").c_str(),
                    Plural(suites.size(), "test suite").c_str(), ms);
        std::printf("[  PASSED  ] %s.\n", Plural(passed.size(), "test").c_str());
        if (!skipped.empty())
        {
            std::printf("[  SKIPPED ] %s, listed below:\n", Plural(skipped.size(), "test").c_str());
            for (const std::string& name : skipped)
                std::printf("[  SKIPPED ] %s\n", name.c_str());
        }
        if (!failed.empty())
        {
            std::printf("[  FAILED  ] %s, listed below:\n", Plural(failed.size(), "test").c_str());
            for (const std::string& name : failed)
                std::printf("[  FAILED  ] %s\n", name.c_str());
            std::printf("\n%2zu FAILED %s\n", failed.size(), failed.size() == 1 ? "TEST" : "TESTS");
            failedRuns.push_back(iteration + 1);
        }
        if (disabled > 0)
            std::printf("\n  YOU HAVE %zu DISABLED %s\n\n", disabled, disabled == 1 ? "TEST" : "TESTS");
        std::fflush(stdout);
        if (!failed.empty() && GTEST_FLAG_GET(fail_fast))
            break;
    }
    if (repeat != 1)
    {
        std::string which;
        for (const int run : failedRuns)
            which += (which.empty() ? (failedRuns.size() == 1 ? " (iteration " : " (iterations ") : ", ") +
                     std::to_string(run);
        std::printf("[==========] %s, %zu failed%s\n", Plural(std::size_t(iterations), "iteration").c_str(),
                    failedRuns.size(), which.empty() ? "" : (which + ")").c_str());
    }
    if (g_EndingSignal != 0)
    {
        std::printf("[==========] ended by signal %d (%s); no case of it runs on\n", int(g_EndingSignal),
                    strsignal(g_EndingSignal));
        std::fflush(stdout);
        code = 128 + g_EndingSignal;
        return true;
    }
    code = failedRuns.empty() ? 0 : 1;
    return true;
}
