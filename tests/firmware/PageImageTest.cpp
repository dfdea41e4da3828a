#include "firmware/PageImage.h"

#include <filesystem>
#include <string>
#include <vector>

#include "tests/firmware/FirmwareTestSupport.h"

using firmware_test::DialogTest;

namespace {

std::string Firmware(size_t length)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = char((i * 7 + 3) & 0xFF);
    return bytes;
}

// The firmware cut into 256-byte pages, the last one filled up with 0xFF.
std::string Pages(const std::string& firmware)
{
    std::string image = firmware;
    image.resize((firmware.size() + 255) / 256 * 256, '\xFF');
    return image;
}

}  // namespace

class PageImage : public DialogTest {
protected:
    // The image as the build wrote it, read once the run has let go of it
    // (on Windows nobody else may even read a held file).
    std::string BuiltImage()
    {
        dlg.m_PageImage.reset();
        return temp.Read("Hex.tmp");
    }
};

TEST_F(PageImage, WholePagesFilledWithFF)
{
    for (const size_t length : {0u, 1u, 255u, 256u, 257u, 512u, 513u, 4096u + 17u}) {
        const std::string firmware = Firmware(length);
        program.Write("fw.bin", firmware);
        EXPECT_TRUE(dlg.BuildPageImage("fw.bin")) << length;
        EXPECT_EQ(BuiltImage(), Pages(firmware)) << length;
        EXPECT_TRUE(host.boxes.empty()) << length;
    }
}

TEST_F(PageImage, FirmwareAnotherProgramReadsIsCopiedAsUsual)
{
    const std::string firmware = Firmware(600);
    program.Write("fw.bin", firmware);
    auto reader = system.Open(program.PathOf("fw.bin"), FileOpen::ReadShared);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(dlg.BuildPageImage("fw.bin"));
    EXPECT_EQ(BuiltImage(), Pages(firmware));
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(PageImage, LastPageOf257Bytes)
{
    const std::string firmware = Firmware(257);
    program.Write("fw.bin", firmware);
    ASSERT_TRUE(dlg.BuildPageImage("fw.bin"));
    const std::string image = BuiltImage();
    ASSERT_EQ(image.size(), 512u);
    EXPECT_EQ(image[256], firmware[256]);
    EXPECT_EQ(image.substr(257), std::string(255, '\xFF'));
}

TEST_F(PageImage, LongerOldImageIsEmptiedFirst)
{
    temp.Write("Hex.tmp", std::string(5000, '\xAA'));
    const std::string firmware = Firmware(300);
    program.Write("fw.bin", firmware);
    ASSERT_TRUE(dlg.BuildPageImage("fw.bin"));
    EXPECT_EQ(BuiltImage(), Pages(firmware));
}

TEST_F(PageImage, TheSourceIsClosedAndTheImageHeldUntilItIsDeleted)
{
    program.Write("fw.bin", Firmware(300));
    ASSERT_TRUE(dlg.BuildPageImage("fw.bin"));
    EXPECT_TRUE(system.Open(program.PathOf("fw.bin"), FileOpen::ReadWriteExistingExclusive));  // no reader left
    // Nobody else can open, rewrite or take the image while the run needs it.
    EXPECT_FALSE(system.Open(temp.PathOf("Hex.tmp"), FileOpen::ReadWriteExistingExclusive));
    EXPECT_FALSE(system.Open(temp.PathOf("Hex.tmp"), FileOpen::CreateReadWriteExclusive));
    EXPECT_EQ(files.openFiles, 1);
    dlg.DeletePageImage();
    EXPECT_EQ(files.openFiles, 0);
    EXPECT_FALSE(temp.Exists("Hex.tmp"));
}

TEST_F(PageImage, DeleteNeverTakesAnImageAnotherRunHolds)
{
    struct Case {
        const char* what;
        bool heldElsewhere;
        bool existsAfter;
    };
    for (const Case c : {Case{"held by another run", true, true}, Case{"left by an earlier run", false, false}}) {
        temp.Write("Hex.tmp", "pages of another run");
        std::unique_ptr<IFile> otherRun;
        if (c.heldElsewhere)
            otherRun = system.Open(temp.PathOf("Hex.tmp"), FileOpen::ReadWriteExistingExclusive);
        dlg.DeletePageImage();
        otherRun.reset();
        EXPECT_EQ(temp.Exists("Hex.tmp"), c.existsAfter) << c.what;
        if (c.existsAfter) {
            EXPECT_EQ(temp.Read("Hex.tmp"), "pages of another run") << c.what;
        }
        EXPECT_TRUE(host.boxes.empty()) << c.what;
    }
}

TEST_F(PageImage, ImageRemovedUnderItsNameIsNotTakenFromItsSuccessor)
{
    // Somebody removed this run's image by hand and another run made a new one: that one stays.
    program.Write("fw.bin", Firmware(300));
    ASSERT_TRUE(dlg.BuildPageImage("fw.bin"));
    std::error_code error;
    if (!std::filesystem::remove(temp.PathOf("Hex.tmp"), error))
        GTEST_SKIP() << "a held file cannot be removed here";  // Windows: the share mode forbids it
    temp.Write("Hex.tmp", "the next run's pages");
    dlg.DeletePageImage();
    EXPECT_EQ(temp.Read("Hex.tmp"), "the next run's pages");
}

TEST_F(PageImage, FirmwareTooLargeToAddressIsRefusedBeforeAnythingIsCopied)
{
    // Reported lengths, not real files: 2 GiB, the 32-bit limit, and one that the cut to 32 bits would make small.
    for (const int64_t length : {int64_t(0x80000000), int64_t(0xFFFFFFFF), int64_t(0x100000000) + 300}) {
        host.boxes.clear();
        program.Write("fw.bin", Firmware(300));
        files.lengthDelta = length - 300;
        files.writes = 0;
        EXPECT_FALSE(dlg.BuildPageImage("fw.bin")) << length;
        ASSERT_EQ(host.boxes.size(), 1u) << length;
        EXPECT_EQ(host.boxes[0].text, "The firmware file is too large (more than 2147483647 bytes).") << length;
        EXPECT_EQ(host.boxes[0].caption, "Firmware Update Error") << length;
        EXPECT_EQ(host.boxes[0].type, kMbOk) << length;
        EXPECT_FALSE(temp.Exists("Hex.tmp")) << length;
        EXPECT_EQ(files.writes, 0) << length;
        EXPECT_EQ(files.openFiles, 0) << length;
    }
    // The largest length that can be sent passes the check (the copy then finds the real 300 bytes).
    host.boxes.clear();
    files.lengthDelta = 0x7FFFFFFF - 300;
    EXPECT_FALSE(dlg.BuildPageImage("fw.bin"));
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text.substr(0, 28), "Invalid binary output file: ");
}

// The size check before the restart command, on real files made sparse (so a
// large one costs neither time nor disk): a file at the limit passes, one byte
// more is refused with the box, and a 300 MB file passes without being read.
TEST_F(PageImage, FirmwareSizeIsCheckedAtTheLimitOnRealFiles)
{
    struct Case {
        const char* what;
        int64_t length;
        bool accepted;
    };
    const Case cases[] = {
        {"300 MB", 300000000, true},
        {"at the limit", kMaxFirmwareBytes, true},
        {"one byte over", kMaxFirmwareBytes + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.boxes.clear();
        files.reads = files.writes = 0;
        program.Write("fw.bin");
        std::filesystem::resize_file(program.PathOf("fw.bin"), uintmax_t(c.length));
        dlg.m_FirmwareFile = "fw.bin";
        std::vector<std::string> order;
        host.onMessageBox = [&](const FakeDialogHost::Box&) { order.push_back("box"); };
        EXPECT_EQ(c.accepted, dlg.CheckFirmwareSize([&] { order.push_back("settled"); }));
        EXPECT_EQ(0, files.reads) << "the length alone decides";
        EXPECT_EQ(0, files.openFiles);
        if (c.accepted) {
            EXPECT_TRUE(host.boxes.empty());
            EXPECT_TRUE(order.empty());
            continue;
        }
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].text, "The firmware file fw.bin is too large (more than 2147483647 bytes).\n\n"
                                      "Nothing was sent to the Tarnel KV7.3 Base; its firmware is unchanged.");
        EXPECT_EQ(host.boxes[0].caption, "Firmware Update Error");
        EXPECT_EQ((std::vector<std::string>{"settled", "box"}), order) << "the caller settles its run first";
        // The build refuses it too, before it writes anything.
        host.boxes.clear();
        EXPECT_FALSE(dlg.BuildPageImage("fw.bin"));
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].text, "The firmware file is too large (more than 2147483647 bytes).");
        EXPECT_EQ(0, files.writes);
        EXPECT_FALSE(temp.Exists("Hex.tmp"));
    }
    program.Remove("fw.bin");
}

TEST_F(PageImage, UnopenableFirmwareRemovesAnOldImage)
{
    struct Case {
        const char* what;
        bool create;
        bool hold;
    };
    for (const Case c : {Case{"missing", false, false}, Case{"being written by another opener", true, true}}) {
        host.boxes.clear();
        temp.Write("Hex.tmp", Pages(Firmware(10)));
        if (c.create)
            program.Write("fw.bin", Firmware(10));
        std::unique_ptr<IFile> holder;
        if (c.hold)
            holder = system.Open(program.PathOf("fw.bin"), FileOpen::ReadWriteExistingExclusive);

        EXPECT_FALSE(dlg.BuildPageImage("fw.bin")) << c.what;
        EXPECT_FALSE(temp.Exists("Hex.tmp")) << c.what;
        ASSERT_EQ(host.boxes.size(), 1u) << c.what;
        EXPECT_EQ(host.boxes[0].text, "Unable to open the firmware file.") << c.what;
        EXPECT_EQ(host.boxes[0].caption, "Firmware Update Error") << c.what;
        EXPECT_EQ(host.boxes[0].type, kMbOk) << c.what;
    }
}

TEST_F(PageImage, ImageHeldByAnotherOpenerCannotBeCreated)
{
    program.Write("fw.bin", Firmware(300));
    temp.Write("Hex.tmp", "old");
    {
        auto holder = system.Open(temp.PathOf("Hex.tmp"), FileOpen::ReadWriteExistingExclusive);
        ASSERT_TRUE(holder);
        EXPECT_FALSE(dlg.BuildPageImage("fw.bin"));
    }
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "Unable to create the temporary firmware file.");
    EXPECT_EQ(host.boxes[0].caption, "Firmware Update Error");
    EXPECT_EQ(host.boxes[0].type, kMbOk);
    EXPECT_EQ(temp.Read("Hex.tmp"), "old");  // not emptied, not deleted
    EXPECT_TRUE(system.Open(program.PathOf("fw.bin"), FileOpen::ReadWriteExistingExclusive));  // source closed
}

TEST_F(PageImage, PageCountMismatchIsReportedUnderTheApplicationName)
{
    program.Write("fw.bin", Firmware(300));
    files.lengthDelta = 256;  // the length claims one page more than the copy finds
    bool imageUnderTheBox = true;
    host.onMessageBox = [&](const FakeDialogHost::Box&) { imageUnderTheBox = temp.Exists("Hex.tmp"); };
    EXPECT_FALSE(dlg.BuildPageImage("fw.bin"));
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text,
              "Invalid binary output file: \n    Number of pages required = 3\n    Number of pages written = 2");
    EXPECT_FALSE(host.boxes[0].ownCaption);
    EXPECT_EQ(host.boxes[0].type, kMbOk);
    // Removed before the box: the program may be ended while it is up.
    EXPECT_FALSE(imageUnderTheBox);
    EXPECT_FALSE(temp.Exists("Hex.tmp"));
}

TEST_F(PageImage, ReadOrWriteFailureInTheCopyFailsTheBuild)
{
    struct Case {
        const char* what;
        int failReadAt;
        int failWriteAt;
        const char* text;
    };
    const Case cases[] = {
        {"second read", 2, 0, "Unable to read the firmware file."},
        {"first read", 1, 0, "Unable to read the firmware file."},
        {"second write", 0, 2, "Unable to write the temporary firmware file."},
        {"last write", 0, 3, "Unable to write the temporary firmware file."},
    };
    for (const Case& c : cases) {
        host.boxes.clear();
        program.Write("fw.bin", Firmware(600));
        files.reads = files.writes = 0;
        files.failReadAt = c.failReadAt;
        files.failWriteAt = c.failWriteAt;
        // What the box finds: the program may be ended while it is up.
        bool imageUnderTheBox = true;
        int openUnderTheBox = -1;
        host.onMessageBox = [&](const FakeDialogHost::Box&) {
            imageUnderTheBox = temp.Exists("Hex.tmp");
            openUnderTheBox = files.openFiles;
        };

        EXPECT_FALSE(dlg.BuildPageImage("fw.bin")) << c.what;
        ASSERT_EQ(host.boxes.size(), 1u) << c.what;
        EXPECT_EQ(host.boxes[0].text, c.text) << c.what;
        EXPECT_EQ(host.boxes[0].caption, "Firmware Update Error") << c.what;
        EXPECT_EQ(host.boxes[0].type, kMbOk) << c.what;
        // Both files are closed, and the half-built image gone, before the box.
        EXPECT_EQ(openUnderTheBox, 0) << c.what;
        EXPECT_FALSE(imageUnderTheBox) << c.what;
        EXPECT_TRUE(system.Open(program.PathOf("fw.bin"), FileOpen::ReadWriteExistingExclusive)) << c.what;
        EXPECT_FALSE(temp.Exists("Hex.tmp")) << c.what;
    }
}

TEST_F(PageImage, DeleteIsQuiet)
{
    dlg.DeletePageImage();  // nothing there
    EXPECT_TRUE(host.boxes.empty());

    temp.Write("Hex.tmp", "x");
    dlg.DeletePageImage();
    EXPECT_FALSE(temp.Exists("Hex.tmp"));
    EXPECT_TRUE(host.boxes.empty());
}
