#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/firmware/FirmwareTestSupport.h"

namespace {

constexpr FileOpen kAllModes[] = {FileOpen::ReadExclusive, FileOpen::CreateReadWriteExclusive,
                                  FileOpen::ReadWriteExistingExclusive};

// Another program that follows the same locking rule.
class CooperatingHolder {
public:
    explicit CooperatingHolder(const std::string& path) : m_Fd(open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        m_Locked = m_Fd >= 0 && flock(m_Fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~CooperatingHolder()
    {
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
        EXPECT_EQ(dir.Read("fw.bin"), "firmware");
    }
    EXPECT_TRUE(files.Open(dir.PathOf("fw.bin"), FileOpen::ReadExclusive));
}

TEST(PosixFileSystem, OurOpenLocksOthersOut)
{
    ScratchDir dir;
    dir.Write("fw.bin", "firmware");
    SystemFileSystem files;
    auto ours = files.Open(dir.PathOf("fw.bin"), FileOpen::ReadExclusive);
    ASSERT_TRUE(ours);
    EXPECT_FALSE(CooperatingHolder(dir.PathOf("fw.bin")).Locked());
    ours.reset();
    EXPECT_TRUE(CooperatingHolder(dir.PathOf("fw.bin")).Locked());
}

TEST(PosixFileSystem, OnlyRegularFilesOpen)
{
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.PathOf("fifo").c_str(), 0600), 0);
    SystemFileSystem files;
    EXPECT_FALSE(files.Open(dir.PathOf("fifo"), FileOpen::ReadExclusive));  // and does not hang
    EXPECT_FALSE(files.Open(dir.Dir(), FileOpen::ReadExclusive));
    EXPECT_FALSE(files.Open(dir.PathOf("missing"), FileOpen::ReadExclusive));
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
    EXPECT_FALSE(files.Open(dir.PathOf("theirs"), FileOpen::ReadWriteExistingExclusive));
    EXPECT_FALSE(files.Open(dir.PathOf("theirs"), FileOpen::CreateReadWriteExclusive));
    EXPECT_EQ(dir.Read("theirs"), "firmware of somebody else");
    EXPECT_TRUE(files.Open(dir.PathOf("theirs"), FileOpen::ReadExclusive)) << "the firmware may be anybody's";
}
