// The ranks on two hosts: two network namespaces of this machine, each with
// its own host name, joined by a bridge in a third. mpirun runs in the first
// with a host file naming both; it reaches the second through a launch agent
// that enters that namespace where a cluster would use a remote shell, and
// the ranks talk over TCP only. The job must give the same bytes as alone,
// and the second host must have sent its share of the values over the
// bridge.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "job_run.h"
#include "rank_run.h"
#include "ranks/protocol.h"

namespace {

using ranks_testing::RankRunResult;
using ranks_testing::RunRanks;
using testing_support::CrLfFile;
using testing_support::ParameterFile;
using testing_support::Params;
using testing_support::ScratchDir;

const char kSubnet[] = "10.213.0.0/24";

bool Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Three namespaces: a hub with the bridge, and one for each host, linked to
// the bridge by a virtual cable. Removed again at the end.
class TwoHosts {
 public:
  TwoHosts() : prefix_("plaven-" + std::to_string(::getpid())) {
    if (::geteuid() != 0 || ::access("/usr/sbin/ip", X_OK) != 0 ||
        ::access("/usr/bin/unshare", X_OK) != 0) {
      return;
    }
    const std::string hub = Name("hub");
    bool ok = Run("ip netns add " + hub) && Run("ip netns add " + Name("a")) &&
              Run("ip netns add " + Name("b")) &&
              Run("ip -n " + hub + " link add br0 type bridge") &&
              Run("ip -n " + hub + " link set br0 up");
    int address = 1;
    for (const char* host : {"a", "b"}) {
      const std::string ns = Name(host);
      const std::string port = std::string("port-") + host;
      ok = ok && Run("ip -n " + ns + " link add eth0 type veth peer name " + port + " netns " + hub) &&
           Run("ip -n " + hub + " link set " + port + " master br0 up") &&
           Run("ip -n " + ns + " link set lo up") && Run("ip -n " + ns + " link set eth0 up") &&
           Run("ip -n " + ns + " addr add 10.213.0." + std::to_string(address++) + "/24 dev eth0");
    }
    ready_ = ok;
  }
  ~TwoHosts() {
    for (const char* ns : {"a", "b", "hub"}) Run("ip netns del " + Name(ns));
  }
  TwoHosts(const TwoHosts&) = delete;
  TwoHosts& operator=(const TwoHosts&) = delete;

  bool ready() const { return ready_; }
  std::string Name(const std::string& host) const { return prefix_ + "-" + host; }

  // Bytes that a host's cable has sent.
  long SentBy(const std::string& host) const {
    const std::string command = "ip netns exec " + Name(host) +
                                " cat /sys/class/net/eth0/statistics/tx_bytes";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    long bytes = -1;
    if (std::fscanf(pipe, "%ld", &bytes) != 1) bytes = -1;
    ::pclose(pipe);
    return bytes;
  }

 private:
  std::string prefix_;
  bool ready_ = false;
};

// The launch agent, called as `agent HOST COMMAND...`: runs the command in
// the host's namespace under the host's name, as a remote shell would.
std::string WriteAgent(const ScratchDir& dir, const TwoHosts& hosts) {
  const std::string path = dir.file("agent");
  dir.write("agent", "#!/bin/sh\n"
                     "case \"$1\" in\n"
                     "  nodea) ns=" + hosts.Name("a") + " ;;\n"
                     "  nodeb) ns=" + hosts.Name("b") + " ;;\n"
                     "  *) exit 1 ;;\n"
                     "esac\n"
                     "host=$1\n"
                     "shift\n"
                     "exec ip netns exec \"$ns\" unshare --uts sh -c 'hostname \"$0\" && exec sh -c \"$1\"' "
                     "\"$host\" \"$*\"\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(RanksOnTwoHosts, GiveTheBytesOfTheJobAloneOverTcp) {
  if (const std::string why = ranks_testing::WhyNotTestable(); !why.empty()) GTEST_SKIP() << why;
  TwoHosts hosts;
  if (!hosts.ready()) GTEST_SKIP() << "this system cannot make network namespaces";

  // 2048 by 256 points over the whole set: 16384 records, a megabyte of
  // values, and deep enough (MAX 2000) that rank 0 is far from done when the
  // second host asks for its first chunks, however fast either is. How much
  // the second host then takes depends on the pace of the two. Its values
  // go packed, 2 to 8 KB a chunk of 32 rows here (the whole picture packs to
  // some 50 KB); of the chunks it asks for first it computes at least the
  // two its slots start on (the top 64 rows, some 10 KB), which stand above
  // the launch's own traffic (some 5 KB) and the warming of its connection
  // (which it sends only when it takes part) in any case.
  const Params p = testing_support::Rectangle(2048, 256, 2000, "-2.0", "0.6", "-1.2", "1.2");
  const auto prepare = [&p](const ScratchDir& dir) {
    dir.write("PLAVEN.INP", ParameterFile(p));
    dir.write("ZIRKO.DAT", CrLfFile({"2.0", "1.0", "0.5"}));
  };
  ScratchDir alone_dir;
  prepare(alone_dir);
  const RankRunResult alone = RunRanks(alone_dir, {});

  ScratchDir dir;
  prepare(dir);
  dir.write("hosts", "nodea slots=1\nnodeb slots=1\n");
  const std::string agent = WriteAgent(dir, hosts);
  const long sent_before = hosts.SentBy("b");
  const RankRunResult spread = RunRanks(
      dir, {.ranks = 2,
            .threads = 2,
            .launcher_args = {"--hostfile", dir.file("hosts"), "--map-by", "ppr:1:node",
                              "--mca", "plm_rsh_agent", agent, "--mca", "btl", "tcp,self",
                              "--mca", "oob_tcp_if_include", kSubnet, "--mca",
                              "btl_tcp_if_include", kSubnet},
            .prefix = {"/usr/sbin/ip", "netns", "exec", hosts.Name("a"), "/usr/bin/unshare",
                       "--uts", "/bin/sh", "-c", "hostname nodea && exec \"$0\" \"$@\""}});
  ASSERT_FALSE(spread.timed_out);
  EXPECT_EQ(spread.out, alone.out);
  EXPECT_EQ(spread.err, alone.err);
  EXPECT_EQ(spread.status, alone.status);
  const std::string result = dir.read("PLAVEN.BIN");
  EXPECT_TRUE(result == alone_dir.read("PLAVEN.BIN"))
      << ranks_testing::FirstDifference(result, alone_dir.read("PLAVEN.BIN"));
  EXPECT_EQ(alone_dir.read("PLAVEN.BIN").size(), 72u * 2048 * 256 / 32);
  EXPECT_GT(hosts.SentBy("b") - sent_before, static_cast<long>(ranks::kWarmBytes) + 12 * 1024)
      << "the second host did no share";
}

}  // namespace
