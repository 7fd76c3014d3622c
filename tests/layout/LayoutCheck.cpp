/*
 * Walks the visible widgets below a window and compares the room their text needs with the room
 * they give it. visit passes each child it does not skip to checkChild, then to at most one check
 * picked by widget class, and then descends into it. The text checks share a pattern: take the
 * text as drawn, measure it, get the room from the widget or its style, and append a line from
 * fault when fits says no. The list handed down by reference is the only shared state, so nothing
 * is kept between calls.
 */
#include "LayoutCheck.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QAbstractItemDelegate>
#include <QStyleOption>
#include <QTableView>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeView>

#include <functional>

namespace {

// Glyphs round to whole pixels differently from the metrics; a pixel is no cut.
constexpr int kSlack = 1;

// Builds a name that can be found in the sources: the class, the object name if set, and the
// nearest ancestor with a name of its own. An unnamed label inside a viewport called
// qt_scrollarea_viewport, itself inside "list", gives "QLabel in list", because names that start
// with qt_ are passed over.
QString name(const QWidget *w)
{
    QString path = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        path += QLatin1Char('#') + w->objectName();
    for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
        if (!p->objectName().isEmpty() && !p->objectName().startsWith(QLatin1String("qt_"))) {
            path += QStringLiteral(" in ") + p->objectName();
            break;
        }
    }
    return path;
}

// The text as drawn: no mnemonic marks, rich text as its plain text.
QString shownText(const QString &text, bool rich)
{
    if (rich) {
        QTextDocument doc;
        doc.setHtml(text);
        return doc.toPlainText();
    }
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        // Steps over the mark and takes the character after it, whatever that is: "Save &As" gives
        // "Save As" and "a&&b" gives "a&b". A mark at the very end has nothing to step to and is
        // kept.
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        out += text.at(i);
    }
    return out;
}

// The widest line decides the width. The height is one full font height plus a line spacing for
// each further line: with a height of 14 and a spacing of 15, three lines need 14 + 2 * 15 = 44.
// An empty text still counts as one line, as split then returns one empty entry.
QSize textSize(const QFontMetrics &fm, const QString &text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    int width = 0;
    for (const QString &line : lines)
        width = qMax(width, fm.horizontalAdvance(line));
    return QSize(width, fm.height() + fm.lineSpacing() * (lines.size() - 1));
}

QString fault(const QWidget *w, const QString &text, QSize needs, QSize has)
{
    return QStringLiteral("%1 \"%2\" needs %3x%4, has %5x%6")
        .arg(name(w), text)
        .arg(needs.width())
        .arg(needs.height())
        .arg(has.width())
        .arg(has.height());
}

// The slack applies to width and height separately: a room of 50x14 takes a text of 51x15, but not
// one of 52x14.
bool fits(QSize needs, QSize has)
{
    return needs.width() <= has.width() + kSlack && needs.height() <= has.height() + kSlack;
}

void checkLabel(QLabel *label, QStringList &out)
{
    if (label->text().isEmpty())
        return;
    // Under AutoText the label decides by the content whether it draws rich text, so the same Qt
    // test is used here. Otherwise the tags would be measured as if they were visible characters.
    const bool rich =
        label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    const QString text = shownText(label->text(), rich);
    // Rich text may hold markup but no characters, which leaves nothing to measure.
    if (text.trimmed().isEmpty())
        return;
    const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
    if (label->wordWrap()) {
        // A wrapped label breaks its lines to the width it has, so only the height is judged.
        // heightForWidth is given the full label width and answers with a full label height, so
        // the result is compared with the label itself and not with room, which has the margins
        // taken off.
        const int needs = label->heightForWidth(label->width());
        if (needs > label->height() + kSlack)
            out << fault(label, text, QSize(label->width(), needs), label->size());
        return;
    }
    const QSize needs = textSize(label->fontMetrics(), text);
    if (!fits(needs, room.size()))
        out << fault(label, text, needs, room.size());
}

// Adds an icon beside the text: the widths add up with a gap of 4 pixels, and the taller of the
// two sets the height. A 40x14 text with a 16x16 icon needs 60x16.
QSize withIcon(QSize text, const QAbstractButton *b)
{
    if (b->icon().isNull())
        return text;
    return QSize(text.width() + b->iconSize().width() + 4, qMax(text.height(), b->iconSize().height()));
}

void checkButton(QAbstractButton *button, QStringList &out)
{
    const QString text = shownText(button->text(), false);
    if (text.isEmpty())
        return;
    QStyle *style = button->style();
    QRect room;
    QSize needs = textSize(button->fontMetrics(), text);
    if (auto *push = qobject_cast<QPushButton *>(button)) {
        // Buttons with a menu are not judged.
        if (push->menu())
            return;
        // initStyleOption is protected in Qt's button classes, so the option is filled by hand.
        // The style works out the contents rectangle from these fields; a property that changes
        // the room must be copied here too.
        QStyleOptionButton opt;
        opt.initFrom(push);
        opt.text = push->text();
        opt.icon = push->icon();
        opt.iconSize = push->iconSize();
        if (push->isFlat())
            opt.features |= QStyleOptionButton::Flat;
        room = style->subElementRect(QStyle::SE_PushButtonContents, &opt, push);
        needs = withIcon(needs, push);
    } else if (qobject_cast<QCheckBox *>(button) || qobject_cast<QRadioButton *>(button)) {
        QStyleOptionButton opt;
        opt.initFrom(button);
        opt.text = button->text();
        opt.icon = button->icon();
        opt.iconSize = button->iconSize();
        const bool check = qobject_cast<QCheckBox *>(button);
        room = style->subElementRect(check ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &opt, button);
        needs = withIcon(needs, button);
    } else if (auto *tool = qobject_cast<QToolButton *>(button)) {
        // An icon-only button may have a text set but does not draw it. With MenuButtonPopup the
        // menu arrow shares the contents rectangle, which is then not the room of the text alone.
        if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly || tool->popupMode() == QToolButton::MenuButtonPopup)
            return;
        if (tool->toolButtonStyle() == Qt::ToolButtonTextBesideIcon)
            needs = withIcon(needs, tool);
        else if (tool->toolButtonStyle() == Qt::ToolButtonTextUnderIcon && !tool->icon().isNull())
            needs.rheight() += tool->iconSize().height();
        room = tool->contentsRect();
    } else {
        // For other button classes it is not known how they place their text, so no room can be
        // worked out.
        return;
    }
    // The room is the part of the contents rectangle the button itself shows.
    room = room.intersected(button->rect());
    if (!fits(needs, room.size()))
        out << fault(button, text, needs, room.size());
}

// The style places the title according to the alignment and, for a checkable box, the check box
// beside it. These fields must match the real box, or the label rectangle belongs to another
// layout.
void checkGroupBox(QGroupBox *box, QStringList &out)
{
    const QString text = shownText(box->title(), false);
    if (text.isEmpty())
        return;
    QStyleOptionGroupBox opt;
    opt.initFrom(box);
    opt.text = box->title();
    opt.lineWidth = 1;
    opt.midLineWidth = 0;
    opt.textAlignment = Qt::Alignment(box->alignment());
    opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    if (box->isCheckable())
        opt.subControls |= QStyle::SC_GroupBoxCheckBox;
    if (box->isFlat())
        opt.features |= QStyleOptionFrame::Flat;
    const QRect label = box->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
    const QSize needs = textSize(box->fontMetrics(), text);
    // Cuts off what the style places beyond the box, since a widget does not paint outside its own
    // rectangle.
    const QRect room = label.intersected(box->rect());
    if (!fits(needs, room.size()))
        out << fault(box, text, needs, room.size());
}

// Judges horizontal headers only. Sections are addressed by logical index, so the number in the
// fault is the model's column even when the user has moved the sections.
void checkHeader(QHeaderView *header, QStringList &out)
{
    if (header->orientation() != Qt::Horizontal || !header->model())
        return;
    QStyle *style = header->style();
    for (int i = 0; i < header->count(); ++i) {
        if (header->isSectionHidden(i))
            continue;
        const QString text = header->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
        if (text.isEmpty())
            continue;
        QStyleOptionHeader opt;
        opt.initFrom(header);
        opt.rect = QRect(0, 0, header->sectionSize(i), header->height());
        opt.section = i;
        opt.text = text;
        opt.orientation = Qt::Horizontal;
        // The direction does not matter here; the option only has to say that this section carries
        // an indicator.
        if (header->isSortIndicatorShown() && header->sortIndicatorSection() == i)
            opt.sortIndicator = QStyleOptionHeader::SortDown;
        const QRect room = style->subElementRect(QStyle::SE_HeaderLabel, &opt, header);
        const QSize needs = textSize(header->fontMetrics(), text);
        if (!fits(needs, room.size()))
            out << QStringLiteral("%1 section %2").arg(fault(header, text, needs, room.size())).arg(i);
    }
}

// The options a view hands its delegate for a cell, as far as they decide the room the
// text needs: font, icon size, elision and wrapping.
QStyleOptionViewItem cellOption(const QAbstractItemView *view, const QRect &rect)
{
    QStyleOptionViewItem opt;
    opt.initFrom(view);
    opt.widget = view;
    opt.font = view->font();
    opt.fontMetrics = view->fontMetrics();
    opt.rect = rect;
    // initFrom copies the focus state of the whole view. Clearing it lets a cell be measured alike
    // whether or not the view has the focus.
    opt.state &= ~QStyle::State_HasFocus;
    opt.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    opt.decorationPosition = QStyleOptionViewItem::Left;
    opt.decorationAlignment = Qt::AlignCenter;
    const QSize icon = view->iconSize();
    const int small = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
    // The view's icon size is invalid until one is set; the style's small icon size then stands
    // in.
    opt.decorationSize = icon.isValid() ? icon : QSize(small, small);
    opt.textElideMode = view->textElideMode();
    const auto *table = qobject_cast<const QTableView *>(view);
    const auto *tree = qobject_cast<const QTreeView *>(view);
    if ((table && table->wordWrap()) || (tree && tree->wordWrap()))
        opt.features |= QStyleOptionViewItem::WrapText;
    return opt;
}

// A cell shows its text whole, or elided with the whole text as its tool tip. Only cells
// in sight count; those the view scrolls to are judged when shown.
void checkCells(QAbstractItemView *view, QStringList &out)
{
    const QAbstractItemModel *model = view->model();
    if (!model)
        return;
    const QRect viewport = view->viewport()->rect();
    const bool clipsWidth = view->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff;
    const auto *tree = qobject_cast<QTreeView *>(view);
    // A std::function, because the lambda has to call itself for the children of expanded rows.
    std::function<void(const QModelIndex &)> rows = [&](const QModelIndex &parent) {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            for (int column = 0; column < model->columnCount(parent); ++column) {
                const QModelIndex index = model->index(row, column, parent);
                QRect cell = view->visualRect(index);
                if (!cell.isValid() || !cell.intersects(viewport))
                    continue;
                const QString text = index.data(Qt::DisplayRole).toString();
                // The tool tip must equal the text exactly; one that only contains it does not
                // excuse a cut cell.
                if (text.trimmed().isEmpty() || index.data(Qt::ToolTipRole).toString() == text)
                    continue;
                // Without a horizontal scroll bar the user has no bar to bring the rest into
                // sight, so only the part inside the viewport counts. A cell from 250 to 349 in a
                // viewport 300 wide ends at 299 and has 50 pixels left.
                if (clipsWidth)
                    cell.setRight(qMin(cell.right(), viewport.right()));
                const QStyleOptionViewItem opt = cellOption(view, cell);
                // The delegate for this very index gives the width, which covers icon and margins
                // as well as text. Its height is kept only for wrapped text; otherwise the plain
                // text height replaces it, so a hint of 80x30 for a text 14 high becomes 80x14 and
                // a row of 20 passes.
                QSize needs = view->itemDelegate(index)->sizeHint(opt, index);
                // Rows are as tall as the view makes them; what must fit is the text.
                const QSize textNeeds = opt.features & QStyleOptionViewItem::WrapText ? needs : textSize(view->fontMetrics(), text);
                needs.setHeight(textNeeds.height());
                // In a tree, row and column count within the parent row, so cells under different
                // parents can carry the same numbers.
                if (!fits(needs, cell.size()))
                    out << QStringLiteral("%1 cell %2,%3").arg(fault(view, text, needs, cell.size())).arg(row).arg(column);
            }
            // Children hang on column 0 of their row. Collapsed rows are not entered, and a table
            // has no tree, so it stays at one level.
            if (tree && tree->isExpanded(model->index(row, 0, parent)))
                rows(model->index(row, 0, parent));
        }
    };
    rows(QModelIndex());
}

// A scroll area's viewport shows part of what it holds, by design.
bool scrolls(const QWidget *parent)
{
    const auto *area = qobject_cast<const QAbstractScrollArea *>(parent ? parent->parentWidget() : nullptr);
    return area && area->viewport() == parent;
}

// A child's geometry is in its parent's coordinates, so it compares directly with the parent's
// rectangle. No slack is given: in a parent 100 wide, a child at x 90 and 11 wide is already a
// fault.
void checkChild(QWidget *w, QStringList &out)
{
    QWidget *parent = w->parentWidget();
    if (!parent || w->isWindow() || scrolls(parent))
        return;
    if (!parent->rect().contains(w->geometry())) {
        const QRect g = w->geometry();
        out << QStringLiteral("%1 at %2,%3 %4x%5 lies outside its parent (%6x%7)")
                   .arg(name(w))
                   .arg(g.x())
                   .arg(g.y())
                   .arg(g.width())
                   .arg(g.height())
                   .arg(parent->width())
                   .arg(parent->height());
    }
}

void visit(QWidget *w, QStringList &out)
{
    for (QObject *child : w->children()) {
        // A child skipped here takes its whole subtree with it, because the descent at the end of
        // the loop is not reached.
        auto *c = qobject_cast<QWidget *>(child);
        // Windows of their own (dialogs, menus, tool tips) are checked when they show;
        // Qt's own parts of a widget are laid out by the widget.
        if (!c || c->isWindow() || !c->isVisible() || c->objectName().startsWith(QLatin1String("qt_")))
            continue;
        checkChild(c, out);
        if (auto *label = qobject_cast<QLabel *>(c))
            checkLabel(label, out);
        else if (auto *button = qobject_cast<QAbstractButton *>(c))
            checkButton(button, out);
        else if (auto *box = qobject_cast<QGroupBox *>(c))
            checkGroupBox(box, out);
        else if (auto *header = qobject_cast<QHeaderView *>(c))
            checkHeader(header, out);
        else if (qobject_cast<QTableView *>(c) || qobject_cast<QTreeView *>(c))
            checkCells(static_cast<QAbstractItemView *>(c), out);
        // Widgets already checked are entered too; this is how the header of a table, a child of
        // the view, gets to checkHeader.
        visit(c, out);
    }
}

} // namespace

// The window must be shown first, as children that are not visible are skipped and the list would
// come back empty. The window itself is not judged, only what lies below it. Widgets whose lines
// read the same, such as unnamed labels with equal text and sizes under one named ancestor, leave
// a single entry, so the list's length is not a count of widgets.
QStringList LayoutCheck::faults(QWidget *window)
{
    QStringList out;
    visit(window, out);
    out.removeDuplicates();
    return out;
}
