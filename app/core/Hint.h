#pragma once

#include <QDialog>
#include <functional>
#include <memory>

namespace Ui {
class Hint;
}

// The client's message box. A message: Hint(parent, false), setText, exec(). A question:
// Hint(parent, true), setText, and go on only when exec() returned 1. The dialog deletes
// itself when exec() ends; callers never touch it afterwards.
class Hint : public QDialog
{
    Q_OBJECT
public:
    explicit Hint(QWidget *parent = nullptr, bool showButtons = false);
    ~Hint() override;

    void setText(const QString &text);
    // The same, shown as plain text whatever it holds: for messages that carry texts a
    // device or another outside party chose.
    void setPlainText(const QString &text);
    QString text() const;
    bool buttonsShown() const;

    // 1 after Confirm; 0 after Cancel, the close button or Escape.
    int exec() override;

    // When set, exec() asks the hook for the answer instead of running the dialog
    // (the dialog is still deleted afterwards, as after a real run). Tests answer modal
    // messages through it; nullptr removes it.
    using ExecHook = std::function<int(Hint &)>;
    static void setExecHook(ExecHook hook);

public slots:
    void slot_confirm();
    void slot_cancel();

private:
    // Sizes the dialog to its text: a message keeps a comfortable line length and grows
    // in height, and only a text too tall for the screen at that length is set wider.
    void fitToText();

    std::unique_ptr<Ui::Hint> ui;
    QSize m_formSize;
};
