// Opens an MP4 file with Calvane's reader as the local player does and reads it to its
// end, or to `limit` pictures: prints "opened <0|1> pictures <n> peak <KiB> cpu <s>",
// its own peak resident memory (the process spawning it shares its memory until it
// starts this program, which the kernel's figure for a child counts) and CPU time.
//
//   mp4files_open_child <file> <limit>
#include <Calvane.h>

#include <R6FrameHeader.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>

namespace {
long peakKiB()
{
    long peak = -1;
    if (FILE *status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1)
                break;
        std::fclose(status);
    }
    return peak;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const long limit = std::strtol(argv[2], nullptr, 10);
    Calvane_init();
    void *reader = Calvane_Demuxer_Open(argv[1], 0);
    long pictures = 0;
    if (reader) {
        void *frame = nullptr;
        int length = 0;
        while (pictures < limit && Calvane_Demuxer_getPacket(reader, &frame, &length)) {
            R6FrameHeader header;
            std::memcpy(&header, frame, sizeof header);
            pictures += header.uiFrameType != R6_FRAME_AUDIO ? 1 : 0;
            Calvane_Demuxer_Release(frame);
        }
        Calvane_Demuxer_Close(reader);
    }
    Calvane_uninit();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                       + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("opened %d pictures %ld peak %ld cpu %.3f\n", reader ? 1 : 0, pictures, peakKiB(), cpu);
    return 0;
}
