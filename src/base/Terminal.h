#pragma once

// The firmware's end of the commander tool: starts it, writes request lines
// to it and cuts its standard output into replies (the framing is described
// in commander/Terminal.h).

#include "ChildProcess.h"
#include "XObject.h"

#include <QByteArray>
#include <QProcess>

class Terminal : public XObject
{
    Q_OBJECT

public:
    explicit Terminal(QObject* parent = nullptr);
    ~Terminal() override;

    // Starts the installed tool and waits at most 2 s for it.
    bool Init();

signals:
    void DataReceived(quint64 id, bool ok, QString data);

public slots:
    void Write(QString command);
    void Error(QProcess::ProcessError error);
    void Finished(int32_t exitCode, QProcess::ExitStatus exitStatus);
    void ReadyReadStandardError();
    void ReadyReadStandardOutput();
    void Started();
    void StateChanged(QProcess::ProcessState newState);

private:
    ChildProcess m_Process;
    QByteArray m_Pending; // output not yet a whole reply
};
