// Fuzz target: any byte string as an MP4 file through the reading of its boxes, for its
// duration (every box) and for whether it holds a whole picture (up to the first), and
// through the view of it that the reader hands to the demuxer after judging its boxes. The
// readers take a file name, so every input is written to one scratch file first, in
// memory where there is a file system there (rewriting a file on a disk waits for it).
#include "BoxFile.h"
#include "FileDuration.h"
#include "FileView.h"
#include "WholePicture.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

std::string g_path;
int g_fd = -1;
volatile int64_t g_sink;

void removeScratch()
{
    if (!g_path.empty())
        ::unlink(g_path.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (g_fd < 0) {
        const char *tmp = std::getenv("TMPDIR");
        const char *folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : tmp && *tmp ? tmp : "/tmp";
        std::string pattern = std::string(folder) + "/fuzz_mp4boxes.XXXXXX";
        g_fd = ::mkstemp(pattern.data());
        if (g_fd < 0)
            std::abort();
        g_path = pattern;
        std::atexit(removeScratch);
    }
    if (::ftruncate(g_fd, 0) != 0)
        std::abort();
    for (std::size_t written = 0; written < size;) {
        const ssize_t n = ::pwrite(g_fd, data + written, size - written, static_cast<off_t>(written));
        if (n <= 0)
            std::abort();
        written += static_cast<std::size_t>(n);
    }
    const calvane::MovieFacts facts =
        calvane::FileDuration::read(g_path.c_str(), calvane::FileDuration::Walk::Whole);
    const calvane::WholePicture::Answer picture = calvane::WholePicture::of(g_path.c_str());
    // The question stops at the first picture; the whole walk finds it too.
    if (picture == calvane::WholePicture::Whole && facts.picture != calvane::MovieFacts::Picture::Whole)
        std::abort();
    g_sink = facts.microseconds + picture;

    // The reader's walk over the same file, and its view read whole: no longer than the
    // file, its bytes the file's but for the types of the boxes it hides.
    auto file = std::make_unique<calvane::BoxFile>();
    if (!file->open(g_path.c_str()))
        return 0;
    calvane::MovieFacts judged = calvane::FileDuration::read(*file, calvane::FileDuration::Walk::Whole);
    if (judged.microseconds != facts.microseconds || judged.wholeEnd > size)
        std::abort();
    std::vector<std::uint8_t> expected(data, data + judged.wholeEnd);
    for (std::uint64_t box : judged.hidden)
        for (std::uint64_t i = 0; i < 4; ++i)
            if (box + 4 + i < expected.size())
                expected[box + 4 + i] = "free"[i];
    calvane::FileView view(std::move(file), judged.wholeEnd, std::move(judged.hidden));
    std::uint8_t block[4096];
    for (std::uint64_t at = 0;;) {
        const std::int64_t n = view.read(block, sizeof block);
        if (n < 0)
            std::abort();
        if (n == 0)
            break;
        if (std::memcmp(block, expected.data() + at, static_cast<std::size_t>(n)) != 0)
            std::abort();
        at += static_cast<std::uint64_t>(n);
    }
    if (view.position() != judged.wholeEnd || (view.seek(judged.wholeEnd + 1)))
        std::abort();
    return 0;
}
