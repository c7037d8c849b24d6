#pragma once

// The control socket of the simulated board: a local stream socket that
// takes one JSON object per line and answers one per line (messages: README.md).
// It runs on a thread of its own and routes each request to the model that
// registered its operation with the world (SimWorld::AddControl).

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <map>
#include <thread>

class SimControlServer
{
public:
    SimControlServer();
    ~SimControlServer();

    bool Start(const QString& path);
    void Stop();

    // One request, as the socket would answer it (also for in-process use).
    static QJsonObject Handle(const QJsonObject& request);

    // For the handlers: a request's operation, and the refusal of one they do not know.
    static QString OpOf(const QJsonObject& request);
    static QString UnknownOp(const QString& op);
    // A whole number from min to max in member `key`: false with the refusal in
    // `*error` when it is another type or out of range; an absent member leaves `*out`.
    static bool TakeInteger(const QJsonObject& request, const char* key, int64_t min, int64_t max,
                            int64_t* out, QString* error);

private:
    void Run();

    QString m_Path;
    int m_ListenFd = -1;
    int m_WakePipe[2] = {-1, -1};
    std::map<int, QByteArray> m_Clients;
    std::thread m_Thread;
};
