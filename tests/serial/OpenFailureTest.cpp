/*
 * Follows the cause of a failed open from the driver to the user. CRS232 keeps the cause its
 * driver gave for the latest open, OpenFailureText turns such a cause into advice, and the dialog
 * adds that advice to its error box. The in-memory driver supplies the causes by port number, so
 * no real device is needed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/CRS232.h"
#include "serial/OpenFailure.h"
#include "tests/doubles/MemorySerial.h"
#include "tests/serial/DialogFixture.h"
#include "ui/ControlIds.h"

namespace {

using Kind = OpenFailureKind;

struct TextCase {
    const char* what;
    OpenFailure failure;
    std::string text;
};

}  // namespace

// The second line of the box, and of the terminal updater's report.
TEST(OpenFailureText, SaysWhatStoppedTheOpenAndWhatToDo)
{
    // The group decides the advice on permission: "dialout" gives the usermod command, while
    // "root" and an empty group both lead to the administrator. For a missing port the path
    // decides: an empty one means the COM number has no device linked to it. An unknown cause
    // gives an empty text.
    const std::vector<TextCase> cases = {
        {"unknown", {Kind::Unknown, "/dev/ttyUSB0", ""}, ""},
        {"permission", {Kind::NoPermission, "/dev/ttyUSB0", "dialout"},
         "No permission to use /dev/ttyUSB0. Join its group with: sudo usermod -aG dialout $USER, then log out and in "
         "again."},
        {"permission, owned by root", {Kind::NoPermission, "/dev/ttyS0", "root"},
         "No permission to use /dev/ttyS0. Ask your administrator for access to it."},
        {"permission, group unknown", {Kind::NoPermission, "/dev/ttyS0", ""},
         "No permission to use /dev/ttyS0. Ask your administrator for access to it."},
        {"held", {Kind::InUse, "/dev/ttyACM0", ""},
         "/dev/ttyACM0 is in use by another program. Close that program, then try again."},
        {"not a terminal", {Kind::NotSerial, "/dev/null", ""},
         "/dev/null is not a serial port. Link this COM number to the Base's serial device."},
        {"unplugged", {Kind::Missing, "/dev/serial/by-id/usb-Tarnel_KV73_Base_0042-if00-port0", ""},
         "/dev/serial/by-id/usb-Tarnel_KV73_Base_0042-if00-port0 is not there. Plug the Base in, then press "
         "\"Refresh Serial Ports\"."},
        {"no map entry", {Kind::Missing, "", ""},
         "No device is linked to this COM number any more. Press \"Refresh Serial Ports\"."},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(OpenFailureText(c.failure), c.text) << c.what;
}

// The box keeps its first line exactly; the cause, where the driver knows it, follows on
// a second line. The cause is that of the second attempt, after the hand-over.
TEST(OpenFailureBox, AddsTheDriversCauseOnASecondLine)
{
    struct Case {
        const char* what;
        // When false, the driver gets no entry for port 7, and the box must stay at its single
        // line.
        bool reportsCause;
        OpenFailure cause;
        std::string box;
    };
    const std::vector<Case> cases = {
        {"a driver that cannot tell (Windows)", false, {}, "Unable to open serial port COM7     "},
        {"held by another program", true, {Kind::InUse, "/dev/ttyUSB0", ""},
         "Unable to open serial port COM7     \n/dev/ttyUSB0 is in use by another program. Close that program, then "
         "try again."},
        {"no permission", true, {Kind::NoPermission, "/dev/ttyUSB0", "dialout"},
         "Unable to open serial port COM7     \nNo permission to use /dev/ttyUSB0. Join its group with: sudo usermod "
         "-aG dialout $USER, then log out and in again."},
    };
    for (const Case& c : cases) {
        DialogFixture f;
        // Two separate lists are needed: this one is what the dialog's scan finds, while the
        // driver's own list holds the ports that exist for opening. Port 7 is in both but held, so
        // it is offered to the user and then fails to open.
        f.ports.data = {"COM3", "COM7"};
        f.serial.ports = {3, 7};
        f.serial.held = {7};
        if (c.reportsCause)
            f.serial.causes[7] = c.cause;
        f.dlg->m_FirmwareFile = "fw.bin";
        f.dlg->OnRefreshSerialPorts();
        // Slots are filled in ascending order, so COM7 sits on the second button. It is picked
        // after the refresh, because a refresh makes its own selection.
        f.host.CheckRadioButton(ids::kFirstPortButton, ids::kLastPortButton, ids::kFirstPortButton + 1);
        f.dlg->OnBeginUpdate();
        // Stops the case here if the count is wrong, since the next lines read the first box. One
        // box is expected although the open is attempted twice.
        ASSERT_EQ(f.host.boxes.size(), 1u) << c.what;
        EXPECT_EQ(f.host.boxes[0].text, c.box) << c.what;
        EXPECT_EQ(f.host.boxes[0].caption, "Firmware Update Error") << c.what;
    }
}

// Port 4 is not among the driver's ports, so its open returns 0 and its cause is kept. The open of
// port 3 then succeeds and must put the cause back to a default OpenFailure.
TEST(CRS232, KeepsTheCauseOfTheLatestFailedOpen)
{
    MemorySerialDriver driver;
    driver.ports = {3};
    driver.causes[4] = {Kind::Missing, "/dev/ttyUSB1", ""};
    CRS232 port(driver);
    EXPECT_EQ(port.Open(4, 9600, 'N', 8, 1), 0);
    EXPECT_EQ(port.LastOpenFailure(), (OpenFailure{Kind::Missing, "/dev/ttyUSB1", ""}));
    EXPECT_NE(port.Open(3, 9600, 'N', 8, 1), 0);
    EXPECT_EQ(port.LastOpenFailure(), OpenFailure{}) << "a later success leaves no stale cause";
}
