#pragma once

// A model's config.json entry in the form of its control requests: one
// request body (without "op"), or an array of them applied in turn.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

template <typename Apply> QString ApplySetting(const QJsonValue& value, Apply&& apply)
{
    if (value.isObject())
        return apply(value.toObject());
    if (!value.isArray())
        return QStringLiteral("must be an object or an array of objects");
    for (const QJsonValue& entry : value.toArray())
    {
        if (!entry.isObject())
            return QStringLiteral("must be an object or an array of objects");
        const QString refused = apply(entry.toObject());
        if (!refused.isEmpty())
            return refused;
    }
    return QString();
}
