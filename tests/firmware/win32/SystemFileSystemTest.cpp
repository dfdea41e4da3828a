#include <windows.h>

#include "tests/firmware/FirmwareTestSupport.h"

namespace {

constexpr FileOpen kAllModes[] = {FileOpen::ReadExclusive, FileOpen::CreateReadWriteExclusive,
                                  FileOpen::ReadWriteExistingExclusive};

// Another opener that allows no sharing either.
class ExclusiveHandle {
public:
    explicit ExclusiveHandle(const std::string& path, DWORD share = 0)
        : m_Handle(CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               nullptr))
    {
    }
    ~ExclusiveHandle()
    {
        if (m_Handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_Handle);
    }
    bool Open() const { return m_Handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_Handle;
};

}  // namespace

TEST(Win32FileSystem, FileHeldByAnotherOpenerCannotBeOpenedNorEmptied)
{
    ScratchDir dir;
    dir.Write("fw.bin", "firmware");
    SystemFileSystem files;
    {
        ExclusiveHandle other(dir.PathOf("fw.bin"));
        ASSERT_TRUE(other.Open());
        for (const FileOpen mode : kAllModes)
            EXPECT_FALSE(files.Open(dir.PathOf("fw.bin"), mode)) << int(mode);
        EXPECT_FALSE(files.Remove(dir.PathOf("fw.bin")));  // a quiet delete leaves it in place
    }
    EXPECT_EQ(dir.Read("fw.bin"), "firmware");
    EXPECT_TRUE(files.Open(dir.PathOf("fw.bin"), FileOpen::ReadExclusive));
}

TEST(Win32FileSystem, OurOpenSharesWithNobody)
{
    ScratchDir dir;
    dir.Write("fw.bin", "firmware");
    SystemFileSystem files;
    auto ours = files.Open(dir.PathOf("fw.bin"), FileOpen::ReadExclusive);
    ASSERT_TRUE(ours);
    EXPECT_FALSE(ExclusiveHandle(dir.PathOf("fw.bin"), FILE_SHARE_READ | FILE_SHARE_WRITE).Open());
    ours.reset();
    EXPECT_TRUE(ExclusiveHandle(dir.PathOf("fw.bin")).Open());
}

TEST(Win32FileSystem, DirectoriesAndMissingFilesDoNotOpen)
{
    ScratchDir dir;
    SystemFileSystem files;
    EXPECT_FALSE(files.Open(dir.Dir(), FileOpen::ReadExclusive));
    EXPECT_FALSE(files.Open(dir.PathOf("missing"), FileOpen::ReadExclusive));
    EXPECT_FALSE(files.Open(dir.PathOf("missing"), FileOpen::ReadWriteExistingExclusive));
    EXPECT_TRUE(files.Exists(dir.Dir()));
    EXPECT_FALSE(files.Exists(dir.PathOf("missing")));
}

TEST(Win32FileSystem, ReadOnlyImageIsNotRemoved)
{
    ScratchDir dir;
    dir.Write("Hex.tmp", "old pages");
    ASSERT_TRUE(SetFileAttributesA(dir.PathOf("Hex.tmp").c_str(), FILE_ATTRIBUTE_READONLY));
    SystemFileSystem files;
    EXPECT_FALSE(files.Remove(dir.PathOf("Hex.tmp")));
    EXPECT_TRUE(files.Exists(dir.PathOf("Hex.tmp")));
    EXPECT_EQ(dir.Read("Hex.tmp"), "old pages");
    SetFileAttributesA(dir.PathOf("Hex.tmp").c_str(), FILE_ATTRIBUTE_NORMAL);  // so the folder can go
}
