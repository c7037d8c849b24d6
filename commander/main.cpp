// The commander: the firmware's long-lived helper that runs operating-system
// tools for it, one at a time, without a shell.

#include "Terminal.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    Terminal terminal;
    terminal.Run();
    QObject::connect(&terminal, &Terminal::Quit, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    return app.exec();
}
