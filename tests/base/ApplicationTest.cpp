/*
 * Checks that an exception thrown from an event handler is logged and swallowed, so that the event
 * loop goes on, and holds the main function that starts the tests. A QObject throws a chosen kind
 * of exception, first through sendEvent and then from a posted event inside exec, and the debug
 * log is read back afterwards. In main, either RunEach handles the run or the tests run in this
 * process, and the exit code goes to TempRoot::Finish.
 */
#include "base/Debug.h"
#include "base/ExceptionProofApplication.h"
#include "support/CaseProcesses.h"
#include "support/SkipReport.h"
#include "support/TempRoot.h"

#include <QEvent>
#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>

#include <stdexcept>

namespace
{
QString DebugLogText()
{
    QFile f(TempRoot::Path() + QStringLiteral("/user/debuglog"));
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

enum class eThrow
{
    Status,
    Standard,
    Other,
};

class Thrower : public QObject
{
public:
    eThrow what = eThrow::Status;
    int handled = 0;
    bool event(QEvent* e) override
    {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        // Counted before the throw, so the total gives the deliveries although no case returns
        // normally.
        ++handled;
        switch (what)
        {
        case eThrow::Status:
            throw STATUS_OP_PENDING;
        case eThrow::Standard:
            throw std::runtime_error("bad thing");
        case eThrow::Other:
            throw 42;
        }
        return true;
    }
};
} // namespace

TEST(ExceptionProofApplication, ExceptionsInHandlersAreLoggedAndTheLoopGoesOn)
{
    Thrower thrower;
    for (eThrow what : {eThrow::Status, eThrow::Standard, eThrow::Other})
    {
        thrower.what = what;
        QEvent ev(QEvent::User);
        EXPECT_FALSE(QCoreApplication::sendEvent(&thrower, &ev));
    }
    // A posted event that throws, inside a running loop: the loop survives it.
    thrower.what = eThrow::Status;
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QTimer::singleShot(50, qApp, &QCoreApplication::quit);
    EXPECT_EQ(qApp->exec(), 0);
    EXPECT_EQ(thrower.handled, 4);

    const QString log = DebugLogText();
    // Two of the four deliveries throw this status, one sent and one posted.
    EXPECT_EQ(log.count(" : Unknown : Unhandled exception: 05\n"), 2);
    EXPECT_TRUE(log.contains("ERROR - "));
    EXPECT_TRUE(log.contains(" : Unknown : Unhandled exception: bad thing\n"));
    EXPECT_TRUE(log.contains(" : Unknown : Unhandled exception\n"));
}

int main(int argc, char** argv)
{
    // Taken before InitGoogleTest, which removes the arguments it recognises from argv.
    const std::vector<std::string> commandLine = CaseProcesses::CommandLine(argc, argv);
    TempRoot::Create();
    ExceptionProofApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    SkipReport::Install();
    int code = 0;
    if (CaseProcesses::RunEach(commandLine, code))
        TempRoot::Finish(code);
    TempRoot::Finish(SkipReport::Result(RUN_ALL_TESTS()));
}
