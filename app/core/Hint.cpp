#include "Hint.h"
#include "ui_Hint.h"

#include "Translate.h"

#include <QLayout>
#include <QScreen>
#include <QStyle>
#include <QTextDocument>
#include <QtMath>

namespace {

// About as many characters as a line of running text holds before it tires the eye
// (measured in a letter of middle width: a font's average character width counts
// glyphs the text never uses).
constexpr int kReadableChars = 60;

// The width the text takes on one line per paragraph, as the label draws it.
int naturalWidth(const QLabel *label)
{
    const QString text = label->text();
    QTextDocument doc;
    doc.setDefaultFont(label->font());
    doc.setDocumentMargin(0);
    const bool rich =
        label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    if (rich)
        doc.setHtml(text);
    else
        doc.setPlainText(text);
    return qCeil(doc.idealWidth());
}

Hint::ExecHook &execHook()
{
    static Hint::ExecHook hook;
    return hook;
}
} // namespace

Hint::Hint(QWidget *parent, bool showButtons)
    : QDialog(parent), ui(std::make_unique<Ui::Hint>())
{
    ui->setupUi(this);
    m_formSize = size();
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(translate(QStringLiteral("Hint.Hint")));
    ui->btn_confirm->setText(translate(QStringLiteral("Public.Confirm")));
    ui->btn_cancel->setText(translate(QStringLiteral("Public.Cancel")));
    ui->widget_btn->setVisible(showButtons);
    connect(ui->btn_confirm, &QPushButton::clicked, this, &Hint::slot_confirm);
    connect(ui->btn_cancel, &QPushButton::clicked, this, &Hint::slot_cancel);
}

Hint::~Hint() = default;

void Hint::setText(const QString &text)
{
    ui->label->setText(text);
    fitToText();
}

void Hint::setPlainText(const QString &text)
{
    ui->label->setTextFormat(Qt::PlainText);
    ui->label->setText(text);
    fitToText();
}

void Hint::fitToText()
{
    // The style sheet's font decides how much room the text needs.
    ensurePolished();
    QLabel *label = ui->label;
    label->ensurePolished();
    const QMargins margins = layout()->contentsMargins();
    const int labelFrame = label->frameWidth() * 2 + label->margin() * 2;
    const int around = margins.left() + margins.right() + labelFrame;
    const int buttons = buttonsShown() ? ui->widget_btn->minimumHeight() + layout()->spacing() : 0;
    auto heightAt = [&](int textWidth) {
        return margins.top() + margins.bottom() + label->heightForWidth(textWidth + labelFrame) + buttons;
    };

    // The title bar and the window's borders lie outside the dialog's own size.
    const int decoration = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    const QRect screen = this->screen()->availableGeometry();
    const int maxWidth = qMax(1, screen.width() - 2 * decoration);
    const int maxHeight = qMax(1, screen.height() - 2 * decoration);
    const int maxText = qMax(1, maxWidth - around);

    // Short messages keep the form's look; longer ones keep a comfortable line length
    // and grow in height, and only a text too tall for the screen at that length is
    // set wider.
    const int minText = qBound(1, m_formSize.width() - around, maxText);
    const int readable = label->fontMetrics().horizontalAdvance(QString(kReadableChars, QLatin1Char('n')));
    const int natural = naturalWidth(label);
    int textWidth = qBound(minText, qMin(natural, readable), maxText);
    if (heightAt(textWidth) > maxHeight)
        textWidth = qBound(minText, natural, maxText);
    const int height = qBound(qMin(m_formSize.height(), maxHeight), heightAt(textWidth), maxHeight);
    setFixedSize(textWidth + around, height);
}

QString Hint::text() const
{
    return ui->label->text();
}

bool Hint::buttonsShown() const
{
    return !ui->widget_btn->isHidden();
}

int Hint::exec()
{
    if (const ExecHook hook = execHook()) {
        const int answer = hook(*this);
        if (testAttribute(Qt::WA_DeleteOnClose))
            delete this;
        return answer;
    }
    return QDialog::exec();
}

void Hint::setExecHook(ExecHook hook)
{
    execHook() = std::move(hook);
}

void Hint::slot_confirm()
{
    accept();
}

void Hint::slot_cancel()
{
    close();
}
