#pragma once

// Commands in process, through the dispatcher, from a command source of the test's.

#include "commands/HandlerDef.h"
#include "protocol/EventDefs.h"

#include <QByteArray>
#include <QPair>
#include <QUuid>
#include <QVector>

#include <initializer_list>

// Test-only commands on rows lent by a noun the suite never sends: the table
// holds every command id, none is free. Each row takes the place of one of
// `lender`'s rows, in row order, until the object goes, which puts them back.
// The dispatcher builds its commands from the table when it starts, so it
// keeps the test's commands (and lacks the lender's) for the whole process.
// A lender with too few rows throws STATUS_PARAM_BAD_KEY.
class LentRows
{
public:
    LentRows(const char* lender, std::initializer_list<HandlerDef> rows);
    ~LentRows();
    LentRows(const LentRows&) = delete;
    LentRows& operator=(const LentRows&) = delete;

private:
    QVector<QPair<int32_t, HandlerDef>> m_Lent;
};

// Dispatches the payload as a packet from `source` over a connection of `kind`.
ResponseData Dispatch(const QUuid& source, const QByteArray& payload,
                      eCommConnection kind = eCommConnectionTCP);
