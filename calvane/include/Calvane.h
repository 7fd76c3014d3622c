#ifndef CALVANE_H
#define CALVANE_H

/*
 * Calvane: MP4 files from media frames (36-byte frame header + payload) and back.
 *
 * Handles are opaque; every function may be called from any thread, but one handle is
 * used by one thread at a time and must not be closed while another thread is inside a
 * call on it. Diagnostics are single lines on standard output.
 *
 * A file being written is kept playable at all times: if the process dies, the file holds
 * everything up to its last completed fragment (about two seconds at most are lost); until
 * the first fragment is complete, it is empty.
 * Calvane_Close turns it into a regular MP4 in place; the media is written once.
 */

#include <stdbool.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(CALVANE_BUILDING)
#    define CALVANE_API __declspec(dllexport)
#  else
#    define CALVANE_API __declspec(dllimport)
#  endif
#else
#  define CALVANE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Once per process (again after Calvane_uninit): starts the clean-up of closed handles. */
CALVANE_API void Calvane_init(void);
/* Stops the clean-up of closed handles. */
CALVANE_API void Calvane_uninit(void);

/* Creates (or empties) fileName and returns a writer, or NULL; NULL too when fileName is
 * a symbolic link (never followed: ELOOP), names a file that has other names as well
 * (EMLINK), or when an open writer of this process writes that file (under any of its
 * names). Nothing but an empty file exists until the first fragment is complete: the
 * first key frame whose parameter sets parse and the pictures up to the next key frame
 * (or two seconds of them). */
CALVANE_API void *Calvane_Open(const char *fileName);
/* The writer for a file the caller has opened itself: `file` is a descriptor open for
 * writing on a regular file, which `name` (one name, no slash) names inside the folder
 * open on the descriptor `folder`. The file is emptied and written through `file` alone;
 * it is never opened again by name, so whoever may rename within the folder cannot send
 * the bytes elsewhere. The folder and name only make the name durable and, at
 * Calvane_Close, tell whether the name still names the file (a file removed or replaced
 * while written is not finished). Both descriptors are duplicated: the caller closes its
 * own when it likes. NULL (errno set) when either is not open, name is not one name, the
 * file is no regular file or has another name too, or an open writer of this process
 * writes it. */
CALVANE_API void *Calvane_OpenAt(int folder, const char *name, int file);
/* Called before the first frame: the file shows only what presents at or after sec.usec
 * of the frames' own clock, while it still begins at the key frame before that time (a
 * recording restarted within a group of pictures, or a new day's file, begins at the
 * group's key frame but must not show again what the file before it holds). Pictures
 * before that time, which later pictures refer to, are kept but not shown: the video edit
 * list begins at it, and Calvane_Demuxer_getPacket hands them out marked
 * kR6FrameDecodeOnly. Sound before it is left out (ENODATA); sound from it on plays that
 * long after the file's start. The file's time 0, and its duration, count from it. A time
 * at or before the first key frame changes nothing. Until a picture presenting at or
 * after it is taken, nothing reaches the file: the frames taken meanwhile are held back
 * (Calvane_SavePacket answers EINPROGRESS), a file whose pictures all present before it
 * stays empty (Calvane_FileHoldsPicture 0), and a crash meanwhile loses only what the
 * file before it holds. A later key frame at or before that time, while everything is
 * still held back, begins the file again there: the groups before it are dropped, so
 * that the file decodes no more than the group it shows from. False, with errno EINVAL
 * once a frame was offered to the writer (taken or not) or for a file that is not an
 * MP4, EBADF when the handle is no open writer. */
CALVANE_API bool Calvane_ShowFrom(void *writer, uint32_t sec, uint32_t usec);
/* Called before handing over frames that the file holds back together (those up to the
 * first picture shown, after Calvane_ShowFrom): they come to about `bytes` bytes (their
 * lengths, headers included), and the room to hold them is made once, at that size, not
 * grown as they come, which would hold up to three times as much at moments. Such a
 * group's room is given back as soon as the fragment holding it is written. A hint only:
 * frames beyond it are still taken, and room is made for no more than a fragment holds at
 * most. False, with errno EBADF when the handle is no open writer, EINVAL when the file
 * could not begin. */
CALVANE_API bool Calvane_ExpectBytes(void *writer, int64_t bytes);
/* How many bytes of the frames it took the writer still holds in memory, not yet written
 * to the file: the fragment in progress (while frames are held back, all of them). A
 * caller that counts what it handed over against a budget of its own learns here when
 * those bytes have left the writer's memory. -1, with errno EBADF, when the handle is no
 * open writer. */
CALVANE_API int64_t Calvane_HeldBytes(void *writer);
/* Writes one frame (header + payload, length = 36 + payload). Pictures come in decode
 * order (as an encoder emits them), each stamped with its presentation time: pictures
 * that present before a picture decoded earlier (B-pictures) keep their times. A video
 * frame without a slice (parameter sets, SEI or delimiters alone) is no sample of its own:
 * its units go in front of the next picture's, in that picture's sample, and the frame is
 * answered as taken (EINPROGRESS while the file holds frames back); before the first key
 * frame it is left out (ENODATA), its units carried all the same, so that a key frame
 * without sets of its own may begin the file.
 * True only when the frame is in the file. False, with errno:
 *  - EINPROGRESS when the file took the frame but holds it back (Calvane_ShowFrom): no
 *    picture presenting at or after the time the file shows from came yet. It reaches the
 *    file (a picture not shown, sound at or after that time) when such a picture is taken,
 *    and never when the file is closed first or a later key frame begins it again. Nothing
 *    against the frame or the disk; only a file given a time to show from answers so;
 *  - ENODATA when the file left the frame out and goes on, lacking nothing its pictures
 *    refer to: pictures before the first key frame with usable parameter sets (a key
 *    frame without parameter sets waits for one with them), pictures following that key
 *    frame that present before it (they refer to a picture before it), sound before that
 *    key frame, sound it cannot place (malformed, empty, not later than the block before,
 *    stamped before the first key frame), frame types the file does not hold. A
 *    recording of sound alone therefore takes no frame and stays an empty file;
 *  - EINVAL when the file refused the frame and goes on: malformed; a picture presenting
 *    at or before a picture of an earlier fragment (the pictures before the last key
 *    frame, or two seconds back), at the time of another picture since, a key frame
 *    presenting at or before a picture since the last key frame, a picture too far ahead
 *    of the latest since the last key frame, a picture presenting so long before pictures
 *    that decode before it that the file cannot carry how long after their decode times
 *    they present (50 minutes at most); of another codec, a picture whose parameter sets
 *    code a picture larger than a device sends or (a key frame's) do not parse; the
 *    pictures that follow a key frame refused for any of these up to the next key frame
 *    it takes, and those following that one that present before it (they refer to the
 *    pictures refused); a refused first key frame leaves the file waiting for the next;
 *  - EIO when a write to the file failed (or the file could not begin);
 *  - EBADF for a handle that is not an open writer. */
CALVANE_API bool Calvane_SavePacket(void *writer, const void *frame, int length);
/* Finishes the file and invalidates the handle. */
CALVANE_API void Calvane_Close(void *writer);
/* Duration of an MP4 file in microseconds; 0 when it cannot be read. */
CALVANE_API int64_t Calvane_GetFileDuration(const char *fileName);
/* Whether an MP4 file holds a whole picture: 1 when the bytes of one lie in the file where
 * its index (movie box or fragment) places them, even in a fragment the end of the file
 * cut off behind it; 0 when none does (no file content, no index, or an index whose
 * pictures are not in the file); -1 when it cannot be told (the file does not open or is
 * a symbolic link, or its index cannot be followed). The same reading of the boxes as
 * Calvane_GetFileDuration, which measures only fragments that lie whole in the file. */
CALVANE_API int Calvane_FileHoldsPicture(const char *fileName);

/* Opens an MP4 file for reading; every frame time gets baseSeconds added. NULL on failure,
 * and for a file whose index claims what its bytes cannot hold (more samples than its
 * tables' boxes carry, samples of no bytes, chunks placing other counts than the track
 * has), whose edit list plays a track more than once, whose boxes read whole hold more
 * than such a box needs, or whose index would cost more than its media allows: such a
 * file is refused before any sample table is read in. So is one whose samples, as the
 * demuxer sizes and places them, hand out more bytes than the file stores, before any of
 * them is read. A file cut off inside a fragment plays the fragments that lie whole in
 * it, as Calvane_GetFileDuration counts. */
CALVANE_API void *Calvane_Demuxer_Open(const char *fileName, int baseSeconds);
/* The next frame in *buffer (give it back with Calvane_Demuxer_Release) and its total
 * length in *length; false at the end of the file or on an error. Pictures come in decode
 * order, each stamped with its presentation time. */
CALVANE_API bool Calvane_Demuxer_getPacket(void *reader, void **buffer, int *length);
/* Frees a frame returned by Calvane_Demuxer_getPacket; any thread. */
CALVANE_API void Calvane_Demuxer_Release(void *buffer);
/* Goes to the key frame at or before the given absolute second (baseSeconds included). */
CALVANE_API bool Calvane_Demuxer_Seek(void *reader, unsigned int seconds);
/* Delivers key frames (and audio) only while on. */
CALVANE_API bool Calvane_Demuxer_IFrameOnly(void *reader, bool on);
/* Closes the file and invalidates the handle. */
CALVANE_API void Calvane_Demuxer_Close(void *reader);

#ifdef __cplusplus
}
#endif

#endif /* CALVANE_H */
