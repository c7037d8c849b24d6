/*
 * Hands log texts to DebugLog() together with the object itself.
 */
#include "XObject.h"

XObject::XObject(QObject* parent) : QObject(parent) {}

void XObject::Debug(const QString& text, eDebugLevel level)
{
    DebugLog(text, this, false, level);
}
