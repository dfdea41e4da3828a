/*
 * Opens a package file through TurnTakingFileSystem, laid over a fake file system that refuses a
 * set number of opens, and checks per case whether a file came back and how often the fake was
 * asked. The fake counts refused opens too, so the count tells a file that was waited for from one
 * that was tried once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "tests/doubles/MemoryFile.h"
#include "ui/terminal/Guarded.h"

namespace {

// A package file that another program holds for its first `heldFor` opens.
class HeldElsewhere final : public IFileSystem {
public:
    bool there = true;
    int heldFor = 0;
    int opens = 0;

    std::unique_ptr<IFile> Open(const std::string&, FileOpen) override
    {
        ++opens;
        // The count is raised first: with heldFor 3, opens 1 to 3 fail and the 4th succeeds, hence
        // the 4 in the table.
        if (!there || opens <= heldFor)
            return nullptr;
        return std::make_unique<MemoryFile>("firmware");
    }
    bool Exists(const std::string&) override { return there; }
    bool Remove(const std::string&) override { return false; }
};

struct Case {
    const char* what;
    bool there;
    int heldFor;
    FileOpen mode;
    bool opened;
    int opens;  // 0: more than one, however many the patience allowed
};

TEST(TurnTakingFileSystem, AnotherProgramsMomentIsWaitedForAMissingFileIsNot)
{
    // More opens than 200 ms has room for, so this hold outlasts the patience.
    constexpr int kForEver = 1 << 30;
    const Case cases[] = {
        {"free", true, 0, FileOpen::ReadExclusive, true, 1},
        {"held for a moment", true, 3, FileOpen::ReadExclusive, true, 4},
        {"held past the patience", true, kForEver, FileOpen::ReadExclusive, false, 0},
        {"not there", false, 0, FileOpen::ReadExclusive, false, 1},
        {"a page image is the run's own", true, 3, FileOpen::CreateReadWriteExclusive, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fake for each case starts the count at zero.
        HeldElsewhere inner;
        inner.there = c.there;
        inner.heldFor = c.heldFor;
        std::mutex turn;
        TurnTakingFileSystem files(inner, turn, std::chrono::milliseconds(200));
        std::unique_ptr<IFile> file = files.Open("package/KV73_Base.bin", c.mode);
        EXPECT_EQ(file != nullptr, c.opened);
        if (c.opens != 0)
            EXPECT_EQ(inner.opens, c.opens);
        else
            EXPECT_GT(inner.opens, 1);
    }
}

}  // namespace
