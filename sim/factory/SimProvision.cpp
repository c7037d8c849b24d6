#include "SimProvision.h"

#include <QDir>
#include <QSettings>

namespace SimProvision
{
QString WriteWheelOffset(const QString& root)
{
    const QString factory = root + QStringLiteral("/factory");
    if (!QDir().mkpath(factory))
        return QStringLiteral("cannot make %1").arg(factory);
    QSettings positions(factory + QStringLiteral("/motorpositions.ini"), QSettings::IniFormat);
    positions.setValue(QStringLiteral("HOME_OFFSET"), HOME_OFFSET);
    positions.sync();
    return positions.status() == QSettings::NoError ? QString()
                                                    : QStringLiteral("cannot write motorpositions.ini");
}

QString WriteFactoryData(const QString& root, const SimFactory::Options& options)
{
    const QString error = SimFactory::Write(root + QStringLiteral("/factory"), options);
    return error.isEmpty() ? WriteWheelOffset(root) : error;
}
} // namespace SimProvision
