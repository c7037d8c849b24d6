/*
 * Settles the install root and the device back end from the environment, with a fixed path and a
 * probe of two device files as the fallbacks. Each answer sits in a function-local static, so the
 * first caller does the reading, even when threads race, and PathOf and PlatformName build on
 * those kept answers. The variables must be set before the first call.
 */
#include "InstallRoot.h"

#include <QDir>
#include <QFileInfo>

namespace
{
QString ReadRoot()
{
    QString root = qEnvironmentVariable("ZEL_ROOT");
    if (root.isEmpty())
        root = QStringLiteral("/opt/zel");
    root = QDir::cleanPath(root);
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root;
}

InstallRoot::ePlatform ReadPlatform()
{
    // " SIM " still counts as "sim". A name that matches neither word is not an error: it falls
    // through to the probe below, as an unset variable does.
    const QString name = qEnvironmentVariable("ZEL_PLATFORM").trimmed().toLower();
    if (name == QLatin1String("linux"))
        return InstallRoot::ePlatform::Linux;
    if (name == QLatin1String("sim"))
        return InstallRoot::ePlatform::Sim;
    // The board always has the gadget's control endpoint and the trigger module.
    const bool boardPresent = QFileInfo::exists(QStringLiteral("/sys/morva-trigger/trigger")) &&
                              QFileInfo::exists(QStringLiteral("/dev/gadget/ep0"));
    return boardPresent ? InstallRoot::ePlatform::Linux : InstallRoot::ePlatform::Sim;
}
} // namespace

QString InstallRoot::Path()
{
    static const QString root = ReadRoot();
    return root;
}

QString InstallRoot::PathOf(const QString& relative)
{
    return Path() + QLatin1Char('/') + relative;
}

InstallRoot::ePlatform InstallRoot::Platform()
{
    static const ePlatform platform = ReadPlatform();
    return platform;
}

QString InstallRoot::PlatformName()
{
    return Platform() == ePlatform::Linux ? QStringLiteral("linux") : QStringLiteral("sim");
}
