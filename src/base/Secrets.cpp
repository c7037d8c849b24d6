/*
 * Keeps one secrets file at the installation root, copying the installed default there when it is
 * absent, and reads and compares values from it. Reading a value runs the same install step as the
 * explicit calls, so no earlier call is needed. One mutex serialises installing and reading; the
 * comparison touches no shared state.
 */
#include "Secrets.h"

#include "FileManager.h"
#include "IniFile.h"
#include "InstallRoot.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <mutex>

const char* const Secrets::FILE_NAME = "secrets.ini";

namespace
{
std::mutex g_SecretsLock;

// The caller holds g_SecretsLock, which is not recursive, so this must not lock it again. A target
// that exists is kept, whatever it contains.
bool InstallLocked(const QString& defaultPath)
{
    const QString target = Secrets::Path();
    if (QFileInfo::exists(target))
        return true;
    QFile source(defaultPath);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = source.readAll();
    // Whole or not at all; the temporary file is owner-only from the start.
    return FileManager::WriteWhole(target, content, 0600, nullptr);
}
} // namespace

QString Secrets::Path()
{
    return InstallRoot::PathOf(QString::fromLatin1(FILE_NAME));
}

QString Secrets::DefaultPath()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QString::fromLatin1(FILE_NAME);
}

bool Secrets::EnsureInstalled()
{
    std::lock_guard<std::mutex> lock(g_SecretsLock);
    return InstallLocked(DefaultPath());
}

bool Secrets::InstallFrom(const QString& defaultPath)
{
    std::lock_guard<std::mutex> lock(g_SecretsLock);
    return InstallLocked(defaultPath);
}

QByteArray Secrets::Value(const QString& key)
{
    std::lock_guard<std::mutex> lock(g_SecretsLock);
    if (!InstallLocked(DefaultPath()))
        return QByteArray();
    // Read into memory and compared there: nothing of the file goes anywhere else.
    IniFile file(Path(), 0600);
    const QVariant value = file.Settings().value(key);
    // A value holding a comma reads back from the INI file as a list.
    const QString text =
        value.type() == QVariant::StringList ? value.toStringList().join(QLatin1Char(',')) : value.toString();
    return text.toUtf8();
}

bool Secrets::Matches(const QByteArray& candidate, const QByteArray& secret)
{
    const int n = std::max(candidate.size(), secret.size());
    // Starting from the lengths makes a bare prefix fail: sizes 3 and 5 give 3 ^ 5 = 6, and the OR
    // below never clears a bit.
    unsigned int diff = static_cast<unsigned int>(candidate.size() ^ secret.size());
    for (int i = 0; i < n; ++i)
    {
        // Past its end the shorter side counts as zero, so the loop runs for the longer length
        // without leaving early.
        const unsigned char a = i < candidate.size() ? static_cast<unsigned char>(candidate[i]) : 0;
        const unsigned char b = i < secret.size() ? static_cast<unsigned char>(secret[i]) : 0;
        diff |= static_cast<unsigned int>(a ^ b);
    }
    return diff == 0 && !secret.isEmpty();
}
