#pragma once

#include <QString>
#include <QtGlobal>

// The client's log: one text file in the program folder that every diagnostic of the
// process goes to (Qt's debug stream, and through it FFmpeg's and the sound system's
// complaints), one line each with time, level and source. Normal use leaves the
// terminal alone; a developer's build echoes each line there as well.
//
// Some complaints repeat with every attempt of the same thing and say nothing new after
// the first: Qt Multimedia's notes that there is no sound server or sound device come
// once per program run, not once per channel opened.
class ClientLog
{
public:
    enum class Echo { None, Terminal };

    // The file beside the executable's data: OrvexClient.log in the program folder.
    static QString defaultPath();

    // Sends Qt's messages to the file at path from now on (an earlier install is
    // replaced). A file that has grown past kKeepBytes is kept as "<path>.1" and a new
    // one started, so the log never grows without end. When the file cannot be opened
    // the lines go to the terminal, so that nothing is lost. Returns whether the file
    // is open.
    static bool install(const QString &path, Echo echo);
    // Gives Qt's messages back to the handler that was there before install.
    static void uninstall();

    // Whether the text is one of the sound system's notes that are said once a run.
    static bool isSoundServerNote(const QString &text);

    static constexpr qint64 kKeepBytes = 4 * 1024 * 1024;
};
