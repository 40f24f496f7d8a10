/*
 * Tests the checks that decide how far a stale scratch folder is trusted: an owner note is written
 * with format_owner, read back with parse_owner and judged by owner_gone; then the logins taken
 * from a folder's remote file are checked, and then the queue lines that tie a Slurm job to a user
 * and a folder. Each test builds its inputs in place. The owner test forks a child and reaps it,
 * so that a pid whose process has ended can be judged.
 */
#include "render/stale.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "render/scratch.h"

namespace meridex {

namespace {

TEST(ScratchOwner, OnlyARunOfThisMachineBootAndNamespaceWhoseProcessIsGoneIsGone) {
  ScratchOwner me;
  ASSERT_TRUE(owner_here(::getpid(), me));
  ScratchOwner back;
  ASSERT_TRUE(parse_owner(format_owner(me), back));
  EXPECT_EQ(back, me);
  EXPECT_FALSE(owner_gone(me)) << "alive";

  // The child exits at once, but its note is taken before waitpid reaps it, while the unreaped
  // child still holds its pid.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ScratchOwner ended;
  ASSERT_TRUE(owner_here(child, ended));
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(owner_gone(ended)) << "its process ended";

  ScratchOwner reused = me;
  // With the same pid but another start, the note no longer matches the live process, so
  // owner_gone counts its run gone.
  reused.start = "1";
  EXPECT_TRUE(owner_gone(reused)) << "its pid now names another process";

  // Each pointer to member changes one of machine, boot or pid_space in the note of the ended
  // child; owner_gone must then say not gone, though that process did end.
  for (auto elsewhere : {&ScratchOwner::machine, &ScratchOwner::boot, &ScratchOwner::pid_space}) {
    ScratchOwner other = ended;
    other.*elsewhere = "x";
    EXPECT_FALSE(owner_gone(other)) << "a pid of another machine, boot or namespace means nothing here";
  }
}

TEST(ScratchOwner, RefusesNotesThatAreNotOne) {
  ScratchOwner o;
  // These cover an empty note, a missing or an extra field, no final newline, a tab inside a
  // field, and a fourth field that is not a positive number.
  for (const char* text : {"", "m b p 12 34", "m b p 12\n", "m b p x 34\n", "m b p 0 34\n", "m b p 12 34 5\n",
                           "m b\tq p 12 34\n", "m b p -12 34\n"})
    EXPECT_FALSE(parse_owner(text, o)) << text;
}

TEST(StaleFolder, OnlyPlainLoginsAreUsed) {
  for (const char* good : {"render1", "alice@tower", "4/alice@tower.example.org", "bob@10.0.0.2", "a_b-c+d"})
    EXPECT_TRUE(plain_login(good)) << good;
  for (const char* bad : {"", "-oProxyCommand=touch x", "4/-oX", "ssh -p 22 h", "a;b", "$(touch x)", "a\tb",
                          "/x", "h/", "é@h"})
    EXPECT_FALSE(plain_login(bad)) << bad;
  // Only the plain lines after the first come back, in their order.
  std::size_t skipped = 0;
  EXPECT_EQ(stale_logins("touch /tmp/pwned\nalice@tower\n:\nssh -p 22 h\n-oX\n2/bob@h\n", skipped),
            (std::vector<std::string>{"alice@tower", "2/bob@h"}));
  EXPECT_EQ(skipped, 2u);
}

TEST(StaleFolder, ASlurmJobIsThisUsersOfThatFolderOnlyWhenEveryTaskSaysSo) {
  const std::string folder = "/home/a/scene dir/.meridex-render.12";
  // Two tasks, both of uid 1000 and both in exactly that folder, make the job this user's.
  EXPECT_TRUE(job_of("1000|" + folder + "\n1000|" + folder + "\n", 1000, folder));
  EXPECT_FALSE(job_of("", 1000, folder)) << "no tasks: nothing of it is in the queue";
  EXPECT_FALSE(job_of("1001|" + folder + "\n", 1000, folder)) << "another user's";
  EXPECT_FALSE(job_of("1000|/home/a\n", 1000, folder)) << "another folder";
  // The folder must match whole: a folder below it does not count.
  EXPECT_FALSE(job_of("1000|" + folder + "/x\n", 1000, folder));
  EXPECT_FALSE(job_of("1000|" + folder + "\n1000|/tmp\n", 1000, folder)) << "one task elsewhere";
}

}  // namespace

}  // namespace meridex
