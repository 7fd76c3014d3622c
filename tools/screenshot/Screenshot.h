#pragma once

// The shared part of orvex-screenshot: where pictures go, how a window is shown, settled
// and grabbed, and the simulated devices that dialogs and pages are filled from. Each
// area of the client keeps its modes in a file of its own (ShellShots.cpp,
// ConfigShots.cpp, ...) and registers them with a static ShotModes object.
#include <QPixmap>
#include <QSize>
#include <QString>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <utility>

class DeviceSim;
class MainDlg;
class QDialog;
class QWidget;

namespace shot {

// The serial numbers the simulated camera and recorder are known by.
extern const QString kCamera;
extern const QString kRecorder;
// The size the main window comes up at when it is not maximised.
extern const QSize kDefaultMainSize;

using Mode = std::function<bool()>;

struct ShotMode {
    QString area; // the group of windows the mode belongs to ("shell", "camera", ...)
    Mode run;
};

// Registers modes by name under an area; construct one static object per file.
struct ShotModes {
    ShotModes(const QString &area, std::initializer_list<std::pair<QString, Mode>> modes);
};
const std::map<QString, ShotMode> &modes();

// Sets up the process as the client's start-up does, in a throw-away copy of the
// program folder's data files at programDir: language, font, style sheet, database,
// the built-in administrator logged in. False, with the reason printed, on failure.
bool prepareProgram(const QString &programDir, const QString &copyDir);
// Undoes what prepareProgram and the modes set up.
void finishProgram();

// The size the main window and the pages of its are shown at: kDefaultMainSize unless
// set. When set, every window a mode shows is brought to that size, as far as its
// maximum size allows (a maximised window on a screen of that size).
QSize mainSize();
void setScreenSize(const QSize &size);

// What a mode does with the window it has brought up: by default the window's picture
// (or the given one) is written as <mode>.png in the output folder; the layout test
// checks the window instead.
using Capture = std::function<bool(QWidget *window, const QString &mode, const QPixmap &picture)>;
void setCapture(const Capture &capture);
bool capture(QWidget *window, const QString &mode, const QPixmap &picture = QPixmap());

// Runs the event loop for a while, so that timers and loads happen.
void settle(int ms);
// Writes the picture as <mode>.png in the output folder.
bool write(const QPixmap &pixmap, const QString &mode);
// Shows the window, lets its pages load, runs the steps that lead to the view to render
// and grabs it. Closed afterwards, unless the caller owns the window.
bool save(QWidget *window, const QString &mode, bool closeAfter = true, const std::function<void()> &steps = {});
// A main window of the login mode at the judged size; its teardown runs when deleted.
std::unique_ptr<MainDlg> mainWindow(int loginMode);
// A dialog of the main window, rendered on its own.
bool saveMainDialog(const QString &mode, const std::function<QDialog *(QWidget *)> &make);

// Starts the simulated camera and recorder and makes them known to the pages, once;
// false when they could not be started or logged in to.
bool simulated();
DeviceSim &cameraSim();
DeviceSim &recorderSim();

// Sets a file of the program folder aside for the life of the object and puts it back
// afterwards: for windows that show what happens when the file is missing.
class FileAside
{
public:
    explicit FileAside(const QString &path);
    ~FileAside();
    FileAside(const FileAside &) = delete;
    FileAside &operator=(const FileAside &) = delete;

private:
    QString m_path;
    QString m_aside;
    bool m_moved = false;
};

// Set up by main before any mode runs.
void setOutputDir(const QString &dir);
// Stops the simulated devices.
void shutdown();

} // namespace shot
