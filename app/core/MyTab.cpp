#include "MyTab.h"
#include "ui_MyTab.h"

MyTab::MyTab(QWidget *parent) : QWidget(parent), ui(std::make_unique<Ui::MyTab>())
{
    ui->setupUi(this);
}

MyTab::~MyTab() = default;

void MyTab::setName(const QString &name)
{
    m_name = name;
}

void MyTab::setText(const QString &text)
{
    ui->label->setText(text);
}

QString MyTab::text() const
{
    return ui->label->text();
}

void MyTab::setSelected(bool selected, const QString &side)
{
    // Colours of the dark theme: the selected tab takes the page's background and opens
    // towards it, so tab and page read as one sheet.
    if (selected)
        setStyleSheet(QStringLiteral("QWidget{border: 1px solid #3a3f47;border-%1: 1px solid #1b1d21;"
                                     "background-color: #1b1d21;}QLabel{color: #4aa3f0;}")
                          .arg(side, 0));
    else
        setStyleSheet(QStringLiteral("QWidget{border: none;}QLabel{color: #9aa0a8;}"));
}

void MyTab::enterEvent(QEvent *event)
{
    Q_UNUSED(event);
    emit sig_enter(m_name);
}
