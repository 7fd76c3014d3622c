#pragma once

#include <QDialog>
#include <memory>

class QMovie;
namespace Ui {
class Loading;
}

// The one wait window: frameless, always on top, modal, with the animation
// "./Resources/loading.gif". Shown around each blocking device call:
//   Loading::instance()->showTopmost(); ...call...; Loading::releaseInstance();
class Loading : public QDialog
{
public:
    explicit Loading(QWidget *parent = nullptr);
    ~Loading() override;

    // The current wait window, created on the first call after start or after a release.
    static Loading *instance(QWidget *parent = nullptr);
    // Deletes the current wait window, if any.
    static void releaseInstance();

    // Detaches the window from any parent, makes it modal and shows it above every other
    // window. Returns at once.
    void showTopmost();

    QMovie *movie() const { return m_movie.get(); }

private:
    std::unique_ptr<Ui::Loading> ui;
    std::unique_ptr<QMovie> m_movie;
};
