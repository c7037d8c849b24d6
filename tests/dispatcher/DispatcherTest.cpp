/*
 * Sends command texts through the dispatcher and compares the complete reply: the noun, a status
 * in hex and any arguments. The handlers at the top fail, echo, nest or start a long operation on
 * purpose, and SetUpTestSuite lends them to the command table for the life of the suite. Answer
 * speaks for the test's own source and Run for a source the test names, which is how levels and
 * transfers kept per source are told apart. Power state, access level and the operation runner are
 * shared by the whole process, so a test that changes them affects those after it.
 */
#include "base/Access.h"
#include "base/ErrorLog.h"
#include "base/FileManager.h"
#include "base/OperatorTask.h"
#include "base/PowerState.h"
#include "base/StartUp.h"
#include "commands/CommandTable.h"
#include "dispatcher/CommandHandler.h"
#include "support/Commands.h"
#include "support/WaitFor.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace
{
SCP ThrowStd(SCP)
{
    throw std::runtime_error("bad wiring");
}
SCP ThrowInt(SCP)
{
    // Wider than a byte on purpose: the reply is expected to carry only the low one, 0x1234 & 0xFF
    // = 0x34.
    throw 0x1234;
}
SCP ThrowOther(SCP)
{
    // A double is neither a std::exception nor an integer, so it has to be caught by the handler's
    // last resort, which answers 0xF1 as well.
    throw 1.5;
}
SCP Echo(SCP packet)
{
    // The arguments are copied out before Respond turns the request into a reply, then appended
    // behind the status: "RUN a b" comes back as "0x00 a b".
    const QStringList args = packet.GetArgsStringList();
    packet.Respond(STATUS_OK, false);
    for (const QString& a : args)
        packet.AppendArgString(a);
    return packet;
}

// A command of another source that arrives while a handler lets the command
// thread's events run (a handler that waits for the shell bridge): it runs
// inside this one. The answer is the level in force once it is done.
const QUuid g_NestedSource = QUuid::createUuid();
SCP Nest(SCP packet)
{
    Dispatch(g_NestedSource, "ACCESS GET level");
    packet.Respond(STATUS_OK, false);
    // Read only after the nested Dispatch has returned. Had the nested command left its own
    // source's level in force, the reply would show that one instead.
    packet.AppendArgInt(Access::GetAccess());
    return packet;
}

// A long operation as the operation commands start it: pending with two timing
// hints at once, completed through DONE?.
QSemaphore g_opRelease;
// Holds the operation pending until the test releases the semaphore. Each RUN takes one permit, so
// a test must release once for each operation it starts. Detail 2 ends in a failure, which DONE?
// reports as 0x82.
void TestOpExec(uint32_t detail)
{
    g_opRelease.acquire();
    if (detail == 2)
        throw STATUS_CAL_FAILED;
}
SCP TestOpRun(SCP packet)
{
    const int32_t detail = packet.NextArgInt(0);
    // Returns while TestOpExec is still blocked on the semaphore; the test can release it only
    // after this reply has come back.
    OperatorTask::Instance()->OpStart(OP_CAL_PLAQUE, static_cast<uint32_t>(detail));
    packet.Respond(STATUS_OP_PENDING, true);
    packet.AppendArgInt(1000);
    packet.AppendArgInt(5000);
    return packet;
}
SCP TestOpDone(SCP packet)
{
    // Reading the trigger also uses up a result: the first read after completion gives it, the
    // next one answers 0x07 again.
    packet.Respond(OperatorTask::Instance()->GetTrigger(OP_CAL_PLAQUE), true);
    return packet;
}

class DispatcherTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Qt can queue a call or signal between threads only when its argument types are
        // registered, so this comes before any test that queues CommandData or ResponseData.
        StartUp::RegisterMetaTypes();
        RegisterCommunicationMetaTypes();
        RegisterCommandRows();
        // Test-only nouns on rows of the self test, which no case here sends.
        s_Rows = std::make_unique<LentRows>(
            "SELFTEST",
            std::initializer_list<HandlerDef>{{"TESTSTD", "RUN", ThrowStd, eAccessUser, false},
                                              {"TESTINT", "RUN", ThrowInt, eAccessUser, false},
                                              {"TESTOTHER", "RUN", ThrowOther, eAccessUser, false},
                                              {"TESTFACTORY", "RUN", Echo, eAccessFactory, false},
                                              {"TESTOP", "RUN", TestOpRun, eAccessUser, false},
                                              {"TESTOP", "DONE?", TestOpDone, eAccessUser, true},
                                              {"TESTNEST", "RUN", Nest, eAccessUser, false}});
        OperatorTask::SetExecutor(OP_CAL_PLAQUE, TestOpExec);
    }
    // Lets go of the rows here instead of at static destruction, when other statics may already be
    // gone.
    static void TearDownTestSuite() { s_Rows.reset(); }

    ResponseData Run(const QString& text, const QUuid& source, eCommConnection kind = eCommConnectionTCP)
    {
        return Dispatch(source, text.toUtf8(), kind);
    }
    QString Answer(const QString& text, eCommConnection kind = eCommConnectionTCP)
    {
        return QString::fromUtf8(Run(text, m_Source, kind).m_SCP.GetFullSCP());
    }

    // GoogleTest builds a new fixture object for each test, so each test speaks as a new source
    // and inherits no level or transfer from an earlier one.
    QUuid m_Source = QUuid::createUuid();
    static std::unique_ptr<LentRows> s_Rows;
};
std::unique_ptr<LentRows> DispatcherTest::s_Rows;
} // namespace

TEST_F(DispatcherTest, UnknownCommandsAndLevelsTooLowAnswerAlike)
{
    EXPECT_EQ(Answer("MOTOR FOO"), QString("MOTOR 0x01"));
    EXPECT_EQ(Answer("TESTFACTORY RUN x"), QString("TESTFACTORY 0x01"));
    // An empty text has no noun to repeat, so UNKNOWN stands in its place.
    EXPECT_EQ(Answer(""), QString("UNKNOWN 0x01"));
    EXPECT_EQ(Answer("ERROR CLEAR"), QString("ERROR 0x00"));
}

TEST_F(DispatcherTest, FailuresBecomeTheResponseStatus)
{
    EXPECT_EQ(Answer("TESTSTD RUN a b"), QString("TESTSTD 0xF1"));
    EXPECT_EQ(Answer("TESTINT RUN"), QString("TESTINT 0x34"));
    EXPECT_EQ(Answer("TESTOTHER RUN"), QString("TESTOTHER 0xF1"));
    const QStringList errors = ErrorLog::Instance()->GetErrorsAll();
    EXPECT_TRUE(errors.contains("0xF1 - STATUS_CPP_EXCEPTION - CommandHandler Exception: bad wiring"))
        << errors.join('|').toStdString();
}

TEST_F(DispatcherTest, LowPowerRefusesCommandsWithoutTheFlag)
{
    PowerState::Set(ePowerModeLow);
    EXPECT_EQ(Answer("TCP GET IPADDRESS"), QString("TCP 0x5F"));
    EXPECT_TRUE(Answer("ERROR GET").startsWith("ERROR 0x00"));
    // Nothing in the fixture restores the power state. The checks before this line are EXPECT, not
    // ASSERT, so that a failure still reaches it and later tests run at full power.
    PowerState::Set(ePowerModeFull);
    EXPECT_TRUE(Answer("TCP GET IPADDRESS").startsWith("TCP 0x00"));
}

TEST_F(DispatcherTest, EveryPacketPetsTheWatchdog)
{
    QSignalSpy spy(CommandHandler::Instance(), &CommandHandler::RestartTimer);
    // An unknown noun counts too: the timer restarts for a packet received, not for a command
    // carried out.
    Answer("NOSUCH THING");
    Answer("ERROR GET");
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(DispatcherTest, AccessLevelIsKeptPerSourceAndForgottenWhenItGoes)
{
    const QUuid other = QUuid::createUuid();
    // A level raised on one source does not reach another.
    Access::SetAccessIgnorePassword(eAccessUser);
    {
        CommandData data;
        data.m_EntityID = m_Source;
        data.m_SCP.SetFullSCP("ACCESS SET level oem");
        data.m_SCP.SetCommConnection(eCommConnectionTCP);
        EXPECT_EQ(QString(CommandHandler::Instance()->Dispatch(data).m_SCP.GetFullSCP()),
                  QString("ACCESS 0x00"));
    }
    EXPECT_EQ(QString(Run("ACCESS GET level", m_Source).m_SCP.GetFullSCP()), QString("ACCESS 0x00 oem"));
    EXPECT_EQ(QString(Run("ACCESS GET level", other).m_SCP.GetFullSCP()), QString("ACCESS 0x00 user"));
    // Asked again after the other source was served, to show that its user level did not overwrite
    // this source's oem.
    EXPECT_EQ(QString(Run("ACCESS GET level", m_Source).m_SCP.GetFullSCP()), QString("ACCESS 0x00 oem"));
    CommandHandler::Instance()->OnSourceGone(m_Source);
    EXPECT_EQ(QString(Run("ACCESS GET level", m_Source).m_SCP.GetFullSCP()), QString("ACCESS 0x00 user"));
}

TEST_F(DispatcherTest, ScriptCommandsRunRaisedAndTheLevelIsPutBack)
{
    // A factory-level command runs for a script and the script's own change of level is undone.
    EXPECT_EQ(Answer("TESTFACTORY RUN a b", eCommConnectionDAST), QString("TESTFACTORY 0x00 a b"));
    EXPECT_EQ(Answer("ACCESS SET level user", eCommConnectionDAST), QString("ACCESS 0x00"));
    EXPECT_EQ(Access::GetAccess(), eAccessUser);
    // A level other than user tells putting back the previous level apart from simply falling back
    // to user.
    Access::SetAccessIgnorePassword(eAccessOEM);
    EXPECT_EQ(Answer("ACCESS GET level", eCommConnectionDAST), QString("ACCESS 0x00 developer"));
    EXPECT_EQ(Access::GetAccess(), eAccessOEM);
    // The same command from a host at user level is refused.
    EXPECT_EQ(Answer("TESTFACTORY RUN"), QString("TESTFACTORY 0x01"));
}

TEST_F(DispatcherTest, ACommandRunInsideAnotherLeavesItsLevelAlone)
{
    ASSERT_EQ(Answer("ACCESS SET level oem"), QString("ACCESS 0x00"));
    EXPECT_EQ(Answer("TESTNEST RUN"), QString("TESTNEST 0x00 %1").arg(eAccessOEM));
    EXPECT_EQ(Answer("ACCESS GET level"), QString("ACCESS 0x00 oem"));
    // The nested source kept its own user level and did not pick up the oem of the command it ran
    // inside.
    EXPECT_EQ(QString(Run("ACCESS GET level", g_NestedSource).m_SCP.GetFullSCP()),
              QString("ACCESS 0x00 user"));
    // A script's command stays raised through it, and the level is put back after it.
    EXPECT_EQ(Answer("TESTNEST RUN", eCommConnectionDAST), QString("TESTNEST 0x00 %1").arg(eAccessDeveloper));
    EXPECT_EQ(Answer("ACCESS GET level"), QString("ACCESS 0x00 oem"));
    EXPECT_EQ(QString(Run("ACCESS GET level", g_NestedSource).m_SCP.GetFullSCP()),
              QString("ACCESS 0x00 user"));
}

TEST_F(DispatcherTest, OnCommandBroadcastsTheResponseWithTheSourceId)
{
    CommandHandler* handler = CommandHandler::Instance();
    // Received the way a source on another thread receives it: queued to this thread.
    QEventLoop loop;
    QList<ResponseData> received;
    // Declared after the loop and the list, so it is destroyed first; that cuts the connection
    // before the objects its lambda refers to are gone.
    QObject receiver;
    QObject::connect(
        handler, &CommandHandler::Response, &receiver,
        [&](ResponseData response)
        {
            received.append(response);
            loop.quit();
        },
        Qt::QueuedConnection);
    // Ends the wait if no response comes, so that the size check below fails instead of the test
    // hanging.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    CommandData data;
    data.m_EntityID = m_Source;
    data.m_SCP.SetFullSCP("ERROR GET NEW");
    QMetaObject::invokeMethod(handler, "OnCommand", Qt::QueuedConnection, Q_ARG(CommandData, data));
    loop.exec();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.at(0).m_EntityID, m_Source);
    EXPECT_TRUE(QString(received.at(0).m_SCP.GetFullSCP()).startsWith("ERROR 0x00"));
}

TEST_F(DispatcherTest, LongOperationAnswersPendingThenDoneOnceThenNoneYet)
{
    EXPECT_EQ(Answer("TESTOP DONE?"), QString("TESTOP 0x07"));
    EXPECT_EQ(Answer("TESTOP RUN"), QString("TESTOP 0x05 1000 5000"));
    EXPECT_EQ(Answer("TESTOP DONE?"), QString("TESTOP 0x05"));
    g_opRelease.release();
    // Completions are recorded on the thread that owns the runner: this one.
    QString done;
    // Each poll stores its answer, because the result is handed out only once: asking again after
    // the wait would give 0x07, not 0x00.
    WaitFor([&] { return (done = Answer("TESTOP DONE?")) != QString("TESTOP 0x05"); });
    EXPECT_EQ(done, QString("TESTOP 0x00"));
    EXPECT_EQ(Answer("TESTOP DONE?"), QString("TESTOP 0x07"));

    EXPECT_EQ(Answer("TESTOP RUN 2"), QString("TESTOP 0x05 1000 5000"));
    g_opRelease.release();
    WaitFor([&] { return (done = Answer("TESTOP DONE?")) != QString("TESTOP 0x05"); });
    EXPECT_EQ(done, QString("TESTOP 0x82"));
}

TEST_F(DispatcherTest, ASourceThatGoesLosesItsTransfers)
{
    // The test never removes this file, so the 0xB3 at the end concerns the transfer and not a
    // missing file.
    FileManager::Instance()->SaveFile(fvUSER, "gone.bin", QByteArray(10, 'x'),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(Answer("FILE GET user gone.bin !"), QString("FILE 0x00"));
    CommandHandler::Instance()->OnSourceGone(m_Source);
    EXPECT_EQ(Answer("FILE GET user gone.bin"), QString("FILE 0xB3")); // no transfer set up any more
}
