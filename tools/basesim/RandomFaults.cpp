/*
 * Turns a seed and a Base number into one repeatable fault. Each row of the table pairs a fault's
 * name and outcome with a function that sets its BaseFaults fields and returns the name with the
 * drawn values filled in. DrawFault() moves a generator to the Base's own four numbers: the first
 * decides whether there is a fault, the second picks the row, and the last two go to the row's
 * function.
 */
#include "tools/basesim/RandomFaults.h"

#include <random>

namespace basesim {

namespace {
// Pages run from 1 here, as in the fault names, while BaseFaults counts from 0, so callers store
// one less: a drawn 6 gives page 3, stored as 2.
int Page(uint64_t drawn)
{
    return 1 + int(drawn % kRandomFaultPages);
}

// Delays well inside the updater's limits (3 s for the version and each page,
// 2 s for the ready byte): slow Bases, never a timing toss-up.
constexpr uint32_t kAnswerDelays[] = {200, 700, 1500};

std::string Version(BaseFaults& f, VersionFault kind, const char* name)
{
    f.version = kind;
    return std::string("version ") + name;
}
}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid.
// DrawFault() picks rows by index: adding, removing or moving one changes the faults that existing
// seeds give.
const std::vector<FaultKind>& RandomFaultKinds()
{
    // Outcomes for a firmware of at least 4 pages; a fault at a page past the
    // firmware's last never fires (the Base is updated). See docs/simulated-base.md
    // for the outcomes that depend on the page.
    static const std::vector<FaultKind> kinds = {
        {"no-poll-answer", "timed-out",
         [](uint64_t, uint64_t, BaseFaults& f) {
             f.noPollAnswer = true;
             return std::string("no-poll-answer");
         }},
        {"noise-before-answer N", "updated",
         [](uint64_t a, uint64_t, BaseFaults& f) {
             // 1 to 8 bytes; 0 would be no fault at all.
             f.noiseBeforeAnswer = 1 + int(a % 8);
             return "noise-before-answer " + std::to_string(f.noiseBeforeAnswer);
         }},
        {"second-answer", "updated",
         [](uint64_t, uint64_t, BaseFaults& f) {
             f.secondAnswer = true;
             return std::string("second-answer");
         }},
        {"version none", "no-answer",
         [](uint64_t, uint64_t, BaseFaults& f) { return Version(f, VersionFault::NoAnswer, "none"); }},
        {"version wrong", "wrong-boot-loader",
         [](uint64_t, uint64_t, BaseFaults& f) { return Version(f, VersionFault::Wrong, "wrong"); }},
        {"version lower", "wrong-boot-loader",
         [](uint64_t, uint64_t, BaseFaults& f) { return Version(f, VersionFault::LowerCase, "lower"); }},
        {"version short", "wrong-boot-loader",
         [](uint64_t, uint64_t, BaseFaults& f) { return Version(f, VersionFault::Short, "short"); }},
        {"version long", "wrong-boot-loader",
         [](uint64_t, uint64_t, BaseFaults& f) { return Version(f, VersionFault::Long, "long"); }},
        {"version nul", "updated",
         [](uint64_t, uint64_t, BaseFaults& f) { return Version(f, VersionFault::NulFirst, "nul"); }},
        {"no-ready", "no-answer",
         [](uint64_t, uint64_t, BaseFaults& f) {
             f.noReady = true;
             return std::string("no-ready");
         }},
        {"line-feed-before-ready", "page-refused",
         [](uint64_t, uint64_t, BaseFaults& f) {
             f.lineFeedBeforeReady = true;
             return std::string("line-feed-before-ready");
         }},
        {"refuse-page P:K", "updated for K from 1 to 4, page-refused for K = 5",
         [](uint64_t a, uint64_t b, BaseFaults& f) {
             // With a = 6 and b = 9 this refuses page index 2 five times, under the name
             // "refuse-page 3:5".
             f.refusePage = Page(a) - 1;
             f.refuseCount = 1 + int(b % 5);
             return "refuse-page " + std::to_string(Page(a)) + ":" + std::to_string(f.refuseCount);
         }},
        {"garbage-page P", "page-refused",
         [](uint64_t a, uint64_t, BaseFaults& f) {
             f.garbagePage = Page(a) - 1;
             return "garbage-page " + std::to_string(Page(a));
         }},
        {"silent-after-page P", "no-answer (updated when P is the last page)",
         [](uint64_t a, uint64_t, BaseFaults& f) {
             f.silentAfterPage = Page(a) - 1;
             return "silent-after-page " + std::to_string(Page(a));
         }},
        {"answer-delay MS", "updated",
         [](uint64_t a, uint64_t, BaseFaults& f) {
             // a = 4 picks index 1, which is 700 ms.
             f.answerDelayMs = kAnswerDelays[a % (sizeof kAnswerDelays / sizeof kAnswerDelays[0])];
             return "answer-delay " + std::to_string(f.answerDelayMs);
         }},
        {"unplug-at-page P", "device-gone",
         [](uint64_t a, uint64_t, BaseFaults& f) {
             f.unplugAtPage = Page(a) - 1;
             return "unplug-at-page " + std::to_string(Page(a));
         }},
        {"unplug-in-reset-wait", "device-gone",
         [](uint64_t, uint64_t, BaseFaults& f) {
             f.unplugInResetWait = true;
             return std::string("unplug-in-reset-wait");
         }},
    };
    return kinds;
}

DrawnFault DrawFault(uint64_t seed, uint64_t base)
{
    std::mt19937_64 numbers(seed);
    // Base 3 skips 8 numbers, so its fault does not depend on whether Bases 1 and 2 were drawn.
    // `base` must be at least 1, as the subtraction is unsigned.
    numbers.discard(4 * (base - 1));
    uint64_t drawn[4];
    for (uint64_t& d : drawn)
        d = numbers();
    DrawnFault fault;
    // An even first number leaves the defaults: kind -1, name "none" and a healthy Base.
    if (drawn[0] % 2 == 0)
        return fault;
    const std::vector<FaultKind>& kinds = RandomFaultKinds();
    // With 17 rows, a drawn 20 gives index 3, "version none".
    fault.kind = int(drawn[1] % kinds.size());
    fault.name = kinds[size_t(fault.kind)].apply(drawn[2], drawn[3], fault.faults);
    return fault;
}

}  // namespace basesim
