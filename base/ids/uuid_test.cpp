#include "base/ids/uuid.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <set>
#include <string>

namespace nyx::ids {
namespace {

TEST(Uuid, V4ShapeVersionAndVariant) {
  constexpr int kDraws = 500;
  std::set<std::string> seen;
  std::array<std::set<char>, 36> values_at;  // which characters each position took
  for (int i = 0; i < kDraws; ++i) {
    const std::string id = uuid_v4();
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t p = 0; p < id.size(); ++p) {
      if (p == 8 || p == 13 || p == 18 || p == 23) {
        ASSERT_EQ(id[p], '-') << id;
      } else {
        ASSERT_TRUE((id[p] >= '0' && id[p] <= '9') || (id[p] >= 'a' && id[p] <= 'f')) << id;
      }
      values_at[p].insert(id[p]);
    }
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kDraws));
  // Every random position varies; the variant digit takes all four values.
  for (std::size_t p = 0; p < 36; ++p) {
    if (p == 8 || p == 13 || p == 14 || p == 18 || p == 19 || p == 23) continue;
    EXPECT_GT(values_at[p].size(), 8u) << "position " << p;
  }
  EXPECT_EQ(values_at[19].size(), 4u);
}

// The id a forked child draws first, or empty when the child failed.
std::string first_id_of_a_child() {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    const std::string id = uuid_v4();
    const bool ok = ::write(fds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
    ::_exit(ok ? 0 : 1);
  }
  ::close(fds[1]);
  std::string from_child(36, '\0');
  std::size_t got = 0;
  while (got < from_child.size()) {
    const ssize_t n = ::read(fds[0], from_child.data() + got, from_child.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != 36)
    return {};
  return from_child;
}

// Ids are drawn from a block of random bytes; a forked child must not hand
// out the ids its parent is about to.
TEST(Uuid, ForkedChildDrawsItsOwnIds) {
  (void)uuid_v4();  // the parent now holds a partly used block
  const std::string from_child = first_id_of_a_child();
  ASSERT_EQ(from_child.size(), 36u);
  EXPECT_NE(from_child, uuid_v4());
}

// Nor a child of a forked child: the child's own block, drawn after its fork,
// must not pass on to its child either.
TEST(Uuid, ChildOfAForkedChildDrawsItsOwnIds) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)uuid_v4();  // the child now holds a partly used block of its own
    const std::string from_grandchild = first_id_of_a_child();
    ::_exit(from_grandchild.size() == 36 && from_grandchild != uuid_v4() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace nyx::ids
