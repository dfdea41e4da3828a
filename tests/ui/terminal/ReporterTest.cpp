#include "ui/terminal/Reporter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/doubles/MemoryConsole.h"
#include "tests/doubles/VirtualClock.h"
#include "tests/ui/terminal/JsonLines.h"

namespace {

// A console that nobody reads (a terminal after Ctrl-S, a full pipe) holds no
// caller: every call returns while it is held. Once it is read again, every
// stage change, box, result and the summary come out in order; only pages that
// a newer page of the same port says again in full were left out.
TEST(Reporter, ABlockedConsoleHoldsNoCallerAndLosesNoStageOrResult)
{
    MemoryConsole console;
    VirtualClock clock{1000, 0};
    Reporter reporter(console, Reporter::Mode::Json, clock);
    constexpr int kPages = 2048;  // more than the queue keeps of a port's progress
    reporter.AddPort("COM7");
    reporter.AddPort("COM8");
    console.Hold();

    auto event = [](Stage stage, const std::string& port, int page = 0) {
        FlashEvent e;
        e.stage = stage;
        e.port = port;
        e.page = page;
        e.pages = page > 0 ? kPages : 0;
        return e;
    };
    // On another thread, so that a call that blocked would show as a wait that
    // never ends instead of hanging the test.
    auto calls = std::async(std::launch::async, [&] {
        reporter.Report(event(Stage::Start, "COM7"));
        reporter.Report(event(Stage::Start, "COM8"));
        for (int page = 1; page <= kPages; ++page) {
            reporter.Report(event(Stage::Page, "COM7", page));
            reporter.Refresh();
        }
        FlashEvent box = event(Stage::Message, "COM8");
        box.caption = "Firmware Update Error";
        box.message = "No response";
        box.failure = true;
        reporter.Report(box);
        FlashEvent end = event(Stage::Result, "COM7", kPages);
        end.result = RunOutcome::Updated;
        reporter.Report(end);
        end.port = "COM8";
        end.result = RunOutcome::NoAnswer;
        end.page = 0;
        reporter.Report(end);
        reporter.Summary({SummaryRow{"COM7", RunOutcome::Updated, kPages, kPages, 5000, 1, 0},
                          SummaryRow{"COM8", RunOutcome::NoAnswer, 0, 0, 3000, 0, 1}},
                         false);
    });
    ASSERT_EQ(std::future_status::ready, calls.wait_for(std::chrono::seconds(30))) << "a call waited on the console";
    for (int i = 0; i < 30000 && console.BlockedWrites() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(console.BlockedWrites(), 0);
    console.Release();
    reporter.Flush();

    std::vector<std::string> stages;
    int pagesShown = 0;
    int lastPage = 0;
    const std::string out = console.OutText();
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find('\n', at);
        const nlohmann::json object = nlohmann::json::parse(out.substr(at, end - at));
        at = end + 1;
        const std::string stage = object["stage"];
        if (stage == "page") {
            ++pagesShown;
            EXPECT_GT(int(object["page"]), lastPage) << "pages in order";
            lastPage = object["page"];
            continue;
        }
        stages.push_back(stage + " " + std::string(object["port"]) +
                         (object.contains("result") ? " " + std::string(object["result"]) : ""));
    }
    EXPECT_EQ((std::vector<std::string>{"start COM7", "start COM8", "message COM8", "result COM7 updated",
                                        "result COM8 no-answer", "summary COM7 updated", "summary COM8 no-answer"}),
              stages);
    EXPECT_EQ(kPages, lastPage) << "the newest page is always shown";
    EXPECT_LT(pagesShown, kPages) << "pages queued behind a blocked console give way to newer ones";
    EXPECT_NE(std::string::npos, console.ErrText().find("COM8: Firmware Update Error\n  No response\n"));
}

// Every line carries the time its event was reported at, however long the
// console held it back: the writer puts it out later, not then.
TEST(Reporter, LinesCarryTheTimeTheirEventWasReported)
{
    MemoryConsole console;
    VirtualClock clock{1000, 0};
    std::atomic<int64_t> utcNow{1797437746123};
    Reporter reporter(console, Reporter::Mode::Json, clock, [&] { return utcNow.load(); });
    console.Hold();
    FlashEvent start;
    start.stage = Stage::Start;
    start.port = "COM7";
    reporter.Report(start);
    utcNow += 61001;
    reporter.Summary({SummaryRow{"COM7", RunOutcome::Cancelled, 0, 0, 61000, 0, 0}}, false);
    utcNow += 3600000;  // the console is read an hour later
    console.Release();
    reporter.Flush();
    const std::vector<nlohmann::json> lines = jsonlines::Parse(console.OutText());
    ASSERT_EQ(2u, lines.size()) << console.OutText();
    EXPECT_EQ("2026-12-16T16:15:46.123Z", lines[0]["time"]);
    EXPECT_EQ("2026-12-16T16:16:47.124Z", lines[1]["time"]);
}

}  // namespace
