/*
 * Drives the contact window with synthetic mouse events and checks its texts, its links and where
 * the focus stays. The fixture joins a QtContactDialog to a CAboutDlg and gives the dialog a link
 * opener whose record the tests read. The last test goes through RunContactDialog instead, where a
 * timer has to play the user because the call returns only after the window closes.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <cstdlib>
#include <gtest/gtest.h>

#include "common/Version.h"
#include "tests/doubles/FakeAboutDlgHost.h"
#include "tests/qt/QtTestSupport.h"
#include "ui/ControlIds.h"
#include "ui/MakerContact.h"
#include "ui/qt/QtContactDialog.h"

namespace {

// sendEvent delivers before it returns, so a test can check the effect on its next line.
void Press(QWidget* widget, Qt::MouseButton button, QEvent::Type type = QEvent::MouseButtonPress)
{
    const QPointF at(2, 2);
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, button, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// The id must name a label: for any other widget the cast gives null and the call on it fails.
std::string Text(QtContactDialog& window, int id)
{
    return qobject_cast<QLabel*>(window.Item(id))->text().toStdString();
}

class QtContactDialogTest : public testing::Test {
protected:
    QtContactDialogTest()
    {
        // No modal loop runs here. The constructor takes the window through its start by hand, so
        // a test finds it shown, filled in and with its first tab stop focused.
        window.Attach(&dialog);
        dialog.OnInitDialog();
        window.FocusFirstTabStop();
        window.show();
    }
    ~QtContactDialogTest() override
    {
        if (const char* out = std::getenv("KV73_SCREENSHOT_DIR"))
            window.grab().save(QString::fromLocal8Bit(out) + "/kv73-update-linux-contact.png");
        // Members are destroyed in reverse order, so dialog goes before window; detaching first
        // leaves the window no pointer to a dialog that is gone.
        window.Attach(nullptr);
    }

    // Declaration order is construction order: dialog is built from window and links, so both must
    // stand above it.
    RecordingLinkOpener links;
    QtContactDialog window;
    CAboutDlg dialog{window, links};
};

TEST_F(QtContactDialogTest, ShowsTheVersionTextsAndTheMakersDetails)
{
    EXPECT_EQ(window.windowTitle().toStdString(), "About Tarnel KV7.3 Base Update");
    EXPECT_EQ(Text(window, ids::about::kTitle), "Tarnel KV7.3 Base Firmware Update");
    EXPECT_EQ(Text(window, ids::about::kVersion), std::string("Version ") + KV73_VERSION_TEXT);
    EXPECT_EQ(Text(window, ids::about::kRelease), "Released November 25, 2019");
    EXPECT_EQ(Text(window, ids::about::kPhone), maker::kPhone);
    EXPECT_EQ(Text(window, ids::about::kWebLink), maker::kWebAddress);
    EXPECT_EQ(Text(window, ids::about::kSalesLink), maker::kSalesEmail);
    EXPECT_EQ(Text(window, ids::about::kSupportLink), maker::kSupportEmail);
    EXPECT_EQ(window.size(), QSize(window.Units().X(318), window.Units().Y(241)));
    for (int id : {ids::about::kWebLink, ids::about::kSalesLink, ids::about::kSupportLink}) {
        const QLabel* link = qobject_cast<QLabel*>(window.Item(id));
        EXPECT_TRUE(link->font().underline()) << id;
        EXPECT_GE(link->width(), link->sizeHint().width()) << "the whole address shows: " << id;
    }
}

TEST_F(QtContactDialogTest, LeftPressOnALinkOpensItsTarget)
{
    Press(window.Item(ids::about::kSalesLink), Qt::LeftButton);
    Press(window.Item(ids::about::kSupportLink), Qt::LeftButton);
    Press(window.Item(ids::about::kWebLink), Qt::LeftButton);
    const std::string subject = "?Subject=Firmware Update Program";
    // The targets come in the order of the presses. Only the mail links carry the subject, with
    // its spaces as they are.
    EXPECT_EQ(links.opened, (std::vector<std::string>{
                                std::string("mailto:") + maker::kSalesEmail + subject,
                                std::string("mailto:") + maker::kSupportEmail + subject,
                                std::string("http://") + maker::kWebAddress,
                            }));
}

TEST_F(QtContactDialogTest, OtherMouseEventsOpenNothing)
{
    QWidget* web = window.Item(ids::about::kWebLink);
    Press(web, Qt::RightButton);
    // The release also names the left button, so the button alone cannot decide; the kind of event
    // counts too.
    Press(web, Qt::LeftButton, QEvent::MouseButtonRelease);
    Press(web, Qt::NoButton, QEvent::MouseMove);
    EXPECT_TRUE(links.opened.empty());
}

TEST_F(QtContactDialogTest, TheLinksNeverKeepTheFocus)
{
    QWidget* ok = window.Item(ids::kOk);
    EXPECT_EQ(window.focusWidget(), ok);
    for (int id : {ids::about::kWebLink, ids::about::kSalesLink, ids::about::kSupportLink}) {
        QWidget* link = window.Item(id);
        EXPECT_EQ(link->focusPolicy(), Qt::NoFocus) << "Tab never reaches " << id;
        link->setFocus();  // however it might get there, it hands the focus back
        // A press is the other way the focus might move, so it is tried after the direct setFocus.
        Press(link, Qt::LeftButton);
        EXPECT_EQ(window.focusWidget(), ok) << id;
    }
}

TEST(QtContactDialogRun, OpensModallyEachTimeAndClosesWithOk)
{
    RecordingLinkOpener links;
    std::vector<std::string> titles;
    QTimer driver;
    // Ticks before the window shows, or between the two runs, find no visible contact window and
    // do nothing. One that finds it notes the title, presses the web link and clicks OK, which
    // ends that run.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* window = dynamic_cast<QtContactDialog*>(QApplication::activeModalWidget());
        if (!window || !window->isVisible())
            return;
        titles.push_back(window->windowTitle().toStdString());
        Press(window->Item(ids::about::kWebLink), Qt::LeftButton);
        window->Button(ids::kOk)->click();
    });
    driver.start(10);
    RunContactDialog(links);
    RunContactDialog(links);
    // Two runs give exactly two titles, so OK closed the window before another tick could act on
    // it again.
    EXPECT_EQ(titles, (std::vector<std::string>(2, "About Tarnel KV7.3 Base Update")));
    EXPECT_EQ(links.opened.size(), 2u);
}

}  // namespace
