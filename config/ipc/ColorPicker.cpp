#include "ColorPicker.h"

#include "Globals.h"

#include <QApplication>
#include <QColorDialog>
#include <QTranslator>

namespace {

ColorPickerFunction &picker()
{
    static ColorPickerFunction function;
    return function;
}

QColor toolkitDialog(const QColor &initial, QWidget *parent, const QString &title)
{
    // The toolkit's own texts in the client's language, for this dialog only; a
    // catalogue that does not load leaves them in English.
    QTranslator translator;
    const bool loaded = translator.load(QStringLiteral("./language/qm/qt-%1.qm").arg(g_languageType));
    if (loaded)
        QApplication::installTranslator(&translator);
    const QColor chosen = QColorDialog::getColor(initial, parent, title, QColorDialog::ShowAlphaChannel);
    if (loaded)
        QApplication::removeTranslator(&translator);
    return chosen;
}

} // namespace

QColor pickColor(const QColor &initial, QWidget *parent, const QString &title)
{
    if (picker())
        return picker()(initial, parent, title);
    return toolkitDialog(initial, parent, title);
}

void setColorPicker(ColorPickerFunction function)
{
    picker() = std::move(function);
}
