#include "render/slurm_handoff.h"

#include <gtest/gtest.h>

namespace meridex {

namespace {

TEST(SlurmHandoff, NodesUpAreThoseThatTakeTasks) {
  // A node in two partitions counts once; flagged, down or drained nodes
  // and the excluded one do not count.
  const std::string sinfo =
      "node1 idle\nnode2 mix\nnode2 mix\nnode3 alloc*\nnode4 drain\nnode5 down\nnode6 idle~\n"
      "node7 comp\nnode8 alloc\n\n";
  EXPECT_EQ(slurm_nodes_up(sinfo, {"node8"}), (std::vector<std::string>{"node1", "node2", "node7"}));
  EXPECT_TRUE(slurm_nodes_up("nodea alloc\n", {"nodea"}).empty());
  EXPECT_TRUE(slurm_nodes_up("", {}).empty());
}

TEST(SlurmHandoff, ExcludeJoinsTheUsersOwn) {
  struct Case {
    std::vector<std::string> options;
    std::set<std::string> excluded;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {{"--partition=render"}, {}, ""},
           {{"--exclude=n9"}, {}, ""},
           {{"--partition=render"}, {"n1", "n2"}, "--exclude=n1,n2"},
           {{"--exclude=n9", "--qos=low"}, {"n1"}, "--exclude=n9,n1"},
           {{"-x", "n8", "-xn9"}, {"n1"}, "--exclude=n8,n9,n1"},
           {{"--exclude", "n7"}, {"n1"}, "--exclude=n7,n1"},
       })
    EXPECT_EQ(slurm_exclude_option(c.options, c.excluded), c.want) << c.want;
}

TEST(SlurmHandoff, StalledNodesTasksBackPendingAgainOthersStay) {
  const std::vector<TaskAt> tasks{
      {"slurm:a", {0}},                     // on the stalled node
      {"slurm:b", {1}},                     // runs elsewhere: stays
      {"the Slurm queue (Resources)", {2}}, // pending: might start on a
      {"", {3, 4}},                         // not seen yet: likewise
      {"slurm:a", {}},                      // all its frames taken
      {"slurm:a", {5, 6}},                  // a chunk, its rest
  };
  const Handoff h = slurm_handoff(tasks, "slurm:a");
  EXPECT_EQ(h.cancel, (std::vector<std::size_t>{0, 2, 3, 5}));
  EXPECT_EQ(h.back, (std::vector<std::int64_t>{0, 5, 6}));
  EXPECT_EQ(h.requeue, (std::vector<std::int64_t>{2, 3, 4}));
  EXPECT_TRUE(slurm_handoff({{"slurm:b", {1}}}, "slurm:a").cancel.empty());
}

}  // namespace

}  // namespace meridex
