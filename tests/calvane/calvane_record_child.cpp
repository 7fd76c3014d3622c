// Records a clip into an MP4 file, then waits to be killed: the crash test's stand-in for
// a client that dies in the middle of a recording.
//
//   calvane_record_child <clip> <h264|h265> <output.mp4> <pictures>
//
// Writes <pictures> pictures (the clip's, repeated, at 25 per second) with one audio
// block each, prints "ready", and blocks until standard input closes; it then leaves
// without closing the file.
#include <AnnexB.h>
#include <MediaTools.h>

#include <Calvane.h>

#include <cstdio>
#include <unistd.h>

using namespace calvanetest;

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s clip h264|h265 output pictures\n", argv[0]);
        return 2;
    }
    const Codec codec = QByteArray(argv[2]) == "h265" ? Codec::H265 : Codec::H264;
    const QVector<AccessUnit> units = splitAccessUnits(fileContent(QString::fromLocal8Bit(argv[1])), codec);
    const int pictures = QByteArray(argv[4]).toInt();
    if (units.isEmpty())
        return 3;

    Calvane_init();
    void *writer = Calvane_Open(argv[3]);
    if (!writer)
        return 4;
    const FrameTime start{1700000000, 500000};
    for (int i = 0; i < pictures; ++i) {
        const FrameTime t = frameTime(start, i, 25);
        const QByteArray video = makeVideoFrame(units[i % units.size()], t, codec, 320, 240, quint32(i));
        const QByteArray audio = makeAudioFrame(audioBlock(i), t);
        if (!Calvane_SavePacket(writer, video.constData(), video.size()))
            return 5;
        Calvane_SavePacket(writer, audio.constData(), audio.size());
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    _exit(0);
}
