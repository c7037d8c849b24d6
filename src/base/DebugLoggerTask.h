#pragma once

// The logging thread: owns the rolling debug log file and the level threshold.
// Lines are formatted and written on the caller's thread.

#include "Debug.h"
#include "TaskThread.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace log4cxx
{
class Level;
class Logger;
namespace rolling
{
class RollingFileAppender;
}
} // namespace log4cxx

class DebugLoggerTask : public TaskThread
{
    Q_OBJECT

public:
    static DebugLoggerTask* Instance();
    // The task when it has been created, else null; never creates it.
    static DebugLoggerTask* Existing();

    // Writes one finished line: to the file when the level passes the logger
    // (DEBUG_INT) and the threshold, to standard output when it passes the
    // threshold or the debug-output switch is on.
    void EmitDebugMessage(const QString& line, bool sync, eDebugLevel level);

    // A value other than the nine levels counts as INFO_INT.
    void SetThreshold(eDebugLevel level);
    eDebugLevel Threshold() const { return static_cast<eDebugLevel>(m_Threshold.load()); }

    static void DebugEnable();
    static void DebugDisable();

    static std::atomic<bool> m_DebugEnabled;

    // The size at which the debug log rolls over, and how many backups it keeps.
    static constexpr size_t MAX_FILE_SIZE = 0x1400000;
    static constexpr int MAX_BACKUP_INDEX = 2;

    // A rolling file appender with the debug log's layout, opened for appending.
    static std::shared_ptr<log4cxx::rolling::RollingFileAppender>
    CreateAppender(const QString& path, size_t maxFileSize, int maxBackupIndex);

signals:
    void DebugMessage(QString line);

protected:
    void run() override;

private:
    explicit DebugLoggerTask(QObject* parent);
    template <typename Task> friend Task* TaskInstance(std::atomic<Task*>& slot);

    // A line the file cannot take (a full disk) is dropped and counted; the
    // first line that can be written again is preceded by the count.
    void WriteToFile(const std::shared_ptr<log4cxx::Level>& level, const QString& line);
    bool TryWrite(const std::shared_ptr<log4cxx::Level>& level, const QString& line);

    static std::atomic<DebugLoggerTask*> s_Instance;

    std::atomic<int> m_Threshold{INFO_INT};
    std::shared_ptr<log4cxx::rolling::RollingFileAppender> m_Appender;
    std::atomic<bool> m_AppenderReady{false};
    QByteArray m_FilePath;
    std::mutex m_FileLock;
    uint64_t m_DroppedLines = 0;
};
