#include "Loading.h"
#include "ui_Loading.h"

#include <QGuiApplication>
#include <QMovie>
#include <QScreen>

namespace {
// Cleared by the destructor, so a window the window system closed (it deletes itself
// on close) never leaves a dangling current instance.
Loading *g_current = nullptr;
} // namespace

Loading::Loading(QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::Loading>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint
                   | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_DeleteOnClose);
    m_movie = std::make_unique<QMovie>(QStringLiteral("./Resources/loading.gif"));
    ui->label_loading->setMovie(m_movie.get());
    m_movie->start();
}

Loading::~Loading()
{
    if (g_current == this)
        g_current = nullptr;
    m_movie->stop();
    ui->label_loading->setMovie(nullptr);
}

Loading *Loading::instance(QWidget *parent)
{
    if (!g_current)
        g_current = new Loading(parent);
    return g_current;
}

void Loading::releaseInstance()
{
    delete g_current; // the destructor empties the pointer
}

void Loading::showTopmost()
{
    // setParent() drops the window type, so hand the flags back with it.
    setParent(nullptr, windowFlags());
    setWindowModality(Qt::ApplicationModal);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
    raise();
    activateWindow();
}
