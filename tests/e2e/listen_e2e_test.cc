// `vantlow --listen` as a real process on the host end of a veth pair, with fake-desk in a
// network namespace on the other end.

#include "core/hex.h"
#include "app/listen_mode.h"
#include "tests/support/temp_folder.h"
#include "tests/support/veth.h"
#include "tests/support/child_process.h"

#include <pcap/pcap.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace {

using namespace std::chrono_literals;

// The announcement body fake-desk sends for "MAINUNIT" firmware "2.1": no host, 9 bytes, the
// version, the name, padding to 40 bytes.
const std::string kMainAnnounce =
    " cmd=e0 n=1 ctr=0/0 retry=0 sum=02f6 body=00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 32 2e "
    "31 00 00 00 00 00 00 4d 41 49 4e 55 4e 49 54 00 00 00 00 00 00 00 00   ANNOUNCE MAINUNIT v2.1 idle";

bool isFrameLine(const std::string& line) {
  static const std::regex shape(R"(^[ 0-9]{3}[0-9]\.[0-9]{3} \S+ ([0-9a-f]{2}:){5}[0-9a-f]{2} → .*)");
  return std::regex_match(line, shape);
}

class ListenMode : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_DATA_HOME", data.path().c_str(), 1); }
  TempFolder data;
};

}  // namespace

TEST_F(ListenMode, PrintsEveryFrameSendsNothingAndKeepsBothCaptures) {
  if (auto why = VethPair::skipReason(); !why.empty()) GTEST_SKIP() << why;
  auto pair = VethPair::create();
  ASSERT_TRUE(pair);
  auto watch = PeerSocket::open(*pair);
  ASSERT_TRUE(watch);
  auto desk = ChildProcess::start(FAKE_DESK, pair->ns,
                                  {"--iface", pair->peer, "--announce-ms", "300", "--unit",
                                   "00:a0:7e:00:00:21,MAINUNIT,2.1", "--unit", "02:00:00:00:00:99,OTHER,1.0"});
  ASSERT_TRUE(desk);
  ASSERT_TRUE(desk->waitFor([](auto& l) { return l.starts_with("ready "); }, 10s));

  auto listen = ChildProcess::start(VANTLOW, "", {"--listen", pair->host});
  ASSERT_TRUE(listen);
  auto banner = listen->waitFor([](auto& l) { return l.starts_with("Listening on "); }, 10s);
  ASSERT_TRUE(banner);
  const auto logs = data.path() / "Vantlow" / "logs";
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(*banner, m,
                       std::regex("Listening on " + pair->host + " — power the desk on\\. Nothing is sent\\. Log: (" +
                                  logs.string() + "/listen-[0-9]+\\.txt)")))
      << *banner;
  const std::filesystem::path textFile = m[1].str();
  EXPECT_TRUE(listen->waitFor([](auto& l) { return l == "Ctrl-C to stop."; }, 5s));

  const std::string from = " " + pair->host + " 00:a0:7e:00:00:21 → ff:ff:ff:ff:ff:ff";
  ASSERT_TRUE(desk->command("raw 0 00 bcast"));
  EXPECT_TRUE(listen->waitFor(
      [&](auto& l) { return isFrameLine(l) && l.substr(8) == from + " cmd=00 n=0 ctr=0/0 retry=0 sum=0000 body="; },
      10s));
  // Announcements keep coming: from the desk unit and from equipment that is no desk unit.
  int mainAnnouncements = 0, other = 0;
  listen->waitFor(
      [&](const std::string& l) {
        mainAnnouncements += isFrameLine(l) && l.substr(8) == from + kMainAnnounce;
        other += l.find(" 02:00:00:00:00:99 → ff:ff:ff:ff:ff:ff cmd=e0 ") != std::string::npos &&
                 l.ends_with("   ANNOUNCE OTHER v1.0 idle");
        return mainAnnouncements >= 3 && other >= 3;
      },
      10s);
  EXPECT_GE(mainAnnouncements, 3);
  EXPECT_GE(other, 3);

  // Nothing came from the host: no desk frame at the far end, nothing addressed to a unit.
  while (auto frame = watch->receive(300ms)) {
    if (frame->size() >= 14 && (*frame)[12] == 0x88 && (*frame)[13] == 0x5F)
      ADD_FAILURE() << "host sent " << hex(*frame);
  }
  ASSERT_TRUE(desk->sync(5s));
  for (auto& l : desk->lines()) EXPECT_FALSE(l.starts_with("rx ")) << l;

  int status = listen->signal(SIGTERM);
  EXPECT_TRUE(WIFSIGNALED(status));
  std::vector<std::string> printed;
  for (auto& l : listen->lines())
    if (isFrameLine(l)) printed.push_back(l);
  ASSERT_GE(printed.size(), 7u) << ::testing::PrintToString(listen->lines());

  std::ifstream text(textFile);
  std::vector<std::string> kept;
  for (std::string l; std::getline(text, l);) kept.push_back(l);
  EXPECT_EQ(kept, printed);

  auto pcapFile = textFile;
  pcapFile.replace_extension(".pcap");
  char err[PCAP_ERRBUF_SIZE];
  pcap_t* capture = pcap_open_offline(pcapFile.c_str(), err);
  ASSERT_TRUE(capture) << err;
  EXPECT_EQ(pcap_datalink(capture), DLT_EN10MB);
  std::vector<std::string> fromPcap;
  pcap_pkthdr* header;
  const u_char* bytes;
  while (pcap_next_ex(capture, &header, &bytes) == 1) {
    auto frame = DigiFrame::decode({bytes, header->caplen});
    ASSERT_TRUE(frame);
    fromPcap.push_back(listenLine(*frame, pair->host, 0).substr(8));
  }
  pcap_close(capture);
  ASSERT_EQ(fromPcap.size(), printed.size());
  for (size_t i = 0; i < printed.size(); ++i) EXPECT_EQ(fromPcap[i], printed[i].substr(8)) << i;
}

TEST_F(ListenMode, UnknownInterfaceCannotListen) {
  auto listen = ChildProcess::start(VANTLOW, "", {"--listen", "ennosuch0"});
  ASSERT_TRUE(listen);
  auto status = listen->wait(20s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_EQ(
      listen->lines(),
      std::vector<std::string>{
          "Cannot listen: No Ethernet interface found. Plug the desk's switch into this computer's Ethernet port."});
}
