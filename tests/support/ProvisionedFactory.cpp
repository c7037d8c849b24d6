/*
 * Writes simulated factory data below a root and turns the writers' error texts into fatal test
 * failures; an empty text counts as success.
 */
#include "support/ProvisionedFactory.h"

#include "sim/factory/SimFactory.h"
#include "sim/factory/SimProvision.h"

#include <QDir>
#include <gtest/gtest.h>

void ProvisionedRoot::WriteFactoryCubes(const QString& root, const SimOptics::Knobs& knobs)
{
    SimFactory::Options options;
    options.knobs = knobs;
    const QString error = SimProvision::WriteFactoryData(root, options);
    // A fatal failure returns from this function only; the calling test goes on unless it checks
    // for it.
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
}

void ProvisionedRoot::WriteReflectanceCubes(const QString& root, const SimOptics::Knobs& knobs)
{
    SimFactory::Options options;
    options.knobs = knobs;
    const QString factory = root + QStringLiteral("/factory");
    ASSERT_TRUE(QDir().mkpath(factory)) << factory.toStdString();
    // The list is built before the loop starts, so all four writers run even when the first fails;
    // only the first error is reported.
    for (const QString& error :
         {SimFactory::WriteReflectanceCubes(factory, options), SimFactory::WriteCwls(factory, options),
          SimFactory::WriteLut(factory, options), SimProvision::WritePlaqueGloss(root)})
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
}
