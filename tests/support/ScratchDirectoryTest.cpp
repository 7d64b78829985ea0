// The scratch directory of the tests: made fresh, removed whole, and never
// anything but a directory of its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "ScratchDirectory.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// Sets $TMPDIR for the life of the object.
class TmpDirVariable {
  public:
    explicit TmpDirVariable(const std::string& value) {
        if (const char* previous = getenv("TMPDIR"))
            mPrevious = previous;
        setenv("TMPDIR", value.c_str(), 1);
    }
    ~TmpDirVariable() {
        if (mPrevious)
            setenv("TMPDIR", mPrevious->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

  private:
    std::optional<std::string> mPrevious;
};

TEST(ScratchDirectoryTest, EachIsANewEmptyPrivateDirectoryUnderTmpDir) {
    ScratchDirectory parent("parent");
    TmpDirVariable tmpdir(parent.path().string());
    ScratchDirectory first("case");
    ScratchDirectory second("case");
    EXPECT_NE(first.path(), second.path());
    for (const ScratchDirectory* dir : {&first, &second}) {
        EXPECT_EQ(dir->path().parent_path(), parent.path());
        EXPECT_EQ(dir->path().filename().string().rfind("watchdogcdr-case-", 0), 0u) << dir->path();
        EXPECT_TRUE(fs::is_directory(dir->path()));
        EXPECT_TRUE(fs::is_empty(dir->path()));
        struct stat status {};
        ASSERT_EQ(stat(dir->path().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
    }
    EXPECT_EQ(first.PathOf("a.xml"), (first.path() / "a.xml").string());
}

TEST(ScratchDirectoryTest, GoesWithEverythingInItAndNothingBeside) {
    ScratchDirectory parent("parent");
    TmpDirVariable tmpdir(parent.path().string());
    std::ofstream(parent.PathOf("beside")) << "kept";
    fs::path made;
    {
        ScratchDirectory dir;
        made = dir.path();
        fs::create_directories(made / "a" / "b");
        std::ofstream(made / "a" / "b" / "file") << "text";
        std::ofstream(dir.PathOf("top")) << "text";
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::exists(parent.path() / "beside"));
}

// Where no directory can be made, construction fails, rather than handing
// out a shared directory that the destructor would then empty.
TEST(ScratchDirectoryTest, ThrowsWhenTmpDirIsNoDirectory) {
    ScratchDirectory parent("parent");
    std::ofstream(parent.PathOf("file")) << "not a directory";
    const std::string cases[] = {parent.PathOf("missing"), parent.PathOf("file"),
                                 parent.PathOf("file") + "/below"};
    for (const std::string& value : cases) {
        TmpDirVariable tmpdir(value);
        EXPECT_ANY_THROW(ScratchDirectory dir) << "TMPDIR=" << value;
    }
    EXPECT_TRUE(fs::exists(parent.path() / "file"));
    EXPECT_FALSE(fs::exists(parent.path() / "missing"));
}

TEST(ScratchDirectoryTest, ThrowsWhenTheDirectoryCannotBeMade) {
    ScratchDirectory parent("parent");
    TmpDirVariable tmpdir(parent.path().string());
    const std::string tooLong(300, 'x');  // beyond any file system's name limit
    EXPECT_THROW(ScratchDirectory dir(tooLong), std::system_error);
    EXPECT_TRUE(fs::is_empty(parent.path()));
}

}  // namespace
}  // namespace testsupport
