/*
 * Sends finished log lines to a rolling file through log4cxx, to standard output and, while the
 * debug switch is on, to a signal. run() sets the appender up on the logging thread, but
 * EmitDebugMessage works on the caller's thread, and m_AppenderReady tells it when the file can be
 * used. Lines the file refuses are counted under m_FileLock and announced by a notice once a write
 * succeeds again.
 */
#include "DebugLoggerTask.h"

#include "DebugLogWorker.h"
#include "FileNames.h"
#include "ParamManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <log4cxx/helpers/pool.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/rolling/rollingfileappender.h>
#include <log4cxx/simplelayout.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <sys/stat.h>
#include <unistd.h>

std::atomic<DebugLoggerTask*> DebugLoggerTask::s_Instance{nullptr};
std::atomic<bool> DebugLoggerTask::m_DebugEnabled{false};

namespace
{
bool IsKnownLevel(int level)
{
    switch (level)
    {
    case NULL_INT:
    case ALL_INT:
    case TRACE_INT:
    case DEBUG_INT:
    case INFO_INT:
    case WARN_INT:
    case ERROR_INT:
    case FATAL_INT:
    case OFF_INT:
        return true;
    default:
        return false;
    }
}

// Rounds up to the next log4cxx level: 100 lies above DEBUG_INT (96) and not above INFO_INT (128),
// so it becomes INFO; anything above FATAL_INT (214) becomes OFF.
log4cxx::LevelPtr ToLog4cxxLevel(int level)
{
    if (level <= ALL_INT)
        return log4cxx::Level::getAll();
    if (level <= TRACE_INT)
        return log4cxx::Level::getTrace();
    if (level <= DEBUG_INT)
        return log4cxx::Level::getDebug();
    if (level <= INFO_INT)
        return log4cxx::Level::getInfo();
    if (level <= WARN_INT)
        return log4cxx::Level::getWarn();
    if (level <= ERROR_INT)
        return log4cxx::Level::getError();
    if (level <= FATAL_INT)
        return log4cxx::Level::getFatal();
    return log4cxx::Level::getOff();
}

log4cxx::LoggerPtr SystemLogger()
{
    // A child of the root logger, so it uses the level and the appender that run() gives the root.
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("log");
    return logger;
}

void WriteStdout(const QString& line)
{
    QByteArray bytes = line.toUtf8();
    // The newline goes into the same buffer, so one fwrite carries the whole line and lines from
    // two threads do not mix.
    bytes.append('\n');
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}
} // namespace

DebugLoggerTask::DebugLoggerTask(QObject* parent) : TaskThread(parent) {}

DebugLoggerTask* DebugLoggerTask::Instance()
{
    return TaskInstance(s_Instance);
}

DebugLoggerTask* DebugLoggerTask::Existing()
{
    return s_Instance.load(std::memory_order_acquire);
}

std::shared_ptr<log4cxx::rolling::RollingFileAppender>
DebugLoggerTask::CreateAppender(const QString& path, size_t maxFileSize, int maxBackupIndex)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto appender = std::make_shared<log4cxx::rolling::RollingFileAppender>();
    appender->setName("rFileAppender");
    appender->setFile(path.toStdString());
    appender->setAppend(true);
    appender->setMaxBackupIndex(maxBackupIndex);
    appender->setMaximumFileSize(maxFileSize);
    appender->setLayout(std::make_shared<log4cxx::SimpleLayout>());
    log4cxx::helpers::Pool pool;
    // The settings above take effect here, where the file is opened, so this call has to follow
    // them.
    appender->activateOptions(pool);
    return appender;
}

void DebugLoggerTask::run()
{
    // Lives on the stack of run(), so it belongs to this thread and its destructor clears the
    // published pointer when run() ends.
    DebugLogWorker worker;
    RunWorker(
        [&]
        {
            DebugLogWorker::s_Instance.store(&worker, std::memory_order_release);
            // The worker belongs to this thread, so a line emitted on another thread is queued to
            // it and relayed here.
            connect(this, &DebugLoggerTask::DebugMessage, &worker, &DebugLogWorker::OnDebugMessage);

            // A second run() finds the appender and skips the set-up, so the root logger does not
            // get it twice.
            if (!m_Appender)
            {
                const QString path = FileNames::PathInVolume(fvUSER, FileNames::DEBUG_LOG_FILE);
                m_FilePath = QFile::encodeName(path);
                m_Appender = CreateAppender(path, MAX_FILE_SIZE, MAX_BACKUP_INDEX);
                // The first log call of the process gets here, so the parameter
                // manager is created (and loaded) on this thread.
                int32_t threshold = INFO_INT;
                try
                {
                    threshold = ParamManager::Instance()->GetInt(QStringLiteral("DEBUGLOGLEVEL"));
                }
                catch (STATUS_T)
                {
                    // Logging goes on at the default threshold.
                }
                // Follows the creation of m_Appender, because SetThreshold passes the level on
                // only to an appender that exists.
                SetThreshold(static_cast<eDebugLevel>(threshold));
                log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
                root->setLevel(log4cxx::Level::getDebug());
                root->addAppender(m_Appender);
                // Set after the path, the appender and the root logger are ready; the release
                // order lets a caller that reads true see all of them.
                m_AppenderReady.store(true, std::memory_order_release);
                try
                {
                    ParamManager::Instance()->LogFirstLoad();
                }
                catch (STATUS_T)
                {
                    // No parameter manager: nothing of its files to report.
                }
            }
        });
}

void DebugLoggerTask::SetThreshold(eDebugLevel level)
{
    // Unlike ToLog4cxxLevel, an unknown number is not rounded: 200 becomes INFO_INT, not
    // FATAL_INT.
    const int effective = IsKnownLevel(level) ? level : INFO_INT;
    m_Threshold.store(effective);
    if (m_Appender)
        m_Appender->setThreshold(ToLog4cxxLevel(effective));
}

void DebugLoggerTask::EmitDebugMessage(const QString& line, bool sync, eDebugLevel level)
{
    if (m_AppenderReady.load(std::memory_order_acquire))
    {
        const log4cxx::LoggerPtr& logger = SystemLogger();
        const log4cxx::LevelPtr lvl = ToLog4cxxLevel(level);
        // The logger's level is checked here because TryWrite uses forcedLog, which skips that
        // check; the threshold is left to the appender.
        if (level >= DEBUG_INT && logger->isEnabledFor(lvl))
            WriteToFile(lvl, line);
    }
    // Runs after the file write, so the line just written is among the data flushed.
    if (sync)
        ::sync();
    // Read once, so the signal and standard output follow the same setting even if the switch
    // changes meanwhile.
    const bool debugEnabled = m_DebugEnabled.load();
    if (debugEnabled)
        emit DebugMessage(line);
    if (level >= m_Threshold.load() || debugEnabled)
        WriteStdout(line);
}

void DebugLoggerTask::WriteToFile(const log4cxx::LevelPtr& level, const QString& line)
{
    std::lock_guard<std::mutex> lock(m_FileLock);
    if (m_DroppedLines > 0)
    {
        const int threshold = m_Threshold.load();
        if (level->toInt() < ToLog4cxxLevel(threshold)->toInt())
            return; // the appender would not write this one either
        // At least WARN, but raised with the threshold so that the appender lets the notice
        // through: a threshold of 128 gives 150, one of 182 gives 182, and 214 is the ceiling.
        const int noticeLevel =
            std::min(std::max(threshold, static_cast<int>(WARN_INT)), static_cast<int>(FATAL_INT));
        const QString notice =
            FormatDebugLine(QStringLiteral("Debug log lines dropped while the file could not be written: %1")
                                .arg(m_DroppedLines),
                            this);
        // While the notice cannot be written the line is not tried either, only added to the
        // count, so the notice comes before any later line.
        if (!TryWrite(ToLog4cxxLevel(noticeLevel), notice))
        {
            ++m_DroppedLines;
            return;
        }
        m_DroppedLines = 0;
        WriteStdout(notice);
    }
    if (!TryWrite(level, line))
        ++m_DroppedLines;
}

bool DebugLoggerTask::TryWrite(const log4cxx::LevelPtr& level, const QString& line)
{
    try
    {
        SystemLogger()->forcedLog(level, line.toStdString());
        return true;
    }
    catch (const std::exception&)
    {
        // A write cut short leaves part of the line; the appender counts only
        // what was written whole, so the file is cut back to that.
        const off_t whole = static_cast<off_t>(m_Appender->getFileLength());
        struct stat info;
        // With 1000 bytes counted by the appender and 1040 in the file, the last 40 are a partial
        // line and are cut off.
        if (::stat(m_FilePath.constData(), &info) == 0 && info.st_size > whole)
            (void)::truncate(m_FilePath.constData(), whole);
        return false;
    }
}

void DebugLoggerTask::DebugEnable()
{
    // Switched on before the line is sent, so this DEBUG line reaches the signal and standard
    // output even at a threshold of INFO.
    m_DebugEnabled.store(true);
    DebugLog("[Debug Log Enabled]", Instance(), false, DEBUG_INT);
}

void DebugLoggerTask::DebugDisable()
{
    // Switched off first, so the signal does not carry this line; INFO_INT still shows it on
    // standard output at the default threshold.
    m_DebugEnabled.store(false);
    Instance()->EmitDebugMessage(QStringLiteral("[Debug Log Disabled]"), false, INFO_INT);
}
