#pragma once

#include <QObject>
#include <QPoint>

class QAction;
class QDialog;
class QMenu;
class QPushButton;
class QToolButton;
class QWidget;

// The main window's own frame: dragging it by its title bar, maximising it with its
// button, and the tool menu behind the user button (start with the system, lock screen,
// change of user, password, about). Change of user belongs to the window: the frame
// only asks for it.
class MainDlgFrame : public QObject
{
    Q_OBJECT
public:
    MainDlgFrame(QDialog *window, QWidget *titleBar, QPushButton *maxButton, QToolButton *userButton);

    // Maximised to normal and back; the button shows the state.
    void toggleMaximized();

signals:
    void changeUserRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildToolMenu();
    void onStartWithSystem();

    QDialog *m_window;
    QWidget *m_titleBar;
    QPushButton *m_maxButton;
    QToolButton *m_userButton;
    bool m_maximized = false;
    bool m_dragging = false;
    QPoint m_dragOffset;
    QMenu *m_toolMenu = nullptr;
    QAction *m_actionAuto = nullptr;
};
