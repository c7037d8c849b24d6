/*
 * Runs the "commander" program as a child process, writes commands to its input and turns its
 * output into DataReceived signals. Output collects in m_Pending until a whole reply is there,
 * since a read may end anywhere. A reply is a header line with an id, "ok" or "fail" and a byte
 * count, followed by that many bytes of text. The other slots only log what the process reports.
 */
#include "Terminal.h"

#include "InstallRoot.h"

namespace
{
QString UpToNul(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}
} // namespace

Terminal::Terminal(QObject* parent) : XObject(parent)
{
    connect(&m_Process, &QProcess::errorOccurred, this, &Terminal::Error);
    connect(&m_Process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this](int code, QProcess::ExitStatus status) { Finished(code, status); });
    connect(&m_Process, &QProcess::readyReadStandardError, this, &Terminal::ReadyReadStandardError);
    connect(&m_Process, &QProcess::readyReadStandardOutput, this, &Terminal::ReadyReadStandardOutput);
    connect(&m_Process, &QProcess::started, this, &Terminal::Started);
    connect(&m_Process, &QProcess::stateChanged, this, &Terminal::StateChanged);
}

Terminal::~Terminal()
{
    // Disconnected first, because killing the child raises error and exit signals that would
    // otherwise run this object's slots during its destruction.
    m_Process.disconnect(this);
    if (m_Process.state() != QProcess::NotRunning)
    {
        m_Process.kill();
        m_Process.waitForFinished(1000);
    }
}

bool Terminal::Init()
{
    m_Process.setReadChannel(QProcess::StandardOutput);
    m_Process.start(InstallRoot::PathOf(QStringLiteral("commander")), QStringList(), QIODevice::ReadWrite);
    return m_Process.WaitForChild(2000);
}

void Terminal::Write(QString command)
{
    Debug(QStringLiteral("Writing command to terminal: %1").arg(command), DEBUG_INT);
    // The text goes out as it is, with no line end added, so the caller must include any
    // terminator the program needs.
    m_Process.write(command.toUtf8());
}

// This slot hides the global function of the same name, so the call needs the leading :: to reach
// the logger.
void Terminal::Error(QProcess::ProcessError error)
{
    ::Error(QStringLiteral("Error in Terminal Process %1").arg(static_cast<int>(error)), STATUS_SYSTEM_ERROR,
            this);
}

void Terminal::Finished(int32_t exitCode, QProcess::ExitStatus exitStatus)
{
    Debug(QStringLiteral("The terminal program exited with code %1: %2")
              .arg(exitCode)
              .arg(static_cast<int>(exitStatus)),
          DEBUG_INT);
}

void Terminal::ReadyReadStandardError()
{
    const QByteArray bytes = m_Process.readAllStandardError();
    Debug(QStringLiteral("Standard Error: %1").arg(UpToNul(bytes)), DEBUG_INT);
}

void Terminal::ReadyReadStandardOutput()
{
    m_Pending += m_Process.readAllStandardOutput();
    // Replies may arrive split or several at once: cut whole ones only.
    for (;;)
    {
        const int lineEnd = m_Pending.indexOf('\n');
        if (lineEnd < 0)
            return;
        // For "7 ok 5", a line end and "hello", lineEnd is 6, the id is 7 and the size is 5, so
        // the reply takes 6 + 1 + 5 = 12 bytes.
        const QList<QByteArray> header = m_Pending.left(lineEnd).split(' ');
        bool idOk = false;
        bool sizeOk = false;
        const quint64 id = header.size() == 3 ? header[0].toULongLong(&idOk) : 0;
        const int size = header.size() == 3 ? header[2].toInt(&sizeOk) : 0;
        const bool ok = header.size() == 3 && header[1] == "ok";
        // The order of the tests matters: idOk can only be true when the header has three parts,
        // so header[1] is not read from a shorter one.
        if (!idOk || !sizeOk || size < 0 || (!ok && header[1] != "fail"))
        {
            // Not a reply header: an older or foreign tool. Drop the line.
            Debug(QStringLiteral("Standard output: %1").arg(UpToNul(m_Pending.left(lineEnd))), DEBUG_INT);
            m_Pending.remove(0, lineEnd + 1);
            continue;
        }
        // The header stays in the buffer while text is still due and is parsed again on the next
        // read. The size counts bytes, not characters, so the check comes before the UTF-8
        // decoding.
        if (m_Pending.size() - (lineEnd + 1) < size)
            return;
        const QString text = UpToNul(m_Pending.mid(lineEnd + 1, size));
        // Removed before the signal is emitted, so a slot that leads back into this method doesn't
        // find the same reply again.
        m_Pending.remove(0, lineEnd + 1 + size);
        Debug(QStringLiteral("Standard output: %1").arg(text), DEBUG_INT);
        emit DataReceived(id, ok, text);
    }
}

void Terminal::Started()
{
    Debug(QStringLiteral("The terminal program started"), DEBUG_INT);
}

void Terminal::StateChanged(QProcess::ProcessState newState)
{
    switch (newState)
    {
    case QProcess::Starting:
        Debug(QStringLiteral("The terminal is starting."), DEBUG_INT);
        break;
    case QProcess::Running:
        Debug(QStringLiteral("The terminal is running."), DEBUG_INT);
        break;
    default:
        Debug(QStringLiteral("The terminal is not running."), DEBUG_INT);
        break;
    }
}
