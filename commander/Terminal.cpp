/*
 * Turns lines on standard input into program runs and writes one framed reply per run to standard
 * output. Once Run has connected the notifier, readable input triggers ReadCommand, which takes a
 * single line, strips an optional numeric id and either emits Quit or hands the rest to Execute.
 * Execute blocks until the program ends or times out, so commands run one at a time and replies
 * keep input order.
 */
#include "Terminal.h"

#include <QProcess>
#include <QSocketNotifier>
#include <QtGlobal>

#include <cerrno>
#include <unistd.h>

namespace
{
const int COMMAND_TIMEOUT_MS = 10000;

bool WriteAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qint64 left = data.size();
    while (left > 0)
    {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may accept only part of the data, so the rest goes out on the next pass.
        p += n;
        left -= n;
    }
    return true;
}

QByteArray UpToNul(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return nul < 0 ? bytes : bytes.left(nul);
}
} // namespace

Terminal::Terminal(QObject* parent)
    : QObject(parent), m_Notifier(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this))
{
}

void Terminal::Run()
{
    connect(m_Notifier, &QSocketNotifier::activated, this, &Terminal::ReadCommand);
}

void Terminal::ReadCommand()
{
    // Byte by byte: a buffered reader could swallow the next line, and the
    // notifier would not fire for it again.
    QByteArray line;
    bool eof = false;
    for (;;)
    {
        char c;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // A read error counts as end of input too. Text already collected without a newline
            // still runs as a last command before Quit.
            eof = true;
            break;
        }
        if (c == '\n')
            break;
        line.append(c);
    }
    if (eof && line.isEmpty())
    {
        m_Notifier->setEnabled(false);
        emit Quit();
        return;
    }

    QString text = QString::fromUtf8(line);
    quint64 id = 0;
    const int blank = text.indexOf(QLatin1Char(' '));
    // "7 ls -l" gives id 7 and text "ls -l"; "ls -l" keeps id 0 because "ls" is not a number.
    if (blank > 0)
    {
        bool isNumber = false;
        const quint64 value = text.leftRef(blank).toULongLong(&isNumber);
        if (isNumber)
        {
            id = value;
            text = text.mid(blank + 1);
        }
    }
    // The id is already gone here, so "7 quit" quits as well, without a reply.
    const QString word = text.trimmed();
    if (word == QLatin1String("quit") || word == QLatin1String("exit"))
    {
        m_Notifier->setEnabled(false);
        emit Quit();
        return;
    }
    Execute(id, text);
    if (eof)
    {
        m_Notifier->setEnabled(false);
        emit Quit();
    }
}

void Terminal::Execute(quint64 id, const QString& commandLine)
{
    QStringList words = QProcess::splitCommand(commandLine);
    const bool empty = words.isEmpty();
    QProcess process;
    bool finished = false;
    if (!empty)
    {
        const QString program = words.takeFirst();
        process.start(program, words, QIODevice::ReadWrite);
        // False on timeout and also when the program could not be started; both end in a fail
        // reply.
        finished = process.waitForFinished(COMMAND_TIMEOUT_MS);
    }
    if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
    {
        Reply(id, true, UpToNul(process.readAllStandardOutput()) + '\n');
        return;
    }
    const QString message = QStringLiteral("%1 completed with value %2, exit code %3, error %4: %5")
                                .arg(commandLine)
                                .arg(finished ? 1 : 0)
                                .arg(process.exitCode())
                                .arg(process.error())
                                .arg(empty ? QStringLiteral("empty command line") : process.errorString());
    qDebug("%s", qUtf8Printable(message));
    Reply(id, false, message.toUtf8());
    // A command still running is killed when `process` goes out of scope.
}

void Terminal::Reply(quint64 id, bool ok, const QByteArray& payload)
{
    // The size counts payload bytes after the header's newline: output "hi" plus the appended
    // newline for id 7 is sent as "7 ok 3", then those 3 bytes.
    const QByteArray header =
        QByteArray::number(id) + (ok ? " ok " : " fail ") + QByteArray::number(payload.size()) + '\n';
    WriteAll(STDOUT_FILENO, header + payload);
}
