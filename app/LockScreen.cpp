#include "LockScreen.h"
#include "ui_LockScreen.h"

#include "Globals.h"
#include "Translate.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPropertyAnimation>

LockScreen::LockScreen(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::LockScreen>())
{
    ui->setupUi(this);
    // No title-bar buttons: the dialog closes only on the right password.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(translate(QStringLiteral("MainDlg.LockScreen")));
    ui->label_text->setText(translate(QStringLiteral("LockScreen.PleaseInputPwd")));
    ui->btn_confirm->setText(translate(QStringLiteral("Public.Confirm")));
    connect(ui->btn_confirm, SIGNAL(clicked()), this, SLOT(slot_confirm()));
}

LockScreen::~LockScreen() = default;

void LockScreen::slot_confirm()
{
    if (ui->edit_password->text() == g_sessionPassword) {
        m_unlocked = true;
        close();
    } else {
        shakeWidget(ui->edit_password, 5);
    }
}

void LockScreen::reject()
{
    if (m_unlocked)
        QDialog::reject();
}

void LockScreen::closeEvent(QCloseEvent *event)
{
    // A window-manager close arrives here without passing reject(); while locked it
    // must neither hide nor delete the dialog.
    if (!m_unlocked) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void LockScreen::keyPressEvent(QKeyEvent *event)
{
    // Escape must not unlock, and Return in the field does not confirm.
    event->accept();
}

void LockScreen::shakeWidget(QWidget *target, int offset)
{
    const int x = target->pos().x();
    const int y = target->pos().y();
    const QSize size = target->size();
    // Owned by the target, so a field that goes away takes its animation along.
    auto *animation = new QPropertyAnimation(target, "geometry", target);
    animation->setEasingCurve(QEasingCurve::InOutSine);
    animation->setDuration(500);
    animation->setStartValue(QRect(QPoint(x, y), size));
    int d = offset;
    for (int i = 1; i < 20; ++i) {
        if (i % 2 == 1)
            d = -d;
        animation->setKeyValueAt(i / 20.0, QRect(QPoint(x + d, y), size));
    }
    animation->setEndValue(QRect(QPoint(x, y), size));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
