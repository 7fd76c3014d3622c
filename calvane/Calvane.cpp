// The exported C interface: handle bookkeeping around the writer and reader records.
#include "Calvane.h"

#include "CalvaneLog.h"
#include "FileDuration.h"
#include "HandleRegistry.h"
#include "Housekeeping.h"
#include "Mp4Reader.h"
#include "Mp4Writer.h"
#include "WholePicture.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>

using namespace calvane;

namespace {

// The registries are never destroyed: a host thread its drive held past the host's quit
// (a recording let go) closes its handle whenever the drive answers, after static
// destructors ran.
HandleRegistry<Mp4Writer> &writerRegistry()
{
    static HandleRegistry<Mp4Writer> &registry = *new HandleRegistry<Mp4Writer>;
    return registry;
}

HandleRegistry<Mp4Reader> &readerRegistry()
{
    static HandleRegistry<Mp4Reader> &registry = *new HandleRegistry<Mp4Reader>;
    return registry;
}

void reportInvalidHandle(const void *handle)
{
    calvaneLog("invalid handle %" PRIxPTR "\r\n", reinterpret_cast<uintptr_t>(handle));
}

template<class Record>
Record *lookUp(HandleRegistry<Record> &registry, void *handle)
{
    Record *record = registry.find(handle);
    if (!record)
        reportInvalidHandle(handle);
    return record;
}

} // namespace

extern "C" {

CALVANE_API void Calvane_init(void)
{
    // Make sure both registries exist before the housekeeping, so that they outlive it
    // at process exit.
    writerRegistry();
    readerRegistry();
    Housekeeping::instance().start();
}

CALVANE_API void Calvane_uninit(void)
{
    Housekeeping::instance().stop();
}

CALVANE_API void *Calvane_Open(const char *fileName)
{
    std::unique_ptr<Mp4Writer> writer = Mp4Writer::open(fileName);
    if (!writer)
        return nullptr;
    return writerRegistry().add(std::move(writer));
}

CALVANE_API void *Calvane_OpenAt(int folder, const char *name, int file)
{
    std::unique_ptr<Mp4Writer> writer = Mp4Writer::openAt(folder, name, file);
    if (!writer)
        return nullptr;
    return writerRegistry().add(std::move(writer));
}

CALVANE_API bool Calvane_SavePacket(void *writer, const void *frame, int length)
{
    Mp4Writer *record = lookUp(writerRegistry(), writer);
    if (!record) {
        errno = EBADF; // no file's verdict: the caller's mistake
        return false;
    }
    return record->savePacket(static_cast<const uint8_t *>(frame), length);
}

CALVANE_API bool Calvane_ShowFrom(void *writer, uint32_t sec, uint32_t usec)
{
    Mp4Writer *record = lookUp(writerRegistry(), writer);
    if (!record) {
        errno = EBADF;
        return false;
    }
    return record->showFrom(sec, usec);
}

CALVANE_API bool Calvane_ExpectBytes(void *writer, int64_t bytes)
{
    Mp4Writer *record = lookUp(writerRegistry(), writer);
    if (!record) {
        errno = EBADF;
        return false;
    }
    return record->expectBytes(bytes);
}

CALVANE_API int64_t Calvane_HeldBytes(void *writer)
{
    Mp4Writer *record = lookUp(writerRegistry(), writer);
    if (!record) {
        errno = EBADF;
        return -1;
    }
    return record->heldBytes();
}

CALVANE_API void Calvane_Close(void *writer)
{
    std::unique_ptr<Mp4Writer> record = writerRegistry().take(writer);
    if (!record) {
        reportInvalidHandle(writer);
        return;
    }
    record->close();
    Housekeeping::instance().retire(std::move(record));
}

CALVANE_API int64_t Calvane_GetFileDuration(const char *fileName)
{
    // From the file's own boxes: asking FFmpeg for a fragmented file's duration reads
    // its stream information, which decodes pictures at whatever size the file claims.
    return FileDuration::microseconds(fileName);
}

CALVANE_API int Calvane_FileHoldsPicture(const char *fileName)
{
    return WholePicture::of(fileName);
}

CALVANE_API void *Calvane_Demuxer_Open(const char *fileName, int baseSeconds)
{
    std::unique_ptr<Mp4Reader> reader = Mp4Reader::open(fileName, baseSeconds);
    if (!reader)
        return nullptr;
    return readerRegistry().add(std::move(reader));
}

CALVANE_API bool Calvane_Demuxer_getPacket(void *reader, void **buffer, int *length)
{
    Mp4Reader *record = lookUp(readerRegistry(), reader);
    if (!record || !buffer || !length)
        return false;
    uint8_t *frame = nullptr;
    if (!record->nextFrame(&frame, length))
        return false;
    *buffer = frame;
    return true;
}

CALVANE_API void Calvane_Demuxer_Release(void *buffer)
{
    delete[] static_cast<uint8_t *>(buffer);
}

CALVANE_API bool Calvane_Demuxer_Seek(void *reader, unsigned int seconds)
{
    Mp4Reader *record = lookUp(readerRegistry(), reader);
    return record && record->seek(seconds);
}

CALVANE_API bool Calvane_Demuxer_IFrameOnly(void *reader, bool on)
{
    Mp4Reader *record = lookUp(readerRegistry(), reader);
    if (!record)
        return false;
    record->setKeyFramesOnly(on);
    return true;
}

CALVANE_API void Calvane_Demuxer_Close(void *reader)
{
    std::unique_ptr<Mp4Reader> record = readerRegistry().take(reader);
    if (!record) {
        reportInvalidHandle(reader);
        return;
    }
    record->close();
    Housekeeping::instance().retire(std::move(record));
}

} // extern "C"
