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
//
// A library may say the same thing for every packet or every byte of what it is handed
// (libpng of each repeated chunk, FFmpeg of each broken packet): thousands of lines a
// second, each a write of its own. What one source says is therefore bounded: a source
// is a line's level, its category and its text with every word holding a digit masked
// (so that "error while decoding MB 12 34" of one packet and "MB 13 34" of the next, or
// the same line of another decoder's address, are one source). A source writes up to
// kBurstLines lines at once and kLinesPerSecond more for each second after; the lines
// past that are counted, not written, and said in one line "repeated N times: <the last
// of them>" of the source's level and category, written before the source's next
// written line, or once a second has passed since the first line it counts (at the
// next line of any source, at a check the installing thread makes every second, or at
// the latest when the log ends or the client leaves through orvex::exitProcess, which
// skips the log's end), so that it comes out even when the source falls silent. A crash
// loses the count of its last second: the crash handler writes nothing but its report.
//
// Which legitimate lines meet the bound: a line the client says once (its start, a
// pointer to a crash report, an error said once) is a source's first and is written;
// a line said for each channel of a full wall of 64 panes at once, alike but for its
// numbers, is written whole (kBurstLines); a line the client says steadily, once a
// second for each of a few devices, stays under kLinesPerSecond. A fatal message is
// never folded. Time is the monotonic time of orvex::Clock.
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
    // Gives Qt's messages back to the handler that was there before install, after
    // writing what repeated lines it still counts.
    static void uninstall();

    // Whether the text is one of the sound system's notes that are said once a run.
    static bool isSoundServerNote(const QString &text);

    static constexpr qint64 kKeepBytes = 4 * 1024 * 1024;
    // What one source writes: at once, and for each second after.
    static constexpr int kBurstLines = 64;
    static constexpr int kLinesPerSecond = 10;
};
