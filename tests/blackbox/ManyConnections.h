#pragma once

// Many TCP connections to one port at once, each pipelining commands, driven
// from one thread with poll(): for load tests and the throughput benchmark.
// Command k of connection c is "C<c>N<k> GET"; its answer must carry the same
// noun and come on the same connection, in order.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

class ManyConnections
{
public:
    struct Result
    {
        int64_t answers = 0;
        int64_t misrouted = 0; // an answer naming another connection or out of order
        int64_t failed = 0;    // connections that could not connect, were reset or closed
        double seconds = 0;
        QString firstProblem;
    };

    // Raises the soft limit of open files to fit `connections` (within the hard limit).
    static bool EnsureFileLimit(int connections);

    // Connects every connection before any command is sent (non-blocking
    // connects started together). Returns false when one could not connect.
    bool Open(quint16 port, int connections, int timeoutMs = 20000);
    void Close();
    ~ManyConnections() { Close(); }

    // Each connection keeps `depth` commands in flight until it has had
    // `perConnection` answers, or until `seconds` have passed when that is > 0
    // (then `perConnection` is ignored). `timeoutMs` bounds a wait with no answer.
    Result Run(int depth, int64_t perConnection, double seconds = 0, int timeoutMs = 20000);

private:
    struct Conn
    {
        int fd = -1;
        int64_t sent = 0;
        int64_t answered = 0;
        QByteArray in;
        QByteArray out;
        bool done = false;
    };
    std::vector<Conn> m_Conns;
};
