#pragma once

#include <QString>

#include <functional>

// The recording files that channels hold open, so that the clean-up never deletes one.
// A channel holds a path before it creates the file and releases it after closing it;
// the clean-up removes a file only through removeUnlessHeld, under the same lock.
namespace OpenRecordings {

void hold(const QString &path);
void release(const QString &path);
bool isHeld(const QString &path);
// Removes the file unless a channel holds it; true when it was removed.
bool removeUnlessHeld(const QString &path);

} // namespace OpenRecordings
