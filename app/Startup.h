#pragma once

#include <QString>
#include <functional>

// Services start-up calls that live in other parts of the client. Each one left empty
// is skipped (the login and main-window runners fall back to the built-in ones).
struct StartupServices {
    // Each service left empty runs the real one.
    // Opens the client database; start-up goes on whatever the outcome.
    std::function<void()> openDatabase;
    // Registers the meta-types that cross threads in queued signals.
    std::function<void()> registerMetaTypes;
    // Logs in to a cloud account (account, password); true on success.
    std::function<bool(const QString &, const QString &)> cloudLogin;
    // Runs the Login dialog modally and returns its result.
    std::function<int()> runLogin;
    // Creates the main window and runs it modally, returning its result.
    std::function<int()> runMainWindow;
};

// The whole start-up of the client: application object, crash handler, program folder,
// language, single-instance guard, shared resources, default administrator, login
// (automatic or through the Login dialog) and the event loop. Returns the exit code.
int runClient(int argc, char **argv, const StartupServices &services = StartupServices());

// The application font (14 px) and the style sheet "./qss/orvexclient.qss".
void setApplicationFont();
void setStyleSheet(class QApplication &app);

// The program file name from argv[0]: the part after the last path separator.
QString programFileName(const char *argv0);

// The name of the single-instance guard.
extern const char *const kSingleInstanceName;
