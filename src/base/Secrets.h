#pragma once

// The instrument's secrets ("secrets.ini" at the installation root, mode 0600,
// outside every file volume). A root without the file gets a copy of the
// default installed beside the executable. Values are never logged.

#include <QByteArray>
#include <QString>

namespace Secrets
{
extern const char* const FILE_NAME; // "secrets.ini"

// The file at the installation root.
QString Path();
// The default installed beside the executable.
QString DefaultPath();

// Copies the default into a root that has no secrets file; nothing happens
// when the root has one or no default is installed. Returns whether the root
// holds a secrets file afterwards.
bool EnsureInstalled();
// As EnsureInstalled, from a given default file.
bool InstallFrom(const QString& defaultPath);

// The value stored under `key`, empty when the file or the key is missing.
QByteArray Value(const QString& key);

// Compares a candidate with a stored secret in time that does not depend on
// where they first differ. An empty secret (unset) matches nothing.
bool Matches(const QByteArray& candidate, const QByteArray& secret);
} // namespace Secrets
