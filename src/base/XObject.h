#pragma once

// A QObject that logs under the class name of its most derived class.

#include "Debug.h"

#include <QObject>

class XObject : public QObject
{
    Q_OBJECT

public:
    explicit XObject(QObject* parent = nullptr);

    virtual void Debug(const QString& text, eDebugLevel level);
};
