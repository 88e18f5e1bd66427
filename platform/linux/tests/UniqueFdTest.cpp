#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

#include "platform/linux/UniqueFd.h"

namespace vorlane::platform {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFdTest, ClosesExactlyWhatItOwns) {
    int fd = openNull();
    {
        UniqueFd owner(fd);
        UniqueFd moved(std::move(owner));
        EXPECT_FALSE(owner);
        EXPECT_EQ(moved.get(), fd);
        UniqueFd assigned;
        assigned = std::move(moved);
        EXPECT_TRUE(isOpen(fd));
    }
    EXPECT_FALSE(isOpen(fd));

    fd = openNull();
    const int other = openNull();
    {
        UniqueFd owner(fd);
        owner.reset(other);  // the first is closed at once, the second with the owner
        EXPECT_FALSE(isOpen(fd));
        EXPECT_TRUE(isOpen(other));
    }
    EXPECT_FALSE(isOpen(other));

    fd = openNull();
    {
        UniqueFd owner(fd);
        EXPECT_EQ(owner.release(), fd);
        EXPECT_FALSE(owner);
    }
    EXPECT_TRUE(isOpen(fd));
    ::close(fd);
}

}  // namespace
}  // namespace vorlane::platform
