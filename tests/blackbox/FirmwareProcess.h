#pragma once

// Starts the built firmware as a child process on a given installation root
// (it ends with the test process: BoundProcess).
// ZEL_FIRMWARE names another firmware executable (the board's build) and
// ZEL_FIRMWARE_EMULATOR the program, with its arguments, that runs it
// ("qemu-arm-static -L <sysroot>"); the waits on the process then stretch.

#include "host/BoundProcess.h"

#include <QProcess>
#include <QString>
#include <QStringList>

class FirmwareProcess
{
public:
    explicit FirmwareProcess(const QString& root);
    ~FirmwareProcess();

    // The TCP command port the process listens on: a free one, chosen at construction
    // and held for this object's life (see FreePort).
    quint16 TcpPort() const { return m_TcpPort; }
    void Start(const QStringList& arguments = {});
    // Starts and waits until the boot is complete; false on time-out or when
    // the process ends first.
    bool StartAndWaitForBoot(const QStringList& arguments = {});
    // For the message of a boot that did not complete: whether the process
    // still runs or how it ended, its error output and its debug log.
    QString BootFailure();
    // Waits until the debug log holds the text; false on time-out.
    bool WaitForLog(const QString& text, int timeoutMs = 20000) const;
    QString LogText() const;
    // SIGTERM, then waits; returns the exit code, or -1 when it did not end in time.
    int Terminate(int timeoutMs = 10000);
    // Waits for the process to end by itself; its exit code, or -1 when it did
    // not end in time or did not exit normally.
    int WaitForExit(int timeoutMs = 10000);
    // SIGKILL, as a power cut would end it, then waits.
    void Kill();
    qint64 ProcessId() const { return m_Process.processId(); }
    QString StandardOutput();
    QString StandardError();

    static QString ExecutablePath();
    // True when the firmware runs under ZEL_FIRMWARE_EMULATOR.
    static bool Emulated();
    // Puts test-only passwords (developer "test-dev-pw", factory "test-fac-pw")
    // in the root's secrets file, mode 0600; false when it cannot be written.
    static bool WriteTestSecrets(const QString& root);

private:
    // A port no other test's firmware and no client socket can take while this
    // one restarts: outside the kernel's ephemeral range, and claimed among the
    // tests that run side by side by a lock file held in `lockFd`.
    static quint16 FreePort(int* lockFd);

    QString m_Root;
    int m_PortLock = -1;
    quint16 m_TcpPort;
    BoundProcess m_Process;
    QByteArray m_Stdout;
    QByteArray m_Stderr;
};
