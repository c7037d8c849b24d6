// The README's first measurement, its lines run as they stand by bash on a
// freshly provisioned root (provisioned by `zelsim provision`, as
// scripts/run does it): the measured curve must lie within 0.5 % and 0.2
// CIEDE2000 of what `zelsim truth` prints, so the README cannot drift from
// the product.

#include "blackbox/FirmwareProcess.h"
#include "host/BoundProcess.h"
#include "support/ColourDifference.h"
#include "support/HostAsk.h"
#include "support/TempRoot.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <array>

namespace
{
// The shell lines of the README's "A first measurement" block.
QStringList FirstMeasurementLines()
{
    QFile readme(QStringLiteral(ZEL_README));
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(readme.readAll());
    const int section = text.indexOf(QLatin1String("\n## A first measurement"));
    const int start = text.indexOf(QLatin1String("```sh\n"), section);
    const int end = text.indexOf(QLatin1String("\n```"), start);
    if (section < 0 || start < 0 || end < 0)
        return {};
    return text.mid(start + 6, end - start - 6).split(QLatin1Char('\n'));
}

using Curve = std::array<double, 31>;

// The 31 values after "MEAS 0x00 STATUS_OK SIMPLE", and the truth's "nm value" lines.
bool ParseCurves(const QString& output, Curve* measured, Curve* truth)
{
    int measuredBands = 0;
    int truthBands = 0;
    const QRegularExpression band(QStringLiteral("^(\\d{3}) (\\d+\\.\\d+)$"));
    for (const QString& line : output.split(QLatin1Char('\n')))
    {
        if (line.startsWith(QLatin1String("MEAS 0x00 STATUS_OK SIMPLE ")))
        {
            const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            for (int i = 0; i < 31 && words.size() == 35; ++i, ++measuredBands)
                (*measured)[static_cast<size_t>(i)] = words.at(4 + i).toDouble();
        }
        const QRegularExpressionMatch match = band.match(line);
        if (match.hasMatch() && truthBands < 31 && match.captured(1).toInt() == 400 + 10 * truthBands)
            (*truth)[static_cast<size_t>(truthBands++)] = match.captured(2).toDouble();
    }
    return measuredBands == 31 && truthBands == 31;
}
} // namespace

TEST(ReadmeBlackBox, TheFirstMeasurementRunsAsWrittenAndMatchesTheTruth)
{
    const QStringList lines = FirstMeasurementLines();
    ASSERT_FALSE(lines.isEmpty()) << "no \"A first measurement\" shell block in " << ZEL_README;
    EXPECT_LE(lines.size(), 12);

    const QString root = TempRoot::Path();
    BoundProcess provision;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZEL_ROOT"), root);
    provision.setProcessEnvironment(env);
    provision.start(
        QStringLiteral(ZEL_TOOLS_DIR "/zelsim"),
        {QStringLiteral("provision"), root, QStringLiteral("--firmware"), FirmwareProcess::ExecutablePath()});
    ASSERT_TRUE(provision.waitForFinished(180000));
    ASSERT_EQ(provision.exitCode(), 0) << provision.readAllStandardError().toStdString();

    FirmwareProcess firmware(root);
    ASSERT_TRUE(firmware.StartAndWaitForBoot()) << firmware.LogText().toStdString();
    // The lines' first calibration must not meet the boot's own factory learn,
    // queued after its last line.
    {
        CommandClient host;
        ASSERT_TRUE(host.Connect("127.0.0.1", firmware.TcpPort())) << host.ErrorString().toStdString();
        ASSERT_TRUE(WaitForBootLearn(host));
    }

    // The lines are run from a tree whose build/bin holds this build's tools.
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    ASSERT_TRUE(QDir(tree.path()).mkpath(QStringLiteral("build")));
    ASSERT_TRUE(QFile::link(QStringLiteral(ZEL_TOOLS_DIR), tree.path() + QStringLiteral("/build/bin")));
    QProcess shell;
    env.insert(QStringLiteral("ZEL_TCP_PORT"), QString::number(firmware.TcpPort()));
    shell.setProcessEnvironment(env);
    shell.setWorkingDirectory(tree.path());
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-e"), QStringLiteral("-c"), lines.join(QLatin1Char('\n'))});
    ASSERT_TRUE(shell.waitForFinished(300000));
    const QString output = QString::fromUtf8(shell.readAllStandardOutput());
    ASSERT_EQ(shell.exitCode(), 0) << output.toStdString() << shell.readAllStandardError().toStdString();

    Curve measured{};
    Curve truth{};
    ASSERT_TRUE(ParseCurves(output, &measured, &truth)) << output.toStdString();
    for (size_t i = 0; i < 31; ++i)
        EXPECT_NEAR(measured[i], truth[i], 0.5) << 400 + 10 * i << " nm";
    EXPECT_LE(ColourDifference::DeltaE2000(measured, truth), 0.2);
    EXPECT_EQ(firmware.Terminate(), 0);
}
