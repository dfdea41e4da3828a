/*
 * Builds a fixed-size Qt dialog from a table of controls measured in dialog units. The constructor
 * fixes the font first, derives the units from it, then sizes the window and creates the widgets,
 * entering them in the id map that the lookups use. From then on clicks, link presses, keys and
 * close requests are turned into calls of the virtual hooks, so a derived class decides what each
 * one does.
 */
#include "ui/qt/DialogWindow.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>

#include "ui/qt/Artwork.h"

namespace {

// MulDiv's rounding for the non-negative values of a dialog layout.
int Scale(int value, int numerator, int denominator)
{
    // Doubling both sides lets half the denominator be added in whole numbers, so halves round up:
    // 50 units at a character width of 7 are 350 / 4 = 87.5, computed as (700 + 4) / 8 = 88. A
    // negative value would round wrongly, as division truncates toward zero.
    return (value * numerator * 2 + denominator) / (denominator * 2);
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    // Windows' dialog base unit: the mean width of the 52 letters, rounded.
    const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // letters / 26 is twice the mean width, and adding 1 before halving rounds it: 340 pixels give
    // 13, then 14 / 2 = 7.
    m_avgCharWidth = (letters / 26 + 1) / 2;
    m_charHeight = metrics.height();
}

int DialogUnits::X(int dialogUnits) const { return Scale(dialogUnits, m_avgCharWidth, 4); }
int DialogUnits::Y(int dialogUnits) const { return Scale(dialogUnits, m_charHeight, 8); }

QRect DialogUnits::Rect(int x, int y, int width, int height) const
{
    // Each size is rounded by itself, so a right edge can differ from X(x + width): at a character
    // width of 7, x 2 and width 2 give 4 + 4 = 8, while X(4) is 7.
    return QRect(X(x), Y(y), X(width), Y(height));
}

void StaticText::paintEvent(QPaintEvent* event)
{
    // Runs before the label draws, so a font or colour set here shows in this same paint. A
    // changed value makes Qt schedule another paint, so the hook has to settle on the same values.
    if (beforePaint)
        beforePaint(*this);
    QLabel::paintEvent(event);
}

LinkText::LinkText(int controlId, QWidget* parent) : QLabel(parent), m_controlId(controlId)
{
    setFocusPolicy(Qt::NoFocus);
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void LinkText::SetLink(bool link)
{
    m_isLink = link;
    QFont underlined = font();
    underlined.setUnderline(link);
    setFont(underlined);
    QPalette colours = palette();
    // A default-constructed palette carries the application's colours, so unmaking a link brings
    // back the ordinary text colour whatever the label had before.
    const QPalette standard;
    colours.setColor(QPalette::WindowText, link ? standard.color(QPalette::Link) : standard.color(QPalette::WindowText));
    setPalette(colours);
    if (link)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void LinkText::mousePressEvent(QMouseEvent* event)
{
    if (m_isLink && event->button() == Qt::LeftButton && pressed)
        pressed(*this);
    // Accepted for every button, link or not, so the press does not travel on to the dialog.
    event->accept();
}

// The NoFocus policy keeps out Tab and clicks, but a setFocus call from code still arrives here.
void LinkText::focusInEvent(QFocusEvent* event)
{
    QLabel::focusInEvent(event);
    if (focused)
        focused();
}

// m_units measures m_font, so the class must go on declaring m_font first: members are initialised
// in declaration order.
DialogWindow::DialogWindow(const DialogTemplate& dialog, QWidget* parent)
    : QDialog(parent),
      m_font(QString::fromLatin1(dialog.fontFace), dialog.fontPoints),
      m_units(m_font)
{
    // CustomizeWindowHint drops Qt's default title bar set, leaving just the parts named here.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (dialog.minimiseBox)
        flags |= Qt::WindowMinimizeButtonHint;
    setWindowFlags(flags);
    setFont(m_font);
    setFixedSize(m_units.X(dialog.width), m_units.Y(dialog.height));
    setSizeGripEnabled(false);

    // Template order: later controls lie above earlier ones and follow them in the tab order.
    for (size_t i = 0; i < dialog.controlCount; ++i) {
        const ControlTemplate& c = dialog.controls[i];
        const QString text = QString::fromLatin1(c.text);
        QWidget* widget = nullptr;
        switch (c.kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton: {
            auto* button = new QPushButton(text, this);
            const bool isDefault = c.kind == ControlKind::DefPushButton;
            // Qt makes push buttons in a dialog auto-default, which would let a focused plain
            // button take Enter. Turning it off leaves Enter to the template's default button or
            // to OnEnter.
            button->setAutoDefault(isDefault);
            button->setDefault(isDefault);
            m_hasDefaultButton = m_hasDefaultButton || isDefault;
            // The click handler outlives this pass of the loop, so it keeps its own copy of the
            // id.
            const int id = c.id;
            connect(button, &QPushButton::clicked, this, [this, id] { OnButton(id); });
            widget = button;
            break;
        }
        case ControlKind::AutoRadioButton: {
            auto* radio = new QRadioButton(text, this);
            // Exclusivity works among siblings, and every radio button here is a child of the
            // dialog, not of a group box, so checking one clears all the others in the window.
            radio->setAutoExclusive(true);
            widget = radio;
            break;
        }
        case ControlKind::StaticLeft:
        case ControlKind::StaticCenter: {
            auto* label = new StaticText(c.id, this);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            Qt::Alignment align = c.kind == ControlKind::StaticCenter ? Qt::AlignHCenter : Qt::AlignLeft;
            align |= (c.flags & kCenterV) ? Qt::AlignVCenter : Qt::AlignTop;
            label->setAlignment(align);
            label->setText(text);
            // Painting starts only after construction, so the virtual call reaches the derived
            // class's override.
            label->beforePaint = [this](StaticText& self) { BeforeStaticPaint(self); };
            widget = label;
            break;
        }
        case ControlKind::GroupBox: {
            // A Windows group box: a thin frame over the whole rectangle, its title set
            // into the top edge, nothing filled, so the dialog's background shows inside.
            auto* group = new QGroupBox(text, this);
            group->setStyleSheet(QStringLiteral(
                "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.5em; }"
                "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                " left: 6px; padding: 0px 2px; }"));
            widget = group;
            break;
        }
        case ControlKind::BlackFrame: {
            auto* frame = new QFrame(this);
            frame->setFrameStyle(QFrame::Box | QFrame::Plain);
            QPalette colours = frame->palette();
            colours.setColor(QPalette::WindowText, Qt::black);
            frame->setPalette(colours);
            widget = frame;
            break;
        }
        case ControlKind::Icon: {
            auto* icon = new QLabel(this);
            icon->setPixmap(AppIconPixmap(32));
            icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            widget = icon;
            break;
        }
        case ControlKind::RichEdit: {
            auto* link = new LinkText(c.id, this);
            link->pressed = [this](LinkText& self) { OnLinkPressed(self); };
            link->focused = [this] { OnLinkFocused(); };
            widget = link;
            break;
        }
        }
        widget->setGeometry(m_units.Rect(c.x, c.y, c.width, c.height));
        // The icon may be larger than its scaled rectangle; the label grows to fit it and never
        // shrinks below the template's size.
        if (c.kind == ControlKind::Icon)
            widget->resize(widget->sizeHint().expandedTo(widget->size()));
        // A control with a negative id cannot be looked up later, and of two with the same id the
        // later one is found.
        if (c.id >= 0)
            m_items[c.id] = widget;
        if (c.kind == ControlKind::PushButton || c.kind == ControlKind::DefPushButton ||
            c.kind == ControlKind::AutoRadioButton) {
            // Radio buttons take the focus by Tab even without the flag, but only a flagged
            // control can become the first tab stop.
            widget->setFocusPolicy((c.flags & kTabStop) || c.kind == ControlKind::AutoRadioButton
                                       ? Qt::StrongFocus
                                       : Qt::ClickFocus);
            if ((c.flags & kTabStop) && !m_firstTabStop)
                m_firstTabStop = widget;
        }
    }
}

QWidget* DialogWindow::Item(int id) const
{
    const auto it = m_items.find(id);
    return it == m_items.end() ? nullptr : it->second;
}

QAbstractButton* DialogWindow::Button(int id) const
{
    // Null both for an unknown id and for a control that is not a button.
    return qobject_cast<QAbstractButton*>(Item(id));
}

StaticText* DialogWindow::Static(int id) const
{
    // StaticText has no Q_OBJECT macro, so qobject_cast cannot tell it from a plain QLabel.
    return dynamic_cast<StaticText*>(Item(id));
}

void DialogWindow::FocusFirstTabStop()
{
    if (m_firstTabStop)
        m_firstTabStop->setFocus(Qt::TabFocusReason);
}

void DialogWindow::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        // Handled before QDialog sees the key, as its own handler would call reject() and so reach
        // the same hook.
        OnEscape();
        event->accept();
        return;
    case Qt::Key_Enter:
    case Qt::Key_Return:
        if (m_hasDefaultButton) {
            QDialog::keyPressEvent(event);  // presses the default button
        } else {
            OnEnter();
            event->accept();
        }
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

// QDialog's version is left out on purpose: it goes through reject(), which would report the close
// box as Escape. A close() call from code is refused here too and runs the same hook.
void DialogWindow::closeEvent(QCloseEvent* event)
{
    // The window stays until its owner ends it.
    event->ignore();
    OnCloseBox();
}

// The base version would hide the dialog; here a reject() from any source only reports Escape and
// the window stays open.
void DialogWindow::reject()
{
    OnEscape();
}
