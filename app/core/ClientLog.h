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
// kBurstLines lines and kBurstBytes bytes at once and kLinesPerSecond lines and
// kBytesPerSecond bytes more for each second after (a source of lines of 4000 characters
// writes four at once and one every two seconds after); the lines past that are counted,
// not written, and said in one line "repeated N times: <the last of them>" (its first
// kMostFoldedChars characters) of the source's level and category, written before the
// source's next written line, or once a second has passed since the first line it counts
// (at the next line of any source, at a check the installing thread makes every second,
// or at the latest when the log ends or the client leaves through orvex::exitProcess,
// which skips the log's end), so that it comes out even when the source falls silent. A
// crash loses the count of its last second: the crash handler writes nothing but its
// report.
//
// Which sources share the log: each kind of FFmpeg complaint of the decoders (all
// channels' alike, their addresses masked), the RTSP sessions' and the video decoder's
// refusals (alike for every channel, its address masked), the stream manager's, device,
// LAN search, upgrade and cloud notes (the device's address or serial masked), Qt's and
// the sound system's own warnings, and the log's own lines.
//
// Which legitimate lines meet the bound: a line the client says once (its start, a
// pointer to a crash report, an error said once) is a source's first and is written;
// a line said for each channel of a full wall of 64 panes at once, alike but for its
// numbers, is written whole (kBurstLines, lines of up to 256 bytes); a line the client
// says steadily, once a second for each of a few devices, stays under kLinesPerSecond
// and kBytesPerSecond. A fatal message is never folded. Time is the monotonic time of
// orvex::Clock.
//
// The whole log has a size too, for a client that runs for months beside a corrupt
// camera, a wall of them, or a LAN host that answers the search with garbage:
// - All sources together write at most kBytesPerMinute a minute (the minute begins at
//   the first line after the last one ended). Three parts of four are shared by every
//   line; the fourth, the reserve, is kept for warnings and errors (qWarning, qCritical):
//   * a source's first failure line of the minute is written whatever its part or the
//     table of sources holds: it may take the whole reserve, up to a sixteenth of it for
//     the first lines of all the sources of one origin (an origin's first such line
//     whatever its length), so that a part that makes a new kind of failure of each line
//     (a LAN host's garbage quoted into each) takes no more than that;
//   * the other failure lines take up to half the reserve: those of a quiet origin, the
//     sources of one category whose texts begin alike up to their first colon or closing
//     bracket ("rtsp:", "video decoder:", "[h264 @ 0x...]"), which said at most
//     kQuietBytes this minute, this line too; and those of a quiet source, one that said
//     at most kQuietBytes this minute and the minute before, of an origin that said more
//     (another camera's session refused beside one refused in several ways every second,
//     another decoder failing beside one that complains of every picture), up to a
//     sixteenth of the reserve for all the quiet sources of its origin (the first 32 it
//     counts).
//   A flood fills the shared part and says more than that, so the reserve is not its: the
//   first failure line of another source is written whatever the flood, unless more than
//   some 8 origins each make past the shared part new kinds of failure of 4 KiB in one
//   minute, which the client does not: its every line names its part before what a peer
//   sent. The lines past the minute are left out and counted, and one line "N lines left
//   out (...): <count> of <origin>, ..." says so when the minute ends, naming the two
//   origins that lost most. A source's fold line that finds the minute full keeps its
//   count and comes out in a later minute. What the client says at start, a wall of 64 panes opening (a few lines
//   each), a handful of devices failing each second and a decoder's complaints of a few
//   streams at their per-source rate stay well under it.
// - The file is kept aside when it reaches kKeepBytes, as at the start: the file goes
//   to "<path>.1", "<path>.1" to "<path>.2" and so on up to kKeptFiles old files; older
//   ones (and any "<path>.<number>" beyond the kept count) are removed. The log never
//   holds more than (kKeptFiles + 1) files of kKeepBytes and a line each (20 MiB); at
//   kBytesPerMinute the kept files cover at least the last hour. A file appended to at
//   the start counts with the bytes it holds.
// - A line's text is cut at kMostLineChars: a device's reply or a path quoted whole
//   fits, a megabyte a broken peer sent does not.
// - The table of sources holds at most kMostSources, as does the minute's table of
//   origins: past that (a LAN host making a new source of every answer) the new ones
//   share one, whose lines are bounded and folded as any one source's, and which is no
//   quiet origin. Debug and info lines take at most three quarters of either table, so
//   that a flood of them leaves failure lines places of their own; and a source's first
//   failure line of the minute past the full table is said as a new source's, up to
//   kBurstLines of one origin a minute. A source leaves the table once it has its whole
//   allowance back and nothing counted, a second after a single line. The minute
//   remembers which sources it wrote a failure line of: no more than the lines it wrote.
class ClientLog
{
public:
    enum class Echo { None, Terminal };

    // What the log may hold and write; the constants below unless a test asks for less.
    struct Bounds
    {
        qint64 fileBytes;
        int keptFiles;
        qint64 bytesPerMinute;
        int sources;
    };

    // The file beside the executable's data: OrvexClient.log in the program folder.
    static QString defaultPath();

    // Sends Qt's messages to the file at path from now on (an earlier install is
    // replaced). A file that has grown to kKeepBytes is kept as "<path>.1" (the older
    // ones moved up, see above) and a new one started, at the start as while it runs.
    // When the file cannot be opened the lines go to the terminal, so that nothing is
    // lost. Returns whether the file is open.
    static bool install(const QString &path, Echo echo);
    static bool install(const QString &path, Echo echo, const Bounds &bounds);
    // Gives Qt's messages back to the handler that was there before install, after
    // writing what repeated lines it still counts.
    static void uninstall();

    // Whether the text is one of the sound system's notes that are said once a run.
    static bool isSoundServerNote(const QString &text);

    // How many sources the log remembers now (for tests).
    static int sourcesHeld();

    static constexpr qint64 kKeepBytes = 4 * 1024 * 1024;
    static constexpr int kKeptFiles = 4;
    static constexpr qint64 kBytesPerMinute = 256 * 1024;
    static constexpr int kMostLineChars = 4000;
    static constexpr int kMostFoldedChars = 200; // of the last line a fold line quotes
    static constexpr int kMostSources = 256;
    // What one source writes: at once, and for each second after.
    static constexpr int kBurstLines = 64;
    static constexpr int kLinesPerSecond = 10;
    static constexpr qint64 kBurstBytes = 16 * 1024;
    static constexpr qint64 kBytesPerSecond = 2 * 1024;
    // One part of this many of the minute's bytes is kept for warnings and errors of
    // origins that said at most kQuietBytes in the minute.
    static constexpr int kReservePart = 4;
    static constexpr qint64 kQuietBytes = 2 * 1024;
    // The quiet sources of an origin that says more take up to one part of this many of
    // the reserve, and so do the first failure lines of an origin's sources.
    static constexpr int kReserveShares = 16;
    // Lines that are no source's first failure line of the minute take at most one part
    // of this many of the reserve.
    static constexpr int kFirstsPart = 2;

    static Bounds defaultBounds() { return {kKeepBytes, kKeptFiles, kBytesPerMinute, kMostSources}; }
};
