// Fuzz target: any byte string as an MP4 file through the reading of its boxes, for its
// duration (every box) and for whether it holds a whole picture (up to the first). The
// readers take a file name, so every input is written to one scratch file first, in
// memory where there is a file system there (rewriting a file on a disk waits for it).
#include "FileDuration.h"
#include "WholePicture.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
    return 0;
}
