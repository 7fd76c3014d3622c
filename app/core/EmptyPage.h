#pragma once

#include <QWidget>

// A page whose content is still to come: it shows the client's mark, faint, in its
// middle, so the window looks calm rather than broken.
class EmptyPage : public QWidget
{
public:
    explicit EmptyPage(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
