/*
 * Runs command texts through the dispatcher inside the test process and hands back the answers.
 * Suite set-up registers the meta types and the simulated host tools; test set-up then writes the
 * password file on which the level changes depend. A text command goes out as one packet under a
 * source id, by default the fixture's own, and is answered before the call returns. The file
 * helpers reach the volumes directly, past the command layer, so a test can prepare and check what
 * a command works on.
 */
#pragma once

// In-process commands through the dispatcher on a fresh root, from as many
// command sources as a test needs, with test-only passwords.

#include "base/FileManager.h"
#include "base/ParamManager.h"
#include "base/Secrets.h"
#include "base/StartUp.h"
#include "commands/CommandTable.h"
#include "dispatcher/CommandHandler.h"
#include "sim/SimHostTools.h"
#include "support/Commands.h"

#include <QFile>
#include <QUuid>
#include <gtest/gtest.h>

class CommandFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        StartUp::RegisterMetaTypes();
        RegisterCommunicationMetaTypes();
        SimHostTools::Install();
    }

    void SetUp() override
    {
        // The passwords must match the ones SetLevel sends. Truncating gives each test the same
        // content, and closing flushes it to disk before FileManager is asked for.
        QFile f(Secrets::Path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[General]\nDEVELOPER_PASSWORD=test-dev-pw\nFACTORY_PASSWORD=test-fac-pw\n");
        f.close();
        FileManager::Instance();
    }

    // The answer packet of one command (text, then " |" and the binary part).
    SCP Send(const QString& text, const QByteArray& binary = QByteArray(), const QUuid* source = nullptr,
             eCommConnection kind = eCommConnectionTCP)
    {
        // Empty binary adds no separator, so a packet with an empty payload looks the same as one
        // without.
        QByteArray bytes = text.toUtf8();
        if (!binary.isEmpty())
            bytes += " |" + binary;
        return Dispatch(source != nullptr ? *source : m_Source, bytes, kind).m_SCP;
    }
    // The answer's text without its binary part.
    QString Ask(const QString& text, const QByteArray& binary = QByteArray(), const QUuid* source = nullptr)
    {
        SCP answer = Send(text, binary, source);
        answer.ClearBinary();
        return QString::fromUtf8(answer.GetFullSCP());
    }
    // The answer's status as "0x..", for tables of cases.
    QString Status(const QString& text, const QByteArray& binary = QByteArray(),
                   const QUuid* source = nullptr)
    {
        return Send(text, binary, source).GetStatusString();
    }

    void SetLevel(eAccessLevel level, const QUuid* source = nullptr)
    {
        // The level is used as the index, so the entries must keep the numeric order of
        // eAccessLevel, and only these four levels may be passed.
        static const char* const commands[] = {"ACCESS SET level user", "ACCESS SET level oem",
                                               "ACCESS SET level factory test-fac-pw",
                                               "ACCESS SET level developer test-dev-pw"};
        // Down to user first: a higher level may not be left by naming a lower one's password.
        ASSERT_EQ(Ask(commands[0], QByteArray(), source), QString("ACCESS 0x00"));
        ASSERT_EQ(Ask(commands[level], QByteArray(), source), QString("ACCESS 0x00"));
    }

    static void WriteFile(FileVolume volume, const QString& name, const QByteArray& bytes)
    {
        QFile f(FileNames::PathInVolume(volume, name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    static QByteArray ReadFile(FileVolume volume, const QString& name)
    {
        QFile f(FileNames::PathInVolume(volume, name));
        // The marker text tells a file that cannot be opened from an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    static bool Exists(FileVolume volume, const QString& name)
    {
        return QFile::exists(FileNames::PathInVolume(volume, name));
    }
    static QByteArray Pattern(int size, int seed = 0)
    {
        // The shifted term keeps 256-byte blocks from repeating: with seed 0, byte 0 is 0 but byte
        // 256 is 1, so swapped or repeated packets show up.
        QByteArray bytes(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            bytes[i] =
                static_cast<char>((uint32_t(i) * 131u + uint32_t(seed) * 17u + (uint32_t(i) >> 8)) & 0xFFu);
        return bytes;
    }
    static void SetPacketSize(int32_t tcp, int32_t others = 999980)
    {
        ParamManager::Instance()->SetInt("MAXRECEIVEBYTESTCP", tcp);
        ParamManager::Instance()->SetInt("MAXRECEIVEBYTES", others);
    }

    // GoogleTest builds a new fixture object per test, so each test starts as a new source.
    QUuid m_Source = QUuid::createUuid();
};
