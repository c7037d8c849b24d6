/*
 * Writes the unit's factory folder in three steps: the simulated factory's files, the plaque's
 * gloss, then the wheel offset. WriteFactoryData stops at the first step that returns an error
 * text and passes that text on, so an empty text means all three succeeded.
 */
#include "SimProvision.h"

#include "sim/board/chips/SimSamples.h"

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

QString WritePlaqueGloss(const QString& root)
{
    QSettings ini(root + QStringLiteral("/factory/factorymanager.ini"), QSettings::IniFormat);
    // Seventeen significant digits let the double be read back exactly as it was.
    ini.setValue(QStringLiteral("CAL_PLAQUE_GLOSS"),
                 QString::number(SimSamples::GlossOf(QStringLiteral("plaque")), 'g', 17));
    // The status tells of a failed write only after sync has flushed the value to disk.
    ini.sync();
    return ini.status() == QSettings::NoError ? QString() : QStringLiteral("cannot write factorymanager.ini");
}

QString WriteFactoryData(const QString& root, const SimFactory::Options& options)
{
    QString error = SimFactory::Write(root + QStringLiteral("/factory"), options);
    if (error.isEmpty())
        error = WritePlaqueGloss(root);
    return error.isEmpty() ? WriteWheelOffset(root) : error;
}
} // namespace SimProvision
