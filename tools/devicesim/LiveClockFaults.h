#pragma once

#include <QJsonObject>
#include <QString>

#include <gst/gst.h>

#include <memory>
#include <mutex>
#include <vector>

// A camera whose clock is off, as the RTP stamps of its live video show it: every picture
// stamped like the first, a random stamp a picture, each picture's stamp shifted by the
// next of a cycle of offsets (5 s ahead and 5 s back in turn, every other one 1.9 s
// ahead), one picture a while into the stream stamped far ahead, or every B-picture (one
// stamped before a picture sent ahead of it) stamped early. The stamps are rewritten as
// the packets leave the payloader, so the pictures keep their pace (a stamp ahead of the
// stream's time would otherwise hold the packet back that long); sound keeps its stamps.
// What is set applies to every live video stream from its next picture on, each counting
// its pictures from there.
class LiveClockFaults
{
public:
    struct Settings
    {
        bool alike = false;
        bool random = false;
        std::vector<qint64> cycleMs;
        qint64 strayAtMs = -1; // the first picture this far into the stream (-1: none)
        qint64 strayMs = 0;    // is stamped this much later
        qint64 bPicturesMs = 0;

        bool any() const { return alike || random || !cycleMs.empty() || strayAtMs >= 0 || bPicturesMs != 0; }
    };

    // {"alike": true}, {"random": true}, {"cycleMs": [ms, ...]}, {"strayAtMs": n,
    // "strayMs": n}, {"bPicturesMs": n}, or several of them ({} none); false, saying why,
    // for anything else.
    static bool parse(const QJsonObject &json, Settings *settings, QString *error);

    LiveClockFaults();
    void set(const Settings &settings);
    // Rewrites the stamps of the packets a live video payloader sends; the payloader may
    // outlive this object.
    void attach(GstElement *payloader) const;

private:
    struct Shared
    {
        std::mutex mutex;
        Settings settings;
        quint64 generation = 0; // counts the settings made
    };
    struct Stream;
    static GstPadProbeReturn onPackets(GstPad *pad, GstPadProbeInfo *info, gpointer data);

    std::shared_ptr<Shared> m_shared;
};
