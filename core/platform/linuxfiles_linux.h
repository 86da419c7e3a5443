#pragma once

// Small file helpers shared by the Linux implementations of platform.h.

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace LinuxFiles {

// A sysfs attribute: one short line, trimmed. nullopt when it cannot be read.
std::optional<QByteArray> readAttribute(const QString &path);

// Writes the whole file through a temporary file and a rename (creating its
// folder), so a reader never sees half of it. False on any failure.
bool writeAtomically(const QString &path, const QByteArray &content, QFileDevice::Permissions permissions);

// True when nothing is left at path.
bool removeIfPresent(const QString &path);

} // namespace LinuxFiles
