/*
 * Boots the firmware inside the calling process and collects the step names in g_steps. Record is
 * the hook the boot calls: it notes each name and then passes it to the caller's hook, if there is
 * one.
 */
#include "InProcessBoot.h"

#include "support/TempRoot.h"

#include "base/StartUp.h"
#include "firmware/StartUpSteps.h"

#include <QFile>
#include <QTcpServer>

namespace
{
QStringList g_steps;
void (*g_hook)(const char*) = nullptr;

void Record(const char* name)
{
    g_steps.append(QString::fromLatin1(name));
    if (g_hook)
        g_hook(name);
}
} // namespace

QStringList InProcessBoot::Run(void (*hook)(const char* name))
{
    // A port no other suite holds: the kernel's pick, released for the server.
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        // Set before the wiring and the boot, which run later in this same process and
        // environment.
        qputenv("ZEL_TCP_PORT", QByteArray::number(probe.serverPort()));
    }
    // Stored before Record is installed, so the first step already reaches the caller's hook.
    g_hook = hook;
    StartUp::SetStepHook(&Record);
    StartUp::WireLayers();
    StartUp::Boot();
    StartUp::SetStepHook(nullptr);
    return g_steps;
}

QString InProcessBoot::DebugLogText()
{
    QFile f(TempRoot::Path() + QStringLiteral("/user/debuglog"));
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}
