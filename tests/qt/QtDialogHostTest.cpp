/*
 * Checks that QtDialogHost turns clicks, keys, timer ticks, posted messages and paints into calls
 * on the dialog attached to it, and that the dialog's calls on the host show in the widgets.
 * ScriptedDialog stands at the other end: it records what arrives and answers from hooks and
 * colours a test has set. Tests either act as the user and read those records, or act as the
 * dialog and read the widgets. Posted messages and ticks arrive later, so a test must pump or wait
 * before it checks them.
 */
#include <QAbstractButton>
#include <QCursor>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QRadioButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "tests/qt/QtTestSupport.h"
#include "ui/ControlIds.h"
#include "ui/qt/Artwork.h"
#include "ui/qt/QtDialogHost.h"

namespace {

// Stands in for the update dialog: records what the window calls and answers as told.
struct ScriptedDialog : IDialogEvents {
    std::vector<int> commands;
    std::vector<unsigned> messages;
    std::vector<unsigned> ticks;
    int endSessions = 0;
    // Hooks are optional: each is tested before its call, because calling an empty std::function
    // throws.
    std::function<void(int)> onCommand;
    std::function<void(unsigned)> onMessage;
    std::function<void()> onInit;
    std::function<void()> onEndSession;
    std::map<int, CVELT_UpdateDlg::CtlColor> colours;
    // The logo test sets nothing and relies on this default to have the logo drawn.
    CVELT_UpdateDlg::PaintAction paint = CVELT_UpdateDlg::PaintAction::Logo;

    int OnInitDialog() override
    {
        if (onInit)
            onInit();
        return 1;
    }
    void OnCommand(int id) override
    {
        // Recorded before the hook runs, so a hook that shows a box or ends the dialog still
        // leaves its command in the list.
        commands.push_back(id);
        if (onCommand)
            onCommand(id);
    }
    int OnAppMessage(unsigned message) override
    {
        messages.push_back(message);
        if (onMessage)
            onMessage(message);
        return 1;
    }
    bool OnSysCommand(unsigned) override { return false; }
    void OnTimer(unsigned id) override { ticks.push_back(id); }
    void OnDestroy() override {}
    void OnEndSession() override
    {
        ++endSessions;
        if (onEndSession)
            onEndSession();
    }
    bool FinishTransferFromPump() override { return false; }
    CVELT_UpdateDlg::CtlColor OnCtlColor(int id) const override
    {
        // An id without an entry gets a default CtlColor, which the tests see as plain text. find
        // is used because operator[] would insert, which a const method cannot do.
        const auto it = colours.find(id);
        return it == colours.end() ? CVELT_UpdateDlg::CtlColor{} : it->second;
    }
    CVELT_UpdateDlg::PaintAction OnPaint(bool) const override { return paint; }
};

class QtDialogHostTest : public testing::Test {
protected:
    QtDialogHostTest() { host.Attach(&dialog); }
    // Detached before the members are destroyed, so nothing the host does on its way out reaches
    // the dialog.
    ~QtDialogHostTest() override { host.Attach(nullptr); }

    // Goes straight to the window rather than to the focused control, and is handled before
    // sendEvent returns.
    void Key(int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&host, &press);
    }

    ScriptedDialog dialog;
    QtDialogHost host;
};

TEST_F(QtDialogHostTest, ControlsSitWhereTheLayoutSaysInDialogUnits)
{
    const DialogUnits& du = host.Units();
    ASSERT_GT(du.AverageCharWidth(), 0);
    EXPECT_EQ(host.size(), QSize(du.X(647), du.Y(392)));
    EXPECT_EQ(host.minimumSize(), host.maximumSize()) << "the dialog is not resizable";
    // A dialog unit is a quarter of the average character width across and an eighth of the
    // character height down, so 4 by 8 units make one character.
    EXPECT_EQ(du.X(4), du.AverageCharWidth());
    EXPECT_EQ(du.Y(8), du.CharHeight());

    for (size_t i = 0; i < kUpdateDialogLayout.controlCount; ++i) {
        const ControlTemplate& c = kUpdateDialogLayout.controls[i];
        // A negative id does not single out a control, so there is nothing to look up by it.
        if (c.id < 0)
            continue;
        SCOPED_TRACE(c.id);
        QWidget* item = host.Item(c.id);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->geometry(), du.Rect(c.x, c.y, c.width, c.height));
    }
    EXPECT_EQ(host.Button(ids::kDone)->text(), "Done");
    // The id is 2000 plus the port number: 2017 is COM17.
    EXPECT_EQ(host.Button(2017)->text(), "COM17");
    EXPECT_NE(qobject_cast<QRadioButton*>(host.Item(2001)), nullptr);
    EXPECT_EQ(host.findChildren<QGroupBox*>().size(), 3);
    EXPECT_EQ(host.Static(ids::kFirmwareFileLine)->text(), "Firmware file  =");
}

TEST_F(QtDialogHostTest, TreatedTextsTakeTheirColourAndTheBoldFont)
{
    // The height is in tenths of a point, so 90 gives the 9.0 checked below, and weight 700 is
    // bold.
    host.CreateBoldFont(90, 700, "Microsoft Sans Serif");
    dialog.colours[ids::kProductNotice] = {true, Rgb(192, 0, 0)};
    dialog.colours[ids::kStepLine] = {true, Rgb(0, 128, 0)};
    host.SetItemText(ids::kProductNotice, "notice");
    host.SetItemText(ids::kStepLine, "step");
    // This line has no entry in colours, so it must keep the window's own text colour and a plain
    // font.
    host.SetItemText(ids::kPageProgressLine, "page");

    const QLabel* notice = host.Static(ids::kProductNotice);
    EXPECT_TRUE(notice->font().bold());
    EXPECT_EQ(notice->font().pointSizeF(), 9.0);
    EXPECT_EQ(notice->palette().color(QPalette::WindowText), QColor(192, 0, 0));
    EXPECT_EQ(host.Static(ids::kStepLine)->palette().color(QPalette::WindowText), QColor(0, 128, 0));
    const QLabel* page = host.Static(ids::kPageProgressLine);
    EXPECT_FALSE(page->font().bold());
    EXPECT_EQ(page->palette().color(QPalette::WindowText), host.palette().color(QPalette::WindowText));

    // The decision is asked again when the line changes: the prompt loses its colour.
    dialog.colours[ids::kStatusLine] = {true, Rgb(192, 0, 0)};
    host.SetItemText(ids::kStatusLine, "prompt");
    EXPECT_TRUE(host.Static(ids::kStatusLine)->font().bold());
    dialog.colours.erase(ids::kStatusLine);
    host.SetItemText(ids::kStatusLine, "result");
    EXPECT_FALSE(host.Static(ids::kStatusLine)->font().bold());
    EXPECT_EQ(host.Static(ids::kStatusLine)->palette().color(QPalette::WindowText),
              host.palette().color(QPalette::WindowText));
}

TEST_F(QtDialogHostTest, RadioButtonsBehaveAsOneGroup)
{
    // 0 means that no button in the range is checked.
    EXPECT_EQ(host.GetCheckedRadioButton(2001, 2022), 0);
    host.CheckRadioButton(2001, 2022, 2005);
    EXPECT_EQ(host.GetCheckedRadioButton(2001, 2022), 2005);
    host.Button(2009)->click();  // the user picks another: the group stays exclusive
    EXPECT_EQ(host.GetCheckedRadioButton(2001, 2022), 2009);
    EXPECT_FALSE(host.Button(2005)->isChecked());
    host.CheckRadioButton(2001, 2022, 2022);
    EXPECT_EQ(host.GetCheckedRadioButton(2001, 2022), 2022);
    host.CheckRadioButton(2001, 2022, 0);  // an id outside the range clears them all
    EXPECT_EQ(host.GetCheckedRadioButton(2001, 2022), 0);
    // An exclusive Qt group does not let its checked button simply be cleared, so this click shows
    // that the group still works as one after the clearing above.
    host.Button(2003)->click();
    EXPECT_EQ(host.GetCheckedRadioButton(2001, 2022), 2003);
}

TEST_F(QtDialogHostTest, ButtonsEscapeEnterAndTheCloseBoxReachTheCommandHandler)
{
    host.Button(ids::kBeginUpdate)->click();
    host.Button(ids::kRefreshSerialPorts)->click();
    host.Button(ids::kContactInformation)->click();
    host.Button(ids::kDone)->click();
    Key(Qt::Key_Escape);
    Key(Qt::Key_Return);
    Key(Qt::Key_Enter);
    host.close();
    // In order: 1006, 1012 and 1016 from the first three buttons and 2 from "Done"; then 2 for
    // Escape, 1 for each of the two Enter keys, and 2 for the close box.
    EXPECT_EQ(dialog.commands, (std::vector<int>{1006, 1012, 1016, 2, 2, 1, 1, 2}));

    // Also while "Done" is disabled: the dialog, not the window, decides that they do nothing then.
    dialog.commands.clear();
    host.EnableItem(ids::kDone, false);
    Key(Qt::Key_Escape);
    host.close();
    EXPECT_EQ(dialog.commands, (std::vector<int>{2, 2}));
}

TEST_F(QtDialogHostTest, PostedMessagesRunAfterThePostingHandlerReturns)
{
    bool handlerReturned = false;
    bool messageSeenInsideHandler = false;
    dialog.onCommand = [&](int) {
        host.PostToSelf(WM_START_TRANSFER);
        host.PostToSelf(WM_CANCEL_UPDATE);
        // Still empty here if PostToSelf only queues. A direct call would run the next step of the
        // transfer inside the handler that asked for it.
        messageSeenInsideHandler = !dialog.messages.empty();
        handlerReturned = true;
    };
    host.Button(ids::kBeginUpdate)->click();
    EXPECT_TRUE(handlerReturned);
    EXPECT_FALSE(messageSeenInsideHandler);
    // Nothing has been delivered yet, so the event loop must run; the two messages then arrive in
    // the order they were posted.
    ASSERT_TRUE(WaitUntil([&] { return dialog.messages.size() == 2; }, 2000));
    EXPECT_EQ(dialog.messages, (std::vector<unsigned>{WM_START_TRANSFER, WM_CANCEL_UPDATE}));
}

TEST_F(QtDialogHostTest, PumpMessageDispatchesWhatIsQueued)
{
    host.PostToSelf(WM_CANCEL_UPDATE);
    host.PostToSelf(kMsgPaint);  // a repaint, not a message for the dialog
    // One call deals with both posts, and the paint is used up by the window: only the cancel
    // message reaches the dialog.
    host.PumpMessage();
    EXPECT_EQ(dialog.messages, (std::vector<unsigned>{WM_CANCEL_UPDATE}));
}

// Counts the paints one widget receives.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False passes the event on, so the widget still paints while it is being counted.
        return false;
    }
};

// The transfer's window calls for one page: a new progress text, a posted paint and
// one pumped message repaint that line and no other; every 4th page the whole
// window is invalidated and painted before UpdateNow returns.
TEST_F(QtDialogHostTest, PagePaintsRepaintTheChangedLineAndAFullInvalidateAll)
{
    host.show();
    ASSERT_TRUE(WaitUntil([&] { return host.isVisible(); }, 2000));
    // Lets the paints of the first show finish before the filters go on, so that the counts start
    // with a window at rest.
    QApplication::processEvents();
    PaintCounter line, notice, done;
    host.Item(ids::kPageProgressLine)->installEventFilter(&line);
    host.Item(ids::kProductNotice)->installEventFilter(&notice);
    host.Item(ids::kDone)->installEventFilter(&done);

    host.SetItemText(ids::kPageProgressLine, "Sending firmware page  2  of  9");
    host.PostToSelf(kMsgPaint);
    host.PumpMessage();
    EXPECT_EQ(line.paints, 1) << "painted within the pumped message";
    EXPECT_EQ(notice.paints, 0);
    EXPECT_EQ(done.paints, 0);

    host.PostToSelf(kMsgPaint);
    host.PumpMessage();
    EXPECT_EQ(line.paints, 1) << "nothing changed, nothing painted";

    // The new text and the full invalidate both ask for this line, yet it is painted once for the
    // two: its count goes from 1 to 2. UpdateNow does this without a pumped message.
    host.SetItemText(ids::kPageProgressLine, "Sending firmware page  5  of  9");
    host.InvalidateAll();
    host.UpdateNow();
    EXPECT_EQ(line.paints, 2);
    EXPECT_EQ(notice.paints, 1);
    EXPECT_EQ(done.paints, 1);
    host.PostToSelf(kMsgPaint);
    host.PumpMessage();
    EXPECT_EQ(notice.paints, 1) << "painted once, not again";
    host.hide();
}

TEST_F(QtDialogHostTest, MessageBoxesCarryCaptionAndIconAndKeepDispatching)
{
    MessageBoxCloser closer;
    // Runs while the box is open, so the message posted below is delivered before ShowMessageBox
    // returns.
    closer.onBox = [&](const MessageBoxCloser::Seen&) { QApplication::processEvents(); };
    host.PostToSelf(WM_START_TRANSFER);
    EXPECT_EQ(host.ShowMessageBox("Unable to open serial port COM7     ", "Firmware Update Error",
                                  kMbOk | kMbIconWarning),
              1);
    // With no caption given, the box takes the application's name.
    host.ShowMessageBox("done", nullptr, kMbOk | kMbIconInformation);
    ASSERT_EQ(closer.seen.size(), 2u);
    EXPECT_EQ(closer.seen[0].caption, "Firmware Update Error");
    EXPECT_EQ(closer.seen[0].text, "Unable to open serial port COM7     ");
    EXPECT_EQ(closer.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(closer.seen[1].caption, QCoreApplication::applicationName().toStdString());
    EXPECT_EQ(closer.seen[1].icon, QMessageBox::Information);
    // The box's own loop delivered the message posted before it opened.
    EXPECT_EQ(dialog.messages, (std::vector<unsigned>{WM_START_TRANSFER}));
}

// An end asked for under a box the dialog shows while it starts (a package that
// cannot be used) ends the window then: its event loop must not show it again
// and wait for a second end.
TEST_F(QtDialogHostTest, AnEndUnderABoxShownWhileStartingEndsTheWindow)
{
    // The chain under test: RunModal starts the dialog, this hook opens a box, the closer asks for
    // the end under it, OnEndSession calls EndDialog, and RunModal must then return kDone without
    // entering a lasting loop.
    dialog.onInit = [&] { host.ShowMessageBox("The firmware file is missing.", "Update", kMbOk | kMbIconWarning); };
    dialog.onEndSession = [&] { host.EndDialog(ids::kDone); };
    MessageBoxCloser closer;
    closer.onBox = [&](const MessageBoxCloser::Seen&) { host.EndOnRequest(); };
    bool secondEnd = false;  // the test fails here instead of hanging
    // If the window did wait for a second end, this would give it one after 3 seconds with -1, and
    // both the result and the flag would show it.
    QTimer::singleShot(3000, &host, [&] {
        secondEnd = true;
        host.EndDialog(-1);
    });
    EXPECT_EQ(host.RunModal(dialog), ids::kDone);
    EXPECT_FALSE(secondEnd);
    EXPECT_EQ(dialog.endSessions, 1);
    EXPECT_EQ(closer.seen.size(), 1u);
}

TEST_F(QtDialogHostTest, TimerTicksCarryTheTimerIdUntilStopped)
{
    EXPECT_EQ(host.StartTimer(10, 50), 10u);
    ASSERT_TRUE(WaitUntil([&] { return dialog.ticks.size() >= 2; }, 3000));
    EXPECT_EQ(dialog.ticks.front(), 10u);
    host.StopTimer(10);
    const size_t seen = dialog.ticks.size();
    QApplication::processEvents();
    // A condition that is never true makes this a plain wait with events running. Its 120 ms cover
    // two periods of the 50 ms timer, so a timer still alive would add ticks.
    WaitUntil([] { return false; }, 120);
    EXPECT_EQ(dialog.ticks.size(), seen);
}

TEST_F(QtDialogHostTest, WaitCursorNests)
{
    host.BeginWaitCursor();
    host.BeginWaitCursor();
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Two begins need two ends: after this one the wait cursor must still be there.
    host.EndWaitCursor();
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    MessageBoxCloser closer;
    // Starts as the wait cursor, so the check for the arrow fails if the hook never runs.
    Qt::CursorShape duringBox = Qt::WaitCursor;
    closer.onBox = [&](const MessageBoxCloser::Seen&) { duringBox = QApplication::overrideCursor()->shape(); };
    host.ShowMessageBox("question", nullptr, kMbOk);
    EXPECT_EQ(duringBox, Qt::ArrowCursor) << "a box shows the arrow";
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    host.EndWaitCursor();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(QtDialogHostTest, PlacementUsesTheOuterAndScreenSizes)
{
    const WindowSize window = host.GetWindowSize();
    EXPECT_EQ(window.width, host.width());
    const WindowSize screen = host.GetScreenSize();
    EXPECT_GT(screen.width, 0);
    // The negative position is kept as given, not moved onto the screen.
    host.MoveWindowTo(-20, 7);
    EXPECT_EQ(host.pos(), QPoint(-20, 7));
}

TEST_F(QtDialogHostTest, LogoIsPaintedAtTheFramesPlaceWithoutWhiteCorners)
{
    QWidget* frame = host.Item(ids::kLogoFrame);
    // Taken before the first paint, which hides the frame; the logo is then looked for at this
    // place.
    const QPoint at = frame->geometry().topLeft();
    host.show();
    const QImage shot = host.grab().toImage();
    EXPECT_FALSE(frame->isVisible()) << "the first paint hides the marker frame";
    const QColor window = host.palette().color(QPalette::Window);
    EXPECT_EQ(shot.pixelColor(at), window) << "the white surround takes the window colour";
    // The logo is 50 pixels square, so 49, 49 is its far corner.
    EXPECT_EQ(shot.pixelColor(at + QPoint(49, 49)), window);
    const QColor middle = shot.pixelColor(at + QPoint(8, 12));
    EXPECT_GT(middle.red(), 200);
    EXPECT_GT(middle.green(), 180);
    EXPECT_LT(middle.blue(), 60) << "yellow inside";
    // A later paint still finds the place.
    const QImage again = host.grab().toImage();
    // The frame is hidden by now, so its place must outlast the first paint.
    EXPECT_EQ(again.pixelColor(at + QPoint(8, 12)), middle);
    host.hide();
}

TEST(Artwork, LogoBitmapHasAPureWhiteSurround)
{
    const QImage logo = LogoBitmap();
    ASSERT_EQ(logo.size(), QSize(50, 50));
    EXPECT_FALSE(AppIconPixmap(32).isNull());
    for (QPoint corner : {QPoint(0, 0), QPoint(49, 0), QPoint(0, 49), QPoint(49, 49)})
        EXPECT_EQ(logo.pixel(corner), qRgb(255, 255, 255));
    const QImage placed = LogoOn(QColor(10, 20, 30));
    EXPECT_EQ(placed.pixel(0, 0), qRgb(10, 20, 30));
    // The centre lies inside the drawing, so a change here would mean that LogoOn recoloured more
    // than the white around it.
    EXPECT_EQ(placed.pixel(25, 25), logo.pixel(25, 25)) << "only the surround changes";
}

}  // namespace
