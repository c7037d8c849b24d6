#include "support/ProvisionedFactory.h"

#include "sim/factory/SimFactory.h"

#include <gtest/gtest.h>

void ProvisionedRoot::WriteFactoryCubes(const QString& root, const SimOptics::Knobs& knobs)
{
    SimFactory::Options options;
    options.knobs = knobs;
    const QString error = SimFactory::Write(root + QStringLiteral("/factory"), options);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
}
