#pragma once

// A model's config.json entry in the form of its control requests: one
// request body (without "op"), or an array of them applied in turn; and the
// "<name>.get" and "<name>.set" operations of a model with Apply and State.

#include "sim/board/SimControlServer.h"
#include "sim/board/SimWorld.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <memory>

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

// "<name>.set" applies the request and answers as "<name>.get", the model's
// State(); the start-up setting "<name>" takes the same bodies.
template <typename Model>
void AddGetSetControls(SimWorld& world, const QString& name, const std::shared_ptr<Model>& model)
{
    world.AddControl(name + QLatin1Char('.'),
                     [name, model](const QJsonObject& request, QJsonObject& answer)
                     {
                         const QString op = SimControlServer::OpOf(request);
                         if (op == name + QLatin1String(".set"))
                         {
                             const QString refused = model->Apply(request);
                             if (!refused.isEmpty())
                                 return refused;
                         }
                         else if (op != name + QLatin1String(".get"))
                             return SimControlServer::UnknownOp(op);
                         const QJsonObject state = model->State();
                         for (auto it = state.begin(); it != state.end(); ++it)
                             answer[it.key()] = it.value();
                         return QString();
                     });
    world.AddSetting(
        name, [model](const QJsonValue& value)
        { return ApplySetting(value, [&](const QJsonObject& entry) { return model->Apply(entry); }); });
}
