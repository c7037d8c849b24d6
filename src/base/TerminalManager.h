#pragma once

// The shell bridge: hands command lines to the commander tool and returns
// each request's own reply. On the simulated instrument the tools that would
// change the host run as stand-ins (ToolRunner) and never reach the tool.

#include "Terminal.h"
#include "XObject.h"

#include <QHash>
#include <QMutex>
#include <QWaitCondition>

#include <atomic>

class TerminalManager : public XObject
{
    Q_OBJECT

public:
    // Created on the first call (start-up makes it on the main thread).
    static TerminalManager* Instance();

    // Runs one command line (without a line end) and returns the program's
    // output followed by one line feed. Throws STATUS_FAILED_TO_INIT when no
    // reply came within 2 s, STATUS_SYSTEM_ERROR when the program could not
    // start, failed or was killed, and STATUS_BAD_CMD_ARG for a text holding
    // a line break or NUL (it would be more than one request).
    QString Execute(const QString& command);
    // Runs the program words.first() with the other words as its arguments,
    // each word one argument whatever it holds (blanks, quotes, "exit"), and
    // returns the reply text: the output and a line feed, or the failure
    // message of a program that could not start, failed or was killed.
    // Throws STATUS_FAILED_TO_INIT when no reply came within 2 s.
    QString ExecuteWords(const QStringList& words);

signals:
    void DataTransmit(QString data);

public slots:
    void OnDataReceived(quint64 id, bool ok, QString data);

private:
    struct Reply
    {
        bool m_Arrived = false;
        bool m_Ok = false;
        QString m_Data;
    };

    explicit TerminalManager(QObject* parent = nullptr);
    void InstallCommander();
    // One request: the reply, failed or not; throws on a time-out or a bad text.
    Reply Request(const QString& command);
    Reply RunStandIn(const QString& command, QStringList words);

    Terminal m_Terminal;
    QMutex m_Lock;
    QWaitCondition m_ReplyArrived;
    QHash<quint64, Reply> m_Replies; // requests still waiting, by id
    std::atomic<quint64> m_NextId{0};
};
