// Renders windows of the client to PNG files, one mode per window:
//   orvex-screenshot OUT_DIR [MODE ...]     (no mode: all of them)
// The modes live beside this file, one file per area of the client (ShellShots.cpp,
// ConfigShots.cpp, ...). Dialogs and pages that show device settings run against
// simulated devices the tool starts for the purpose. Everything runs in a throw-away copy
// of the program folder's data files. Run it under a display (tools/screenshot.sh starts
// Xvfb); the simulator comes from $ORVEX_TOOLS_DIR.
#include "Screenshot.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        QStringList names;
        for (const auto &m : shot::modes())
            names << m.first;
        fprintf(stderr, "usage: orvex-screenshot OUT_DIR [MODE ...]\nmodes: %s\n", qPrintable(names.join(QLatin1Char(' '))));
        return 2;
    }
    const QString outDir = QDir(args.takeFirst()).absolutePath();
    QDir().mkpath(outDir);
    shot::setOutputDir(outDir);

    const QString programDir =
        QString::fromUtf8(qgetenv("ORVEX_PROGRAM_DIR").isEmpty() ? ORVEX_PROGRAM_DIR : qgetenv("ORVEX_PROGRAM_DIR"));
    QTemporaryDir folder;
    if (!shot::prepareProgram(programDir, folder.path()))
        return 1;

    if (args.isEmpty())
        for (const auto &m : shot::modes())
            args << m.first;
    int failures = 0;
    for (const QString &mode : qAsConst(args)) {
        const auto it = shot::modes().find(mode);
        if (it == shot::modes().end()) {
            fprintf(stderr, "unknown mode %s\n", qPrintable(mode));
            ++failures;
        } else if (!it->second.run()) {
            fprintf(stderr, "mode %s failed\n", qPrintable(mode));
            ++failures;
        }
    }
    shot::finishProgram();
    return failures == 0 ? 0 : 1;
}
