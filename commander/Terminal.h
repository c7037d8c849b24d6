#pragma once

// The commander's loop: one request per line on standard input, each run as a
// program with arguments (no shell), one framed reply per request on standard
// output.
//
// Request:  "<id> <command line>\n" (a line without a leading number has id 0)
// Reply:    "<id> ok <n>\n" and n bytes: the program's output up to its first
//           NUL byte and one line feed, when it ended in time with exit code 0;
//           "<id> fail <n>\n" and n bytes: the failure message, otherwise. The
//           failure message also goes to standard error.
// "quit", "exit" and the end of standard input end the tool.

#include <QObject>

class QSocketNotifier;

class Terminal : public QObject
{
    Q_OBJECT

public:
    explicit Terminal(QObject* parent = nullptr);

    void Run();

signals:
    void Quit();

public slots:
    void ReadCommand();

private:
    void Reply(quint64 id, bool ok, const QByteArray& payload);
    void Execute(quint64 id, const QString& commandLine);

    QSocketNotifier* m_Notifier;
};
