#pragma once

// The control socket of the simulated board: a local stream socket that
// takes one JSON object per line and answers one per line (messages: README.md).
// It runs on a thread of its own and routes each request to the model that
// registered its operation with the world (SimWorld::AddControl). It serves
// the clients in turns, at most one request of each a turn, and each client
// has a queue of its answers, written as the client takes them, so that one
// with a backlog of requests, or one that does not read, holds up no other.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <thread>

class SimControlServer
{
public:
    SimControlServer();
    ~SimControlServer();

    // A client is dropped when its answers not yet written would pass this
    // with the next (a larger answer still goes when none waits before it),
    // or when it has answers waiting and has read nothing for this long
    // (written in pieces, so that a few KiB read make room for the next).
    static constexpr int MAX_QUEUED_BYTES = 16 << 20;
    static constexpr int STALL_MS = 10000;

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
    struct Client
    {
        QByteArray in;    // requests not yet answered, the last one perhaps still coming
        int lineEnd = -1; // of the first whole request in `in`, -1 while none is whole
        QByteArray out;   // answers, from `sent` on not yet written
        int sent = 0;
        bool readEnded = false; // the client sends no more; it goes once answered
        // When it last took bytes (or its answers began to wait).
        std::chrono::steady_clock::time_point lastTaken;
    };
    void Run();
    // Every connection waiting in the listen queue.
    void AcceptAll();
    // False when the client is to be dropped.
    bool Serve(int fd, Client& client, short revents);
    bool Read(int fd, Client& client);
    bool AnswerOne(int fd, Client& client);
    bool Write(int fd, Client& client);

    QString m_Path;
    int m_ListenFd = -1;
    int m_WakePipe[2] = {-1, -1};
    std::map<int, Client> m_Clients;
    std::thread m_Thread;
};
