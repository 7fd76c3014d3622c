#pragma once

#include <QString>

// What a local-playback pane asks of the local-recording engine about the player that
// the local-playback page stored in it. The engine wires itself in when it starts;
// until then a snapshot answers false and the file path is empty.
namespace LocalPlayerAccess {

struct Functions
{
    // Writes the player's next picture as a JPEG file; true when it was written.
    bool (*capture)(void *player, const QString &path) = nullptr;
    // The file the player plays; empty when none.
    QString (*currentFilePath)(void *player) = nullptr;
};

void setFunctions(const Functions &functions);
bool capture(void *player, const QString &path);
QString currentFilePath(void *player);

} // namespace LocalPlayerAccess
