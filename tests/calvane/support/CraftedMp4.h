#pragma once

// MP4 files put together box by box, whose fields claim what a test needs: fragmented
// recordings of a few tracks, movies of thousands of tracks, fragment headers of a
// million boxes, runs of millions of samples left as holes of a sparse file, and files of
// pictures whose parameter sets claim any size (put together, never decoded).
#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

namespace calvanetest {
namespace crafted {

constexpr quint32 kVideo = 1;
constexpr quint32 kTicksPerSample = 40; // of a time scale of 1000: 25 pictures a second
constexpr qint64 kMiB = 1024 * 1024;

QByteArray u32(quint32 v);
QByteArray u64(quint64 v);
QByteArray box(const char *type, const QByteArray &content);
QByteArray fullBox(const char *type, quint8 version, quint32 flags, const QByteArray &content);

// A movie box as a fragmented recording begins: empty sample tables, and the fragments'
// defaults of every track. Track `video` holds the pictures, the others sound.
QByteArray movie(int tracks, int video = int(kVideo));

// One track fragment of `sizes.size()` samples of the track, its data box behind the
// fragment header; `padding` goes into the header after the track fragment.
QByteArray fragment(quint32 track, quint64 decodeTime, const QVector<quint32> &sizes,
                    const QByteArray &padding = QByteArray());

// A second of pictures, from `second` on.
QByteArray secondOfPictures(quint64 second, const QByteArray &padding = QByteArray());

// `count` free boxes of 8 bytes.
QByteArray tinyBoxes(quint64 count);

// Writes a file as pieces with holes between them: a sparse file that reports its
// whole size and takes the room of its pieces.
using Pieces = QVector<QPair<qint64, QByteArray>>; // where each piece lies
bool writeSparse(const QString &path, const Pieces &pieces, qint64 size);

// A fragment header whose run lists `count` samples by their sizes, its entries left as
// a hole (all zeros: pictures of no bytes), and its empty data box; *end is where the
// next piece goes.
Pieces hollowFragment(qint64 at, quint64 decodeTime, quint32 count, qint64 *end);

// A fragment header of 16 MiB, nearly all of it one free box left as a hole, before a
// track fragment of one picture.
Pieces roomyFragment(qint64 at, quint64 decodeTime, qint64 *end);

// `fragments` of those from `at` on, a second apart.
Pieces roomyFragments(qint64 at, int fragments, qint64 *end);

// A fragment whose one run gives every sample a duration and a size of its own (they
// must be as many), its data box behind it.
QByteArray fragmentOfRun(quint32 track, quint64 decodeTime, const QVector<quint32> &durations,
                         const QVector<quint32> &sizes);

// A finished recording of one video track whose tables claim `samples` pictures over
// `seconds`, in one chunk: the sizes' entries are a hole of the file (all zeros), the
// data box behind them holds a picture's worth of bytes. *end is the file's size.
Pieces hollowMovie(quint32 samples, quint32 seconds, qint64 *end);

// A finished recording of one video track of `samples` pictures of `size` bytes each, 25
// a second, in one chunk: its tables state one size for all (no entry a sample), or with
// `listed` the size of each, and its data box holds their bytes, as a hole of the file
// when `hole`. *end is the file's size.
Pieces uniformMovie(quint32 samples, quint32 size, bool hole, qint64 *end, bool listed = false);

// An MP4 file of the pictures of an Annex-B stream (H.264, or H.265 with `h265`) at 25 a
// second, put together as a muxer copies a stream, without a picture decoded: the first
// parameter sets of the stream in the decoder configuration (its size as their SPS
// shows it), every picture with all its NAL units behind four-byte lengths, a key frame
// where the stream has one. Regular: the data box first, the movie box behind it, so
// that the movie box may change size; fragmented: an empty movie box, then a fragment
// from every key frame on, its offsets counted from its own header.
QByteArray pictureFile(const QByteArray &annexB, bool h265, bool fragmented);

// A file of `count` tiny 160x120 H.264 pictures at 25 a second, a key frame every
// `group` (pictureFile).
QByteArray tinyPictures(int count, bool fragmented, int group = 25);

// Boxes of a file named by their path from the top: each the first of its type inside
// the one before ("stsd" reaches its first sample entry by its type, a visual sample
// entry its boxes behind its fields). Where the last of them begins; -1 when it is not
// there.
using BoxPath = QList<QByteArray>;
int boxAt(const QByteArray &file, const BoxPath &path);
// The file with `content` put at the end of the last box of the path, or with that box's
// content replaced by it, the boxes around it grown or shrunk to match. Nothing behind
// the box moves in a file of pictureFile but other boxes of its movie box and, in a
// fragmented one, whole fragments, whose offsets count from their own headers. Empty
// when the path is not there.
QByteArray appendedTo(const QByteArray &file, const BoxPath &path, const QByteArray &content);
QByteArray withContent(const QByteArray &file, const BoxPath &path, const QByteArray &content);
// The file with the content of the last box of the path grown by `hole` bytes of zeros
// that are a hole of the file (writeSparse); *size is the file's.
Pieces grownByHole(const QByteArray &file, const BoxPath &path, qint64 hole, qint64 *size);

// An edit list of (duration, media time) edits, a media time of -1 an empty edit; its
// count `count` when given, else the number of edits.
QByteArray editList(const QVector<QPair<quint32, qint32>> &edits, qint64 count = -1);
// The same of 64-bit durations and media times (a list of version 1).
QByteArray wideEditList(const QVector<QPair<quint64, qint64>> &edits);

// The movie box's header of a file with its time scale changed to `timescale`.
QByteArray withMovieTimescale(const QByteArray &file, quint32 timescale);

// The first track of a file (pictureFile's), as a box of its own, named `id`.
QByteArray trackOf(const QByteArray &file, quint32 id);
// A track named `id` of G.711 µ-law sound at 8,000 samples a second: `samples` of a byte
// each, one chunk of them at `offset`.
QByteArray soundTrack(quint32 id, quint32 samples, quint32 offset);
// A regular file (pictureFile's) with `tracks` in place of its movie box's tracks.
QByteArray withTracks(const QByteArray &file, const QByteArray &tracks);

} // namespace crafted
} // namespace calvanetest
