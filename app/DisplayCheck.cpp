#include "DisplayCheck.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cstring>

namespace {

QString platformAsked(int argc, const char *const *argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return QString::fromLocal8Bit(argv[i + 1]);
    }
    return qEnvironmentVariable("QT_QPA_PLATFORM");
}

QString howToRun(const char *argv0)
{
    const QString program = QString::fromLocal8Bit(argv0 && *argv0 ? argv0 : "OrvexClient");
    // A virtual screen (Xvfb) would start a client nobody can see or click: the ways that
    // show its windows to a person are the only ones worth naming.
    return QStringLiteral("  On a desktop, start %1 from a terminal of the desktop session. From another machine's "
                          "desktop, log in with X forwarding (ssh -X) and start it there.")
        .arg(program);
}

} // namespace

QString missingDisplay(int argc, const char *const *argv)
{
    const QString platform = platformAsked(argc, argv);
    if (platform.isEmpty()) {
        // Qt may choose Wayland on a Wayland session: leave that choice to it.
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            return QString();
    } else if (platform != QLatin1String("xcb") && !platform.startsWith(QLatin1String("xcb:"))) {
        // Another platform (offscreen, wayland, vnc) or a list of fallbacks.
        return QString();
    }
    const QString display = qEnvironmentVariable("DISPLAY");
    const char *const program = argc > 0 ? argv[0] : nullptr;
    if (display.isEmpty()) {
        return QStringLiteral("There is no display (DISPLAY is not set), so the client has no screen to open its "
                              "windows on.\n")
            + howToRun(program);
    }
    // A local display is a socket of its X server; without one nothing answers there.
    static const QRegularExpression local(QStringLiteral("^:(\\d+)(\\.\\d+)?$"));
    const QRegularExpressionMatch match = local.match(display);
    if (match.hasMatch() && !QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + match.captured(1))) {
        return QStringLiteral("DISPLAY is %1, but no X server is running there, so the client has no screen to "
                              "open its windows on.\n")
                   .arg(display)
            + howToRun(program);
    }
    return QString();
}
