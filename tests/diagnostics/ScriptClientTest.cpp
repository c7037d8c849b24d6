// The script manager as a client of the dispatcher, against a stand-in
// dispatcher that answers at once, late or never: each command waits at most
// the step's longest time, a late answer is not taken for the next command's.
#include "base/FileManager.h"
#include "base/OperatorTask.h"
#include "base/StartUp.h"
#include "diagnostics/DAST_Manager.h"
#include "support/WaitFor.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <gtest/gtest.h>

namespace
{
// Answers in order, as the dispatcher does: LATE takes `lateMs`, so the
// answers behind it wait too; NEVER is not answered at all.
class StandInDispatcher : public QObject
{
    Q_OBJECT

public:
    // Set before the script runs; the timer reads it when LATE arrives.
    int m_LateMs = 0;
    QStringList m_Received;

signals:
    void Response(ResponseData response);

public slots:
    void OnCommand(CommandData data)
    {
        // Noted before the early return, so that a command left without an answer still shows up
        // in the list.
        m_Received << data.m_SCP.Noun();
        if (data.m_SCP.Noun() == QLatin1String("NEVER"))
            return;
        ResponseData response;
        response.m_EntityID = data.m_EntityID;
        response.m_SCP = data.m_SCP;
        response.m_SCP.Respond(STATUS_OK, false);
        // Queued before the hold is set, so LATE's own answer is held back together with those
        // that come behind it.
        m_Queue << response;
        if (data.m_SCP.Noun() == QLatin1String("LATE"))
        {
            m_Held = true;
            // With this as context object the timer does not fire into a dispatcher that has been
            // destroyed.
            QTimer::singleShot(m_LateMs, this,
                               [this]
                               {
                                   m_Held = false;
                                   Release();
                               });
        }
        Release();
    }

private:
    // Sends the queue from the front until it is empty or a hold is on. During a hold it does
    // nothing, which is how PROMPT's answer comes to wait behind LATE's.
    void Release()
    {
        while (!m_Held && !m_Queue.isEmpty())
            emit Response(m_Queue.takeFirst());
    }

    bool m_Held = false;
    QList<ResponseData> m_Queue;
};

TEST(ScriptClient, WaitsTheStepsLongestTimeAndDropsLateAnswers)
{
    // Queued signals between threads can only carry types that are registered, so this comes
    // before any connection is made.
    StartUp::RegisterMetaTypes();
    RegisterCommunicationMetaTypes();
    const int waitMs = 1000;
    const QJsonObject step{{"step-description", "Client"},
                           {"step-time-min", 1},
                           {"step-time-max", waitMs},
                           {"step-execute", "SEND \"late a\"\nSEND \"prompt b\"\nSEND \"never c\""}};
    const QJsonObject script{{"script-formatversion", "1.0"},
                             {"script-type", "diagnostics"},
                             {"script-version", "1.0"},
                             {"script-name", "client"},
                             {"script-description", "Client"},
                             {"instrument-models", QJsonArray{QJsonObject{{"instrument-model", "ZEL510"}}}},
                             {"data", QJsonArray{step}}};
    FileManager::Instance()->SaveFile(fvDIAGNOSTICS, "client",
                                      QJsonDocument(QJsonObject{{"script", script}}).toJson(),
                                      QFileDevice::ReadOwner);

    StandInDispatcher dispatcher;
    // LATE's answer, and PROMPT's behind it, come while PROMPT waits.
    dispatcher.m_LateMs = waitMs + waitMs / 2;
    DAST_Manager* manager = DAST_Manager::Instance();
    manager->Init();
    manager->ConnectDispatcher(&dispatcher);

    ASSERT_EQ(manager->DiagnosticsLoad("client"), 0);
    ASSERT_EQ(manager->ScriptRun(dastTypeDiagnostics, "client"), 0);
    STATUS_T done = STATUS_OP_PENDING;
    ASSERT_TRUE(WaitFor(
        [&]
        {
            done = OperatorTask::Instance()->GetTrigger(OP_DIAGNOSTICS);
            return done != STATUS_OP_PENDING;
        },
        20000));
    // The run as a whole ends well although two commands timed out; the timeouts appear in the
    // report only.
    EXPECT_EQ(done, STATUS_OK);
    EXPECT_EQ(dispatcher.m_Received, QStringList({"LATE", "PROMPT", "NEVER"}));

    QFile saved(FileNames::PathInVolume(fvUSER, "report_client"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QJsonObject result = QJsonDocument::fromJson(saved.readAll())
                                   .object()
                                   .value("report")
                                   .toObject()
                                   .value("data")
                                   .toArray()
                                   .at(0)
                                   .toObject();
    EXPECT_EQ(result.value("step-result-1").toString(), QString("LATE 0x04"));
    // Had LATE's answer been taken for this command's, the line would not name PROMPT with its own
    // status.
    EXPECT_EQ(result.value("step-result-2").toString(), QString("PROMPT 0x00"));
    EXPECT_EQ(result.value("step-result-3").toString(), QString("NEVER 0x04"));
    EXPECT_EQ(result.value("step-status").toInt(), STATUS_OP_TIMEOUT);
    // The task is stopped here, before the local dispatcher it is connected to goes out of scope.
    OperatorTask::Instance()->quit();
    OperatorTask::Instance()->wait(5000);
}
} // namespace

#include "ScriptClientTest.moc"
