#include "ui/qt/QtDialogHost.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>

#include "ui/ControlIds.h"
#include "ui/qt/Artwork.h"
#include "ui/qt/DisplayWatch.h"

namespace {

// A message the dialog posted to itself; it waits in Qt's event queue like any posted event.
class AppMessageEvent : public QEvent {
public:
    explicit AppMessageEvent(unsigned message) : QEvent(Type()), m_message(message) {}
    static QEvent::Type Type()
    {
        static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
    unsigned Message() const { return m_message; }

private:
    unsigned m_message;
};

// Lies above the group box that surrounds the logo (a style may shade its inside)
// and lets the dialog paint the logo there.
class LogoCanvas : public QWidget {
public:
    LogoCanvas(QWidget* parent, std::function<void(QPainter&)> paint) : QWidget(parent), m_paint(std::move(paint))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        m_paint(painter);
    }

private:
    std::function<void(QPainter&)> m_paint;
};

QColor FromColorRef(uint32_t colour)
{
    return QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
}

QMessageBox::Icon IconOf(unsigned type)
{
    switch (type & 0xF0u) {
    case 0x10: return QMessageBox::Critical;
    case 0x20: return QMessageBox::Question;
    case kMbIconWarning: return QMessageBox::Warning;
    case kMbIconInformation: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

}  // namespace

QtDialogHost::QtDialogHost(ContactDialogRunner runContactDialog)
    : DialogWindow(kUpdateDialogLayout), m_runContactDialog(std::move(runContactDialog))
{
    if (QWidget* frame = Item(ids::kLogoFrame)) {
        m_logoCanvas = new LogoCanvas(this, [this](QPainter& painter) { PaintLogo(painter); });
        m_logoCanvas->setGeometry(QRect(frame->geometry().topLeft(), LogoBitmap().size()));
        // Above the group box around it, below the texts, as a dialog paints before its controls.
        if (QWidget* instructions = Item(ids::kInstructions))
            m_logoCanvas->stackUnder(instructions);
    }
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_events && DisplayThere())
            m_events->OnTimer(m_timerId);
        EndAfterDisplayLoss();
    });
}

QtDialogHost::~QtDialogHost()
{
    while (m_waitCursors > 0)
        EndWaitCursor();
}

int QtDialogHost::RunModal(IDialogEvents& events)
{
    m_events = &events;
    m_dialogEnded = false;
    display_watch::OnQtReportsBreak([this] { DisplayBrokeFatally(); });
    if (events.OnInitDialog())
        FocusFirstTabStop();
    // Ended already while it started (a signal under the box of a package that
    // cannot be used): exec would show the window again and wait for a second end.
    const int result = m_dialogEnded ? this->result() : exec();
    display_watch::OnQtReportsBreak({});
    if (m_events)  // not destroyed already after a lost display
        events.OnDestroy();
    m_timer.stop();
    m_events = nullptr;
    // Messages still queued for the window die with it.
    QCoreApplication::removePostedEvents(this, AppMessageEvent::Type());
    return result;
}

void QtDialogHost::SetTitle(const std::string& text)
{
    setWindowTitle(QString::fromStdString(text));
}

void QtDialogHost::SetItemText(int id, const std::string& text)
{
    QWidget* item = Item(id);
    const QString value = QString::fromStdString(text);
    if (auto* label = dynamic_cast<StaticText*>(item)) {
        label->setText(value);
        ApplyCtlColor(*label);
    } else if (auto* button = qobject_cast<QAbstractButton*>(item)) {
        button->setText(value);
    }
}

void QtDialogHost::EnableItem(int id, bool enable)
{
    if (QWidget* item = Item(id))
        item->setEnabled(enable);
}

void QtDialogHost::ShowItem(int id, bool show)
{
    if (QWidget* item = Item(id))
        item->setVisible(show);
}

int QtDialogHost::GetCheckedRadioButton(int firstId, int lastId)
{
    for (int id = firstId; id <= lastId; ++id)
        if (QAbstractButton* button = Button(id); button && button->isChecked())
            return id;
    return 0;
}

void QtDialogHost::CheckRadioButton(int firstId, int lastId, int checkId)
{
    for (int id = firstId; id <= lastId; ++id) {
        QAbstractButton* button = Button(id);
        if (!button || id == checkId)
            continue;
        // An exclusive button refuses to be unchecked while it is the checked one.
        const bool exclusive = button->autoExclusive();
        button->setAutoExclusive(false);
        button->setChecked(false);
        button->setAutoExclusive(exclusive);
    }
    if (checkId >= firstId && checkId <= lastId)
        if (QAbstractButton* button = Button(checkId))
            button->setChecked(true);
}

int QtDialogHost::ShowMessageBox(const std::string& text, const char* caption, unsigned type)
{
    if (m_ending)
        return 1;  // IDOK: the program is on its way out and nobody waits for the answer
    const QString title = caption ? QString::fromStdString(caption) : QCoreApplication::applicationName();
    QMessageBox box(IconOf(type), title, QString::fromStdString(text), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    // A box asks for an answer: the arrow, also while the dialog shows the wait cursor.
    if (m_waitCursors > 0)
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    box.exec();  // its own event loop: timer ticks and posted messages go on being handled
    if (m_waitCursors > 0)
        QGuiApplication::restoreOverrideCursor();
    return 1;  // IDOK
}

bool QtDialogHost::HasSystemMenu()
{
    return false;
}

void QtDialogHost::AppendSystemMenuSeparator() {}

void QtDialogHost::AppendSystemMenuItem(unsigned, const std::string&) {}

void QtDialogHost::EnableSystemMenuItem(unsigned, bool) {}

void QtDialogHost::PostToSelf(unsigned message)
{
    QCoreApplication::postEvent(this, new AppMessageEvent(message));
}

void QtDialogHost::PumpMessage()
{
    // The transfer goes on without the window once the display has gone.
    if (DisplayThere())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

uintptr_t QtDialogHost::StartTimer(unsigned id, unsigned periodMs)
{
    m_timerId = id;
    m_timer.start(int(periodMs));
    return m_timer.isActive() ? id : 0;
}

void QtDialogHost::StopTimer(unsigned id)
{
    if (id == m_timerId)
        m_timer.stop();
}

void QtDialogHost::BeginWaitCursor()
{
    ++m_waitCursors;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

void QtDialogHost::EndWaitCursor()
{
    if (m_waitCursors == 0)
        return;
    --m_waitCursors;
    QGuiApplication::restoreOverrideCursor();
}

void QtDialogHost::InvalidateAll()
{
    update();
}

void QtDialogHost::UpdateNow()
{
    if (!m_displayLost)
        PaintInvalid();
}

void QtDialogHost::PaintInvalid()
{
    // Qt gathers every change since the last paint into one pending update request;
    // delivering it now paints exactly what is invalid: all of it after InvalidateAll,
    // only the changed line after a new progress text, nothing when all is painted.
    QCoreApplication::sendPostedEvents(this, QEvent::UpdateRequest);
}

void QtDialogHost::SetBigIcon()
{
    setWindowIcon(AppIcon());
}

void QtDialogHost::CreateBoldFont(int tenthsOfPoint, int weight, const std::string& face)
{
    m_boldFont = QFont(QString::fromStdString(face));
    m_boldFont.setPointSizeF(tenthsOfPoint / 10.0);
    m_boldFont.setWeight(QFont::Weight(weight));
    m_haveBoldFont = true;
}

WindowSize QtDialogHost::GetWindowSize()
{
    const QRect frame = frameGeometry();
    return {frame.width(), frame.height()};
}

WindowSize QtDialogHost::GetScreenSize()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect area = screen->geometry();
    return {area.width(), area.height()};
}

void QtDialogHost::MoveWindowTo(int left, int top)
{
    move(left, top);
    update();
}

void QtDialogHost::RunContactDialog()
{
    if (m_runContactDialog)
        m_runContactDialog(*this);
}

void QtDialogHost::EndDialog(int result)
{
    m_dialogEnded = true;
    done(result);
}

void QtDialogHost::EndOnRequest()
{
    m_ending = true;
    for (QDialog* open : findChildren<QDialog*>())
        if (open->isVisible())
            open->done(QDialog::Rejected);  // returns from its exec once this handler has returned
    if (m_events)
        m_events->OnEndSession();
}

bool QtDialogHost::DisplayThere()
{
    if (m_displayLost)
        return false;
    if (!display_watch::ConnectionBroken())
        return true;
    // As a session's end: a waiting run is cancelled at once, a transfer under way
    // finishes first (its message boxes are not shown).
    m_displayLost = true;
    EndOnRequest();
    return false;
}

void QtDialogHost::DisplayBrokeFatally()
{
    if (!m_events)
        return;
    if (!m_displayLost) {
        m_displayLost = true;
        EndOnRequest();
    }
    // A transfer caught inside Qt's event processing goes on from there to its end.
    // Any other run handler under way cannot be waited for: its port is closed and
    // its page image deleted.
    m_events->FinishTransferFromPump();
    m_dialogEnded = true;
    EndAfterDisplayLoss();
}

void QtDialogHost::EndAfterDisplayLoss()
{
    if (!m_displayLost || !m_dialogEnded || !m_events)
        return;
    m_events->OnDestroy();
    m_timer.stop();
    m_events = nullptr;
    if (m_displayLostEnd)
        m_displayLostEnd();
}

void QtDialogHost::OnButton(int id)
{
    if (m_events)
        m_events->OnCommand(id);
}

void QtDialogHost::OnEscape()
{
    // As on Windows, Escape is "Done"'s command; the dialog ignores it while a run is under way.
    if (m_events)
        m_events->OnCommand(ids::kDone);
}

void QtDialogHost::OnEnter()
{
    if (m_events)
        m_events->OnCommand(ids::kOk);
}

void QtDialogHost::OnCloseBox()
{
    OnEscape();
}

void QtDialogHost::BeforeStaticPaint(StaticText& label)
{
    ApplyCtlColor(label);
}

void QtDialogHost::ApplyCtlColor(StaticText& label)
{
    if (!m_events)
        return;
    const int id = label.ControlId();
    if (id < 0)
        return;
    const CVELT_UpdateDlg::CtlColor decision = m_events->OnCtlColor(id);
    const QFont font = decision.treated && m_haveBoldFont ? m_boldFont : DialogFont();
    const QColor colour = decision.treated ? FromColorRef(decision.textColour)
                                           : palette().color(QPalette::WindowText);
    // Only real changes, so that a change made from inside a paint settles at once.
    if (label.font() != font)
        label.setFont(font);
    if (label.palette().color(QPalette::WindowText) != colour) {
        QPalette colours = label.palette();
        colours.setColor(QPalette::WindowText, colour);
        label.setPalette(colours);
    }
}

bool QtDialogHost::event(QEvent* event)
{
    if (event->type() == AppMessageEvent::Type()) {
        const unsigned message = static_cast<AppMessageEvent*>(event)->Message();
        if (message == kMsgPaint)
            PaintInvalid();
        else if (m_events)
            m_events->OnAppMessage(message);
        // A transfer that has just finished without its display ends the program here,
        // before Qt processes another event.
        EndAfterDisplayLoss();
        return true;
    }
    return DialogWindow::event(event);
}

void QtDialogHost::paintEvent(QPaintEvent* event)
{
    DialogWindow::paintEvent(event);
    if (!m_events)
        return;
    const auto action = m_events->OnPaint(isMinimized());
    if (action == CVELT_UpdateDlg::PaintAction::Icon) {
        QPainter painter(this);
        const QPixmap icon = AppIconPixmap(32);
        painter.drawPixmap((width() - icon.width() + 1) / 2, (height() - icon.height() + 1) / 2, icon);
    } else if (action == CVELT_UpdateDlg::PaintAction::Logo) {
        // The frame only marks the logo's place: the first paint hides it, before
        // the controls are drawn; the canvas keeps the place.
        if (QWidget* frame = Item(ids::kLogoFrame); frame && !frame->isHidden())
            frame->hide();
    }
}

void QtDialogHost::PaintLogo(QPainter& painter)
{
    if (!m_events || m_events->OnPaint(isMinimized()) != CVELT_UpdateDlg::PaintAction::Logo)
        return;
    const QImage logo = LogoOn(palette().color(QPalette::Window));
    painter.drawImage(QRect(QPoint(0, 0), QSize(logo.width(), logo.width())), logo);
}
