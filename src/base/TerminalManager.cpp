/*
 * Sends command lines to the commander child process and pairs replies with requests by a number
 * put in front of the line. The constructor puts the tool on disk if it is missing, wires the
 * signals and starts it. Execute() and ExecuteWords() both go through Request(), which files an
 * empty entry in m_Replies, emits the line and waits until OnDataReceived() fills that entry or
 * the time runs out. m_Lock guards m_Replies. Host tools on the simulated instrument branch off to
 * RunStandIn() before a number is taken.
 */
#include "TerminalManager.h"

#include "FileManager.h"
#include "InstallRoot.h"
#include "Singleton.h"
#include "ToolRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>

// Outside any namespace, as Qt requires.
static void InitCommanderResource()
{
    Q_INIT_RESOURCE(commander);
}

namespace
{
const int REPLY_TIMEOUT_MS = 2000;
const int TOOL_TIMEOUT_MS = 10000;

LazySingleton<TerminalManager> s_TerminalManager;

// Without a NUL the whole array is converted; the bytes "ok", NUL, "xy" give "ok".
QString UpToNul(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}
} // namespace

TerminalManager::TerminalManager(QObject* parent) : XObject(parent)
{
    // Init() starts the file this step puts on disk, so it has to come first.
    InstallCommander();
    connect(&m_Terminal, &Terminal::DataReceived, this, &TerminalManager::OnDataReceived);
    connect(this, &TerminalManager::DataTransmit, &m_Terminal, &Terminal::Write);
    if (!m_Terminal.Init())
        ::Error("Couldnt initialize the terminal", STATUS_FAILED_TO_INIT, this);
}

TerminalManager* TerminalManager::Instance()
{
    // A constructor that throws leaves no object; the next call tries again.
    return s_TerminalManager.Get([] { return new TerminalManager(); });
}

void TerminalManager::InstallCommander()
{
    const QString path = InstallRoot::PathOf(QStringLiteral("commander"));
    FileManager* files = FileManager::Instance();
    if (files->FileExists(path))
        return; // an installed tool is kept as it is
    Debug(QStringLiteral("Copying commander to file system"), INFO_INT);
    InitCommanderResource();
    QFile resource(QStringLiteral(":/apps/commander"));
    if (!resource.open(QIODevice::ReadOnly))
        throw STATUS_FAILED_TO_INIT;
    const QByteArray tool = resource.readAll();
    resource.close();
    files->SaveFile(path, tool,
                    QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup |
                        QFileDevice::ExeOther);
}

QString TerminalManager::Execute(const QString& command)
{
    const Reply reply = Request(command);
    if (!reply.m_Ok)
    {
        // The failure text goes to the log only; the caller gets just the status code.
        Debug(reply.m_Data, WARN_INT);
        throw STATUS_SYSTEM_ERROR;
    }
    return reply.m_Data;
}

QString TerminalManager::ExecuteWords(const QStringList& words)
{
    // Every word quoted, so the tool splits the line back into exactly these
    // words and never takes one of them for its own "quit" or "exit".
    QStringList quoted;
    // Taken by value because replace() changes the word in place: a"b is sent as "a"""b".
    for (QString word : words)
        quoted.append(QLatin1Char('"') + word.replace(QLatin1Char('"'), QStringLiteral("\"\"\"")) +
                      QLatin1Char('"'));
    return Request(quoted.join(QLatin1Char(' '))).m_Data;
}

TerminalManager::Reply TerminalManager::Request(const QString& command)
{
    // Refused before an id is taken, so nothing is left behind in m_Replies.
    if (command.contains(QLatin1Char('\n')) || command.contains(QLatin1Char('\r')) ||
        command.contains(QChar(0)))
        throw STATUS_BAD_CMD_ARG;

    const QStringList words = ToolRunner::SplitCommandLine(command);
    if (!words.isEmpty() && ToolRunner::UsesStandIn(words.first()))
        return RunStandIn(command, words);

    const quint64 id = ++m_NextId;
    {
        // Filed before the line goes out, because OnDataReceived() drops a reply whose id it
        // cannot find.
        QMutexLocker lock(&m_Lock);
        m_Replies.insert(id, Reply());
    }
    emit DataTransmit(QString::number(id) + QLatin1Char(' ') + command + QLatin1Char('\n'));

    QElapsedTimer timer;
    timer.start();
    for (;;)
    {
        {
            // The lock is given back before events are served: OnDataReceived() can run inside
            // processEvents() on this same thread and takes the lock itself.
            QMutexLocker lock(&m_Lock);
            if (m_Replies.value(id).m_Arrived)
                return m_Replies.take(id);
            if (timer.elapsed() >= REPLY_TIMEOUT_MS)
            {
                // A late reply finds no request waiting and is dropped.
                m_Replies.remove(id);
                throw STATUS_FAILED_TO_INIT;
            }
        }
        // The caller's thread keeps serving its own events while it waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Looked at again under the lock, so a reply that came in since the first look is not
        // slept through. The 5 ms limit brings the loop back to the event queue.
        QMutexLocker lock(&m_Lock);
        if (!m_Replies.value(id).m_Arrived)
            m_ReplyArrived.wait(&m_Lock, 5);
    }
}

TerminalManager::Reply TerminalManager::RunStandIn(const QString& command, QStringList words)
{
    Debug(QStringLiteral("Simulated tool: %1").arg(command), DEBUG_INT);
    const QString program = words.takeFirst();
    const ToolResult result = ToolRunner::Run(program, words, TOOL_TIMEOUT_MS);
    Reply reply;
    reply.m_Arrived = true;
    reply.m_Ok = result.Succeeded();
    reply.m_Data =
        reply.m_Ok ? UpToNul(result.m_Output) + QLatin1Char('\n') : ToolRunner::FailureText(command, result);
    return reply;
}

void TerminalManager::OnDataReceived(quint64 id, bool ok, QString data)
{
    QMutexLocker lock(&m_Lock);
    auto it = m_Replies.find(id);
    if (it == m_Replies.end() || it->m_Arrived)
        return; // no request waits for it: a late reply of a timed-out one
    it->m_Data = data;
    it->m_Ok = ok;
    it->m_Arrived = true;
    // Waiters for different ids share this condition, so all are woken and look up their own
    // entry.
    m_ReplyArrived.wakeAll();
}
