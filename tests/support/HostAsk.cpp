#include "support/HostAsk.h"

#include <QThread>
#include <gtest/gtest.h>

SCP AskPacket(ZelTestClient& client, const QString& text, const QByteArray& binary)
{
    SCP answer;
    EXPECT_TRUE(client.Send(text, binary, &answer))
        << "no answer to " << text.toStdString() << ": " << client.ErrorString().toStdString();
    return answer;
}

QString Ask(ZelTestClient& client, const QString& text, const QByteArray& binary)
{
    SCP answer;
    if (!client.Send(text, binary, &answer))
        return QStringLiteral("<no answer: %1>").arg(client.ErrorString());
    return QString::fromUtf8(answer.GetFullSCP());
}

bool WaitForBootLearn(ZelTestClient& client)
{
    for (int i = 0; i < 400; ++i)
    {
        if (Ask(client, QStringLiteral("SYSTEM STATUS?")).contains(QLatin1String("FACTORY")))
            return true;
        QThread::msleep(50);
    }
    return false;
}
