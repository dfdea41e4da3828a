/*
 * Checks which opens SystemFileSystem grants and refuses on POSIX, and that a refused one leaves
 * the file's contents alone. Most tests put something in the way first, such as a lock, a link, a
 * FIFO or another owner, then try to open the path and read the contents back. Locks made with
 * flock belong to the open file and not to the process, so CooperatingHolder can play another
 * program from inside this one. Several tests end with an open that succeeds, which shows that the
 * obstacle was the reason for the refusal.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "tests/firmware/FirmwareTestSupport.h"

namespace {

constexpr FileOpen kAllModes[] = {FileOpen::ReadShared, FileOpen::CreateReadWriteExclusive,
                                  FileOpen::ReadWriteExistingExclusive};

// Another program that follows the same locking rule: LOCK_EX while it writes,
// LOCK_SH while it reads.
class CooperatingHolder {
public:
    explicit CooperatingHolder(const std::string& path, int lock = LOCK_EX)
        : m_Fd(open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        // LOCK_NB makes a conflict fail at once; without it the test would wait for a lock that
        // this same thread holds. An exclusive flock does not need a descriptor open for writing,
        // so O_RDONLY serves both kinds.
        m_Locked = m_Fd >= 0 && flock(m_Fd, lock | LOCK_NB) == 0;
    }
    ~CooperatingHolder()
    {
        // Closing the descriptor also gives up the lock, so a holder's scope is the time the file
        // is locked.
        if (m_Fd >= 0)
            close(m_Fd);
    }
    bool Locked() const { return m_Locked; }

private:
    int m_Fd;
    bool m_Locked = false;
};

}  // namespace

TEST(PosixFileSystem, FileLockedByAnotherProgramCannotBeOpenedNorEmptied)
{
    ScratchDir dir;
    dir.Write("fw.bin", "firmware");
    SystemFileSystem files;
    {
        CooperatingHolder other(dir.PathOf("fw.bin"));
        ASSERT_TRUE(other.Locked());
        for (const FileOpen mode : kAllModes)
            EXPECT_FALSE(files.Open(dir.PathOf("fw.bin"), mode)) << int(mode);
        // One of the modes tried empties the file, so this holds only if the lock is taken before
        // anything is cut off.
        EXPECT_EQ(dir.Read("fw.bin"), "firmware");
    }
    EXPECT_TRUE(files.Open(dir.PathOf("fw.bin"), FileOpen::ReadShared));
}

TEST(PosixFileSystem, OurReadLocksWritersOut)
{
    ScratchDir dir;
    dir.Write("fw.bin", "firmware");
    SystemFileSystem files;
    auto ours = files.Open(dir.PathOf("fw.bin"), FileOpen::ReadShared);
    ASSERT_TRUE(ours);
    // The holder is a temporary that ends with the statement, so this attempt leaves no lock
    // behind for the next one.
    EXPECT_FALSE(CooperatingHolder(dir.PathOf("fw.bin")).Locked());
    ours.reset();
    EXPECT_TRUE(CooperatingHolder(dir.PathOf("fw.bin")).Locked());
}

// Readers share a file, with each other and with other programs' readers; a
// writer shares it with nobody, before or after. A refused open empties nothing.
TEST(PosixFileSystem, ReadersShareAFileAndAWriterHasItAlone)
{
    // The Our values open through SystemFileSystem, the Their values take a bare flock as a
    // separate program would.
    enum class Other { OurReader, OurWriter, OurCreator, TheirReader, TheirWriter };
    struct Case {
        const char* what;
        Other first;
        FileOpen second;
        bool opens;
    };
    const Case cases[] = {
        {"two readers", Other::OurReader, FileOpen::ReadShared, true},
        {"another program reading", Other::TheirReader, FileOpen::ReadShared, true},
        {"another program writing", Other::TheirWriter, FileOpen::ReadShared, false},
        {"a file being written", Other::OurWriter, FileOpen::ReadShared, false},
        {"a file being made", Other::OurCreator, FileOpen::ReadShared, false},
        {"writing a file being read", Other::OurReader, FileOpen::ReadWriteExistingExclusive, false},
        {"emptying a file being read", Other::OurReader, FileOpen::CreateReadWriteExclusive, false},
        {"emptying a file another program reads", Other::TheirReader, FileOpen::CreateReadWriteExclusive, false},
        {"two writers", Other::OurWriter, FileOpen::ReadWriteExistingExclusive, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        dir.Write("fw.bin", "firmware");
        const std::string path = dir.PathOf("fw.bin");
        SystemFileSystem files;
        std::unique_ptr<IFile> ours;
        // Filled by emplace, which builds the holder in place: it owns its descriptor, and a
        // copy's destructor would close the same one.
        std::optional<CooperatingHolder> theirs;
        switch (c.first) {
        case Other::OurReader:
            ours = files.Open(path, FileOpen::ReadShared);
            break;
        case Other::OurWriter:
            ours = files.Open(path, FileOpen::ReadWriteExistingExclusive);
            break;
        case Other::OurCreator:
            ours = files.Open(path, FileOpen::CreateReadWriteExclusive);
            // Creating has emptied the file, so the same eight bytes are written back; the check
            // at the end of the loop can then be the same for each row.
            ASSERT_TRUE(ours && ours->Write("firmware", 8));
            break;
        case Other::TheirReader:
            theirs.emplace(path, LOCK_SH);
            break;
        case Other::TheirWriter:
            theirs.emplace(path, LOCK_EX);
            break;
        }
        // Without a first holder in place, the second open would prove nothing.
        ASSERT_TRUE(ours || (theirs && theirs->Locked()));
        auto second = files.Open(path, c.second);
        EXPECT_EQ(bool(second), c.opens);
        if (second && c.second == FileOpen::ReadShared) {
            char bytes[16] = {};
            EXPECT_EQ(second->Read(bytes, sizeof bytes), 8);
            EXPECT_EQ(std::string(bytes, 8), "firmware");
        }
        // All holders let go before the contents are read back.
        second.reset();
        ours.reset();
        theirs.reset();
        EXPECT_EQ(dir.Read("fw.bin"), "firmware");
    }
}

TEST(PosixFileSystem, OnlyRegularFilesOpen)
{
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.PathOf("fifo").c_str(), 0600), 0);
    SystemFileSystem files;
    // A plain open of a FIFO for reading waits until somebody opens it for writing, and nobody
    // does here.
    EXPECT_FALSE(files.Open(dir.PathOf("fifo"), FileOpen::ReadShared));  // and does not hang
    EXPECT_FALSE(files.Open(dir.Dir(), FileOpen::ReadShared));
    EXPECT_FALSE(files.Open(dir.PathOf("missing"), FileOpen::ReadShared));
    // This mode needs a file that is already there and must not make one.
    EXPECT_FALSE(files.Open(dir.PathOf("missing"), FileOpen::ReadWriteExistingExclusive));
}

// (Emptying an existing file and reading back: SystemFileSystemCommonTest.cpp.)
TEST(PosixFileSystem, CreatedFileIsPrivate)
{
    ScratchDir dir;
    SystemFileSystem files;
    {
        auto created = files.Open(dir.PathOf("Hex.tmp"), FileOpen::CreateReadWriteExclusive);
        ASSERT_TRUE(created);
        EXPECT_TRUE(created->Write("0123456789", 10));
    }
    struct stat status {};
    ASSERT_EQ(stat(dir.PathOf("Hex.tmp").c_str(), &status), 0);
    // The mask keeps the permission bits of the group and of others: 0600 leaves 0 and passes,
    // 0644 would leave 044 and fail.
    EXPECT_EQ(status.st_mode & 0077, 0u);
    EXPECT_EQ(dir.Read("Hex.tmp"), "0123456789");
}

TEST(PosixFileSystem, NoWritingOpenFollowsALinkPlantedInTheTemporaryDirectory)
{
    ScratchDir dir;
    dir.Write("victim", "keep me");
    ASSERT_EQ(symlink(dir.PathOf("victim").c_str(), dir.PathOf("Hex.tmp").c_str()), 0);
    SystemFileSystem files;
    for (const FileOpen mode : {FileOpen::CreateReadWriteExclusive, FileOpen::ReadWriteExistingExclusive})
        EXPECT_FALSE(files.Open(dir.PathOf("Hex.tmp"), mode)) << int(mode);
    EXPECT_EQ(dir.Read("victim"), "keep me");
    // The target opens in the same mode under its own name, so it was the link that was refused
    // above.
    EXPECT_TRUE(files.Open(dir.PathOf("victim"), FileOpen::ReadWriteExistingExclusive));
}

TEST(PosixFileSystem, ReopenForWritingRefusesOtherUsersFiles)
{
    ScratchDir dir;
    SystemFileSystem files;
    if (geteuid() != 0)
        return;  // only root can hand a file to another user
    dir.Write("theirs", "firmware of somebody else");
    ASSERT_EQ(chown(dir.PathOf("theirs").c_str(), 65534, 65534), 0);
    // Root is not held back by permission bits, so a refusal here has to come from a check of the
    // file's owner. The creating mode is tried too, since it would otherwise empty the file.
    EXPECT_FALSE(files.Open(dir.PathOf("theirs"), FileOpen::ReadWriteExistingExclusive));
    EXPECT_FALSE(files.Open(dir.PathOf("theirs"), FileOpen::CreateReadWriteExclusive));
    EXPECT_EQ(dir.Read("theirs"), "firmware of somebody else");
    EXPECT_TRUE(files.Open(dir.PathOf("theirs"), FileOpen::ReadShared)) << "the firmware may be anybody's";
}
