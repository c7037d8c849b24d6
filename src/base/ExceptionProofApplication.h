#pragma once

// The application object: an exception thrown inside an event handler is
// logged and the event loop goes on.

#include <QCoreApplication>

class ExceptionProofApplication : public QCoreApplication
{
    Q_OBJECT

public:
    ExceptionProofApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
