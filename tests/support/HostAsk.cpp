/*
 * Sends text commands through a CommandClient and, on top of Ask, polls for slower operations. The
 * waiting functions compare Ask's text, so a lost answer is just another string to them:
 * WaitForBootLearn keeps polling, while StartWhenWarm and FinishOperation return it to the caller.
 */
#include "support/HostAsk.h"

#include <QThread>
#include <gtest/gtest.h>

SCP AskPacket(CommandClient& client, const QString& text, const QByteArray& binary)
{
    SCP answer;
    EXPECT_TRUE(client.Send(text, binary, &answer))
        << "no answer to " << text.toStdString() << ": " << client.ErrorString().toStdString();
    return answer;
}

QString Ask(CommandClient& client, const QString& text, const QByteArray& binary)
{
    SCP answer;
    if (!client.Send(text, binary, &answer))
        return QStringLiteral("<no answer: %1>").arg(client.ErrorString());
    return QString::fromUtf8(answer.GetFullSCP());
}

bool WaitForBootLearn(CommandClient& client)
{
    // 400 polls with 50 ms between them make the 20 s; the time the answers take comes on top.
    for (int i = 0; i < 400; ++i)
    {
        if (Ask(client, QStringLiteral("SYSTEM STATUS?")).contains(QLatin1String("FACTORY")))
            return true;
        QThread::msleep(50);
    }
    return false;
}

QString StartWhenWarm(CommandClient& client, const QString& command)
{
    QString answer;
    for (int i = 0; i < 3000; ++i)
    {
        answer = Ask(client, command);
        // The second space-separated word decides: an answer "RUN 0xE6" is asked again, "RUN 0x05"
        // is returned.
        if (answer.section(QLatin1Char(' '), 1, 1) != QLatin1String("0xE6"))
            return answer;
        QThread::msleep(20);
    }
    return answer;
}

QString FinishOperation(CommandClient& client, const QString& noun)
{
    const QString pending = noun + QStringLiteral(" 0x05");
    for (int i = 0; i < 6000; ++i)
    {
        const QString answer = Ask(client, noun + QStringLiteral(" DONE?"));
        // Only the exact pending text keeps the loop going; whatever else comes is taken as final.
        if (answer != pending)
            return answer;
        QThread::msleep(20);
    }
    return QStringLiteral("timed out");
}
