// `vantlow --interfaces` as a real process, with veth pairs as the computer's Ethernet ports.
#include "tests/e2e/run_program.h"
#include "tests/support/veth.h"

#include <gtest/gtest.h>

TEST(InterfacesMode, ListsEveryEthernetPortWithItsMacAndExitsZero) {
  // Without the means to make veth pairs the test is skipped, not failed.
  if (auto why = VethPair::skipReason(); !why.empty()) GTEST_SKIP() << why;
  auto up = VethPair::create();
  auto down = VethPair::create();
  ASSERT_TRUE(up && down);
  ASSERT_TRUE(down->setHostUp(false)) << "a port without link is listed too";

  // With both options given, --interfaces wins: the ports are listed and no listening starts.
  for (auto args :
       {std::vector<std::string>{"--interfaces"}, std::vector<std::string>{"--interfaces", "--listen", up->host}}) {
    SCOPED_TRACE(args.size());
    ProgramRun run = runVantlow(args);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const VethPair* p : {up.get(), down.get()}) {
      // The whole line is searched for within the output, because the computer's own ports may be
      // listed around it.
      std::string line = p->host + "  " + macString(p->hostMac) + "\n";
      EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
    }
    // The blank after the name ties the search to the name column's end.
    EXPECT_EQ(run.out.find("lo "), std::string::npos) << "the loopback port is not Ethernet";
    EXPECT_EQ(run.out.find("Listening"), std::string::npos) << "nothing is opened";
  }
}
