#pragma once

// Whether two settings values are the same, element by element: lists and
// nested lists item by item, byte arrays byte by byte, numbers by their bits
// (so NaN is itself and -0 is not 0). QVariant's own == and toString() cannot
// tell two lists apart (the text of a list is empty), so neither is relied on
// for them. Header only: the fuzz targets use it too.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstring>

inline bool SameVariant(const QVariant& a, const QVariant& b, int depth = 0)
{
    if (a.userType() != b.userType())
        return false;
    switch (a.userType())
    {
    case QMetaType::UnknownType:
        return true;
    case QMetaType::QStringList:
        return a.toStringList() == b.toStringList();
    case QMetaType::QByteArray:
        return a.toByteArray() == b.toByteArray();
    case QMetaType::Double:
    {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case QMetaType::Float:
    {
        const float x = a.toFloat();
        const float y = b.toFloat();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case QMetaType::QVariantList:
    {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        if (x.size() != y.size() || depth > 64)
            return false;
        for (int i = 0; i < x.size(); ++i)
        {
            if (!SameVariant(x.at(i), y.at(i), depth + 1))
                return false;
        }
        return true;
    }
    default:
        return a == b;
    }
}

// The value as a reader of a failure message wants it: its type and, for
// lists, every element.
inline QString ShownVariant(const QVariant& v, int depth = 0)
{
    QString shown = QString::fromLatin1(v.typeName() ? v.typeName() : "invalid");
    if (v.userType() == QMetaType::QStringList)
        return shown + QStringLiteral("[") + v.toStringList().join(QStringLiteral("|")) + QStringLiteral("]");
    if (v.userType() == QMetaType::QVariantList && depth < 8)
    {
        QStringList items;
        for (const QVariant& item : v.toList())
            items.append(ShownVariant(item, depth + 1));
        return shown + QStringLiteral("[") + items.join(QStringLiteral("|")) + QStringLiteral("]");
    }
    if (v.userType() == QMetaType::QByteArray)
        return shown + QStringLiteral(" ") + QString::fromLatin1(v.toByteArray().toHex());
    return shown + QStringLiteral(" ") + v.toString();
}
