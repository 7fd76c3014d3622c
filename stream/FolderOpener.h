#pragma once

#include <QString>

#include <functional>

// Opens a folder in the desktop's file browser, on the GUI thread whichever thread asks.
// Tests put in their own opener (null: the desktop's).
namespace FolderOpener {
using Opener = std::function<void(const QString &folder)>;
void setOpener(Opener opener);
void open(const QString &folder);
} // namespace FolderOpener
