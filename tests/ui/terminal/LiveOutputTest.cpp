#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/doubles/MemoryConsole.h"
#include "tests/doubles/VirtualClock.h"
#include "ui/MakerContact.h"
#include "ui/terminal/Reporter.h"

namespace {

constexpr const char* kPrompt = "Press & release the Tarnel Base Reset button to start update.";

// The live lines on a terminal in memory: two ports, time that moves only when a
// test moves it.
class LiveOutputTest : public ::testing::Test {
protected:
    LiveOutputTest()
    {
        console.outIsTerminal = true;
        reporter.AddPort("COM3");
        reporter.AddPort("COM7");
    }

    void Report(Stage stage, const std::string& port, int page = 0, int pages = 0, const std::string& message = "")
    {
        FlashEvent event;
        event.stage = stage;
        event.port = port;
        event.page = page;
        event.pages = pages;
        event.message = message;
        reporter.Report(event);
    }
    // What the last report wrote to standard output.
    std::string Written(const std::function<void()>& report)
    {
        reporter.Flush();
        const size_t before = console.OutText().size();
        report();
        reporter.Flush();
        return console.OutText().substr(before);
    }
    // The lines a redraw wrote: each one is cleared first, then written whole.
    static std::vector<std::string> DrawnLines(const std::string& out)
    {
        std::vector<std::string> lines;
        for (size_t at = out.find("\x1b[2K"); at != std::string::npos; at = out.find("\x1b[2K", at)) {
            at += 4;
            const size_t end = out.find('\n', at);
            lines.push_back(out.substr(at, end - at));
        }
        return lines;
    }

    MemoryConsole console;
    VirtualClock clock{1000, 0};
    Reporter reporter{console, Reporter::Mode::Live, clock};
};

// A page on its way redraws the block where it stands: up over its two lines,
// each line cleared and written again, nothing printed above it.
TEST_F(LiveOutputTest, APageRedrawsThePortsLineInPlace)
{
    Report(Stage::Start, "COM3");
    Report(Stage::Start, "COM7");
    Report(Stage::Transfer, "COM7", 0, 0, "Boot loader version  =  TN-BA73-1.00");
    Report(Stage::Page, "COM7", 1, 10);
    clock.Advance(4000);
    const std::string out = Written([&] { Report(Stage::Page, "COM7", 5, 10); });
    EXPECT_EQ(0u, out.find("\r\x1b[2A\x1b[2K")) << "back up over the block, no erase below";
    const std::vector<std::string> lines = DrawnLines(out);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("COM3    starting", lines[0]);
    // Four pages (4 + 256 + 1 bytes each on the wire) in four seconds, six left.
    EXPECT_EQ("COM7    page   5 of  10 [########............]    261 B/s  0:06 left", lines[1]);
    EXPECT_EQ(2u, CountOf(out, "\n"));
    EXPECT_EQ("", console.ErrText());
}

// A box is printed above the block: the block is erased, the box written, and
// the block drawn again below it. A session's own word adds no line.
TEST_F(LiveOutputTest, AMessageIsPrintedAboveTheBlockAndTheBlockRedrawn)
{
    console.columns = 120;
    Report(Stage::Start, "COM3");
    Report(Stage::Reset, "COM7", 0, 0, kPrompt);
    FlashEvent box;
    box.stage = Stage::Message;
    box.port = "COM7";
    box.caption = "Firmware Update Error";
    box.message = "Unable to open serial port COM7     ";  // one line: shown as the window has it
    box.failure = true;
    const std::string out = Written([&] { reporter.Report(box); });
    EXPECT_EQ(0u, out.find("\r\x1b[2A\x1b[J\x1b[2K")) << "erased, then drawn from where it began";
    EXPECT_EQ("COM7: Firmware Update Error\n  Unable to open serial port COM7     \n", console.ErrText());
    const std::vector<std::string> lines = DrawnLines(out);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("COM7    waiting 0:00  " + std::string(kPrompt), lines[1]);

    FlashEvent notice;
    notice.stage = Stage::Notice;
    notice.message = "After each Base: unplug it and plug in the next on the same port.";
    const std::string next = Written([&] { reporter.Report(notice); });
    EXPECT_EQ(0u, next.find("\r\x1b[2A\x1b[J" + notice.message + "\n\x1b[2K")) << next;
    EXPECT_EQ(2u, DrawnLines(next).size()) << "no line for the session itself";
}

// However narrow the terminal and whatever the line says, no line reaches its
// last column, so none wraps and the block's count of lines holds.
TEST_F(LiveOutputTest, ALineNeverExceedsTheConsolesWidth)
{
    FlashEvent result;
    result.stage = Stage::Result;
    result.port = "COM7";
    result.result = RunOutcome::WrongBootLoader;
    result.pages = 64;
    result.page = 12;
    result.elapsedMs = 75000;
    FlashEvent next;
    next.stage = Stage::Next;
    next.port = "COM3";
    next.updated = 120;
    next.failed = 7;
    for (int columns : {0, 1, 12, 30, 47, 80, 200}) {
        SCOPED_TRACE(columns);
        console.columns = columns;
        const size_t width = columns > 1 ? size_t(columns - 1) : 79;
        std::vector<std::string> out;
        out.push_back(Written([&] { Report(Stage::Reset, "COM7", 0, 0, kPrompt); }));
        out.push_back(Written([&] { Report(Stage::Page, "COM3", 1, 300); }));
        clock.Advance(100);
        out.push_back(Written([&] { Report(Stage::Page, "COM3", 170, 300); }));
        out.push_back(Written([&] { reporter.Report(result); }));
        out.push_back(Written([&] { reporter.Report(next); }));
        out.push_back(Written([&] { reporter.Refresh(); }));
        for (const std::string& written : out)
            for (const std::string& line : DrawnLines(written))
                EXPECT_LE(line.size(), width) << line;
        if (columns == 200) {
            const std::vector<std::string> lines = DrawnLines(out.back());
            ASSERT_EQ(2u, lines.size());
            EXPECT_EQ("COM3    next Base? (120 updated, 7 failed; waiting 0:00)", lines[0]);
            EXPECT_EQ("COM7    wrong-boot-loader  12 of 64 pages  1:15", lines[1]);
        }
    }
}

// A long box (the window's failure texts, with their advice and the maker's
// contact lines) is held back: the Base's outcome line above the block carries
// its cause, and the contact lines come once, before the table, however many
// Bases failed. With --repeat the block goes before the table: its "next Base?"
// lines would be left over.
TEST_F(LiveOutputTest, LongBoxesBecomeOneLineAndTheContactLinesComeOnce)
{
    const std::string advice = "\n\nFirmware update terminated.\n\nYou should retry the firmware update procedure.\n\n" +
                               maker::SupportContact() + "\n";
    struct Case {
        const char* name;
        bool repeat;
        const char* line;  // what COM3's end puts above the block
    };
    const Case cases[] = {
        {"one update", false, "COM3: no-answer (1 of 4 pages, 0:02): No response from the Tarnel KV7.3 Base.\n"},
        {"--repeat", true, "#1 14:02:31 COM3 no-answer (1 of 4 pages, 2.0 s): No response from the Tarnel KV7.3 Base.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryConsole terminal;
        terminal.outIsTerminal = true;
        Reporter live{terminal, Reporter::Mode::Live, clock};
        OutputStyle style;
        style.repeat = c.repeat;
        style.timeOfDay = [](int64_t) { return std::string("14:02:31"); };
        live.SetStyle(style);
        live.AddPort("COM3");
        live.AddPort("COM7");
        for (const char* port : {"COM3", "COM7"}) {
            FlashEvent box;
            box.stage = Stage::Message;
            box.port = port;
            box.caption = "Firmware Update Error";
            box.message = "No response from the Tarnel KV7.3 Base." + advice;
            box.failure = true;
            live.Report(box);
            FlashEvent end;
            end.stage = Stage::Result;
            end.port = port;
            end.result = RunOutcome::NoAnswer;
            end.page = 1;
            end.pages = 4;
            end.elapsedMs = 2000;
            end.failure = true;
            end.supportAdvised = true;  // as the core says of a box that ends with the advice
            end.caption = box.caption;
            end.message = box.message;
            live.Report(end);
        }
        live.Summary({}, c.repeat);
        live.Flush();
        const std::string err = terminal.ErrText();
        EXPECT_EQ(0u, err.find(c.line)) << err;
        EXPECT_EQ(std::string::npos, err.find("Firmware update terminated")) << err;
        EXPECT_EQ(1u, CountOf(err, maker::SupportContact())) << err;
        EXPECT_EQ(err.size(), err.find(maker::SupportContact()) + maker::SupportContact().size()) << "at the end";
        const std::string out = terminal.OutText();
        EXPECT_EQ(c.repeat, out.rfind("\x1b[J\nPort  ") != std::string::npos) << "the block erased before the table";
        EXPECT_EQ(std::string::npos, out.find('\a')) << "no bell unless asked";
    }
}

}  // namespace
