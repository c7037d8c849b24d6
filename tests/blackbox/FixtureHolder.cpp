// Holds a test fixture's firmware on the root it is given and prints the
// firmware's process id, until it is ended: for the check that the
// firmware ends with the process that started it.

#include "blackbox/FirmwareProcess.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    FirmwareProcess firmware(app.arguments().value(1));
    firmware.Start();
    std::printf("%lld\n", static_cast<long long>(firmware.ProcessId()));
    std::fflush(stdout);
    return app.exec();
}
