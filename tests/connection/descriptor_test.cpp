// Connection descriptors: values, ports, masking, the compile-server
// descriptor; records opened from descriptors; numeric addresses of real
// loopback connections and the adapter that carries them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "connection/adapters.h"
#include "connection/descriptor.h"
#include "connection/ext.h"
#include "connection/ext_open.h"
#include "connection/ext_runtime.h"
#include "crypto/crypto_runtime.h"
#include "platform/adapters.h"
#include "runtime/env.h"
#include "tests/support/child.h"
#include "tests/support/report_capture.h"
#include "tests/support/temp_system.h"

namespace {

// A relocated system with the connection runtime started.
class DescriptorTest : public testing::Test {
 protected:
  // The crypto library and the record runtime are both started before anything is opened. Clearing
  // the RVPort setting lets each test begin from the built-in default port (1412, as
  // DefaultPortFromTheSetting shows) unless the test sets its own.
  void SetUp() override {
    ASSERT_EQ(RVCryptoInitLib(), 0);
    ASSERT_EQ(RVExtInit(), 0);
    RVSetProfileValue("RVPort", "");
  }
  // Runs after every test of this fixture, so records opened in one test, such as the six
  // OpenFillsTheRecord links, are handed back before the next test starts.
  void TearDown() override { RVExtFreeAll(); }
  // As a fixture member it is built before SetUp and destroyed after TearDown, so each test gets a
  // fresh temporary system for its whole run.
  TempSystem sys_;
};

// The value of `key` in `desc` read into a buffer of `size`, or "<none>".
std::string Value(const char* desc, const char* key, size_t size = 256) {
  // The buffer is exactly `size` bytes so cases can probe the limit: with size 128, a
  // 127-character value fits with its terminator and a 128-character one does not.
  std::vector<char> out(size);
  return RVDescGetValue(desc, key, out.data(), size) ? std::string(out.data()) : "<none>";
}

// A descriptor of `n` items "K<i>=<i>".
std::string Items(int n) {
  std::string d;
  // A comma goes before every item but the first, so Items(3) is "K1=1,K2=2,K3=3" and contains no
  // empty items unless the caller appends them.
  for (int i = 1; i <= n; ++i) d += (i > 1 ? "," : "") + std::string("K") + std::to_string(i) + "=" + std::to_string(i);
  return d;
}

// The port of the TCP service `name` in the services database, or -1.
int ServicePort(const char* name) {
  // The services entry holds the port in network byte order inside an int. It is narrowed to 16
  // bits before ntohs, and an unknown service gives -1.
  const servent* s = ::getservbyname(name, "tcp");
  return s ? ntohs(static_cast<uint16_t>(s->s_port)) : -1;
}

}  // namespace

TEST_F(DescriptorTest, Values) {
  std::string long_desc = "Machine=" + std::string(1016, 'a');  // 1,024 characters
  std::string max_desc = "Machine=" + std::string(1015, 'a');   // 1,023 characters
  // The expected values follow from splitting at commas first, then at the first "=", then
  // removing a matching pair of quotes. So "App=\"a,b\",Port=2" yields the item "App=\"a", whose
  // lone quote is kept. Keys match without case, and the first match wins.
  struct Case {
    std::string desc;
    const char* key;
    size_t size;
    std::string value;
    std::string error;  // the error reported, "" none
  } cases[] = {
      {"Machine=srv,Type=TCP,Port=1500", "machine", 256, "srv", ""},
      {"Machine=srv,Type=TCP,Port=1500", "PORT", 256, "1500", ""},
      {"Machine=srv,Type=TCP", "Port", 256, "<none>", ""},
      {"Machine=srv,Autoclose,Port=1", "autoclose", 256, "", ""},              // bare key
      {",,Machine=srv,,", "Machine", 256, "srv", ""},                          // empty items
      {"=,Machine=srv", "Machine", 256, "srv", ""},                            // "=" alone
      {"=", "", 256, "<none>", ""},
      {"App=\"My App\"", "App", 256, "My App", ""},                             // quotes removed
      {"App=\"unbalanced", "App", 256, "\"unbalanced", ""},
      {"App=\"\"", "App", 256, "", ""},
      {"App=\"", "App", 256, "\"", ""},
      {"App=\"a,b\",Port=2", "App", 256, "\"a", ""},                           // quoted comma splits
      {"Port=1,Port=2,port=3", "Port", 256, "1", ""},                          // first wins
      {"Path=a=b=c", "Path", 256, "a=b=c", ""},                                // first "=" splits
      {"Machine=" + std::string(127, 'm'), "Machine", 128, std::string(127, 'm'), ""},
      {"Machine=" + std::string(128, 'm'), "Machine", 128, "<none>",
       "Connection descriptor value of Machine longer than 127 characters"},
      {Items(20), "K20", 256, "20", ""},
      {Items(21), "K1", 256, "<none>", "Connection descriptor with more than 20 items"},
      {Items(20) + ",,,", "K1", 256, "1", ""},                                  // empty items not counted
      {max_desc, "Machine", 1024, std::string(1015, 'a'), ""},
      {long_desc, "Machine", 1024, "<none>", "Connection descriptor longer than 1023 characters"},
  };
  // Each case has its own capture, so only that case's reports are compared: exactly one when an
  // error is expected, none otherwise.
  for (const Case& c : cases) {
    ReportCapture reports;
    // Only the first 60 characters are printed on failure, because some descriptors run past 1,000
    // characters.
    EXPECT_EQ(Value(c.desc.c_str(), c.key, c.size), c.value) << c.desc.substr(0, 60) << " / " << c.key;
    std::vector<std::string> errors = reports.Take();
    EXPECT_EQ(errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error})
        << c.desc.substr(0, 60);
  }
}

TEST_F(DescriptorTest, PortsByNumberOrServiceName) {
  // The ssh row depends on the host's services database. Asserting 22 first turns a missing entry
  // into one clear failure instead of a wrong row in the table.
  int ssh = ServicePort("ssh");
  ASSERT_EQ(ssh, 22) << "the services database has no ssh entry";
  // The accepted numbers run from 1 to 65535, and leading zeros are allowed ("00080" is 80). Zero,
  // signs, trailing letters, the empty text and values that overflow all give -1.
  struct Case {
    const char* text;
    int port;
  } cases[] = {
      {"1", 1},          {"1412", 1412}, {"65535", 65535}, {"00080", 80}, {"ssh", ssh},
      {"0", -1},         {"65536", -1},  {"99999", -1},    {"-1", -1},    {"abc", -1},
      {"", -1},          {"12a", -1},    {"99999999999999999999", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(RVDescPortFromText(c.text), c.port) << c.text;
}

TEST_F(DescriptorTest, DefaultPortFromTheSetting) {
  struct Case {
    const char* setting;
    int port;
    std::vector<std::string> errors;
  } cases[] = {
      {"", 1412, {}},
      {"2000", 2000, {}},
      {"ssh", 22, {}},
      {"99999", -1, {"Cannot Get Portnum for Service: 99999, Errno: 11004"}},
      {"no-such-service", -1, {"Cannot Get Portnum for Service: no-such-service, Errno: 11004"}},
  };
  for (const Case& c : cases) {
    // The setting is changed before the capture starts, so only the reports made by RVDefaultPort
    // itself are compared.
    RVSetProfileValue("RVPort", c.setting);
    ReportCapture reports;
    EXPECT_EQ(RVDefaultPort(), c.port) << c.setting;
    EXPECT_EQ(reports.Take(), c.errors) << c.setting;
  }
}

TEST_F(DescriptorTest, SecretsMaskedForMessages) {
  // Every Pwd value, in any case, becomes "****" as a whole, including a quoted value that holds
  // commas. An unbalanced quote takes the rest of the text, and a bare "Pwd" with no "=" is left
  // alone. A short buffer keeps only whole items: 14 bytes hold "Machine=abc" (11 characters plus
  // the terminator) but not ",Pwd=****", and 5 bytes hold no item at all, giving "".
  struct Case {
    const char* desc;
    size_t size;
    const char* masked;
  } cases[] = {
      {"Machine=a,Usr=bob,Pwd=secret,Port=1", 256, "Machine=a,Usr=bob,Pwd=****,Port=1"},
      {"pwd=x,PWD=y", 256, "pwd=****,PWD=****"},
      {"Pwd=\"se,cr,et\",Port=1", 256, "Pwd=****,Port=1"},
      {"Pwd=\"open,Port=1", 256, "Pwd=****"},
      {"Pwd=,Pwd", 256, "Pwd=****,Pwd"},
      {"Machine=a", 256, "Machine=a"},
      {"Machine=abc,Pwd=secret", 14, "Machine=abc"},  // cut between items only
      {"Pwd=secret", 5, ""},
  };
  for (const Case& c : cases) {
    std::vector<char> out(c.size);
    EXPECT_STREQ(RVDescMaskSecrets(c.desc, out.data(), c.size), c.masked) << c.desc;
  }
}

TEST_F(DescriptorTest, CompileServerDescriptor) {
  std::string long_path(1000, 'p');
  // Per the rows, a non-empty first field is used unchanged. Otherwise a TCP descriptor is built.
  // With the flag 1 it uses the third field's address, with a Path from the fourth field or else a
  // Port from the fifth. With the flag 0 it uses localhost, with a Path from the sixth field or
  // else a Port from the last. A 1000-character path overflows and gives -1.
  struct Case {
    RVCompileServerInput in;
    int rc;
    std::string desc;
  } cases[] = {
      {{"Machine=cs,Port=9", 1, "10.0.0.1", "/p", 5, "/d", 1412}, 0, "Machine=cs,Port=9"},
      {{nullptr, 1, "10.0.0.1", "/p", 5, "/d", 1412}, 0, "Machine=10.0.0.1,Type=TCP,Path=/p"},
      {{"", 1, "10.0.0.1", "", 5, "/d", 1412}, 0, "Machine=10.0.0.1,Type=TCP,Port=5"},
      {{nullptr, 0, nullptr, nullptr, 0, "/dom", 1412}, 0, "Machine=localhost,Type=TCP,Path=/dom"},
      {{nullptr, 0, nullptr, nullptr, 0, nullptr, 1412}, 0, "Machine=localhost,Type=TCP,Port=1412"},
      {{nullptr, 1, "10.0.0.1", long_path.c_str(), 5, nullptr, 1412}, -1, ""},
  };
  for (const Case& c : cases) {
    // `out` is never initialised here, so the failing row's expected "" means the function itself
    // must leave an empty string on error.
    char out[1024];
    ReportCapture reports;
    EXPECT_EQ(RVCompileServerDesc(&c.in, out, sizeof out), c.rc) << c.desc;
    EXPECT_EQ(out, c.desc);
    // Exactly one report is expected when the result is non-zero, and none on success.
    EXPECT_EQ(reports.Take().size(), c.rc ? 1u : 0u);
  }
}

TEST_F(DescriptorTest, OpenFillsTheRecord) {
  char host[128];
  // A descriptor without Machine is expected to take this local host name.
  ASSERT_EQ(PlatSockHostName(host, sizeof host), 0);
  // Port 1500 becomes the fallback for rows that give no Port or a Port that yields nothing.
  RVSetProfileValue("RVPort", "1500");
  // kind is 1 for TCP, for Socket, for an unknown Type and for no Type at all, and 2 for namedpipe
  // matched without case. A Port that yields no port (99999, 0) is reported and 1500 is kept, yet
  // the record still opens.
  struct Case {
    const char* desc;
    const char* machine;
    int kind;
    int port;
    const char* path;
    const char* app;
    std::vector<std::string> errors;
  } cases[] = {
      {"Machine=srv,Type=TCP,Port=1600,Path=/x,App=\"Tool\"", "srv", 1, 1600, "/x", "Tool", {}},
      {"", host, 1, 1500, "", "", {}},
      {"type=namedpipe", host, 2, 1500, "", "", {}},
      {"Type=Socket,Port=ssh", host, 1, 22, "", "", {}},
      {"Type=Other,Port=99999", host, 1, 1500, "", "", {"Cannot Get Portnum for Service: 99999, Errno: 11004"}},
      {"Port=0", host, 1, 1500, "", "", {"Cannot Get Portnum for Service: 0, Errno: 11004"}},
  };
  // Counting from `before` means the test needs only that each successful open adds one record,
  // whatever earlier tests left behind.
  int before = RVExtCount();
  for (const Case& c : cases) {
    ReportCapture reports;
    RVExt* e = RVExtOpen(c.desc);
    ASSERT_NE(e, nullptr) << c.desc;
    EXPECT_EQ(reports.Take(), c.errors) << c.desc;
    EXPECT_STREQ(e->machine, c.machine);
    EXPECT_EQ(e->transport_kind, c.kind) << c.desc;
    // The value read with attribute 313 is compared with each row's expected port.
    EXPECT_EQ(RVExtAttrGet(e, 313), c.port) << c.desc;
    EXPECT_EQ(e->path, c.path);
    EXPECT_STREQ(e->application, c.app);
    EXPECT_EQ(RVExtAttrGet(e, 114), 0) << "not yet open";
    // These three attributes have the same starting values in every row, whatever the descriptor
    // says.
    EXPECT_EQ(RVExtAttrGet(e, 214), 32767);
    EXPECT_EQ(RVExtAttrGet(e, 216), 32767);
    EXPECT_GT(RVExtAttrGet(e, 315), 0);
    EXPECT_GT(e->second_ms, 0);
    EXPECT_TRUE(e->send_mutex && e->get_mutex && e->attr_mutex);
  }
  // There are six rows, so the count must have grown by exactly six.
  EXPECT_EQ(RVExtCount(), before + static_cast<int>(std::size(cases)));

  // Over-long values are refused, never cut; nothing is linked.
  struct Bad {
    // App's limit (31) is lower than Machine's (127). "Machine=a," plus Items(20) makes 21 items.
    // "Path=" plus 1019 characters is 1024, one over the limit.
    std::string desc;
    std::string error;
  } bad[] = {
      {"Machine=" + std::string(128, 'm'), "Connection descriptor value of Machine longer than 127 characters"},
      {"App=" + std::string(32, 'a'), "Connection descriptor value of App longer than 31 characters"},
      {"Machine=a," + Items(20), "Connection descriptor with more than 20 items"},
      {"Path=" + std::string(1019, 'p'), "Connection descriptor longer than 1023 characters"},
  };
  for (const Bad& b : bad) {
    ReportCapture reports;
    EXPECT_EQ(RVExtOpen(b.desc.c_str()), nullptr) << b.error;
    std::vector<std::string> errors = reports.Take();
    ASSERT_FALSE(errors.empty());
    // Only the first report is checked, so further reports may follow it.
    EXPECT_EQ(errors[0], b.error);
  }
  // An unchanged count shows that no refused descriptor left a record behind.
  EXPECT_EQ(RVExtCount(), before + static_cast<int>(std::size(cases)));
  RVSetProfileValue("RVPort", "");
}

namespace {

// Connects a record to a listener on `address` (family `family`) and
// returns its local and peer addresses and flags after RVExtSetDotAddr;
// false when the address cannot be listened on.
struct DotResult {
  std::string local, peer;
  // Copied from the record after both RVExtSetDotAddr calls and before the send-close bit is
  // cleared.
  uint32_t flags;
  std::string mac;
  // When this is -1 the tests expect `mac` to hold an empty string.
  int mac_rc;
};

bool ConnectAndFill(PlatSockFamily family, const char* address, DotResult* out) {
  std::vector<PlatSockAddr> addrs;
  // Resolving with service "0" makes bind pick a free port. getsockname then writes the real port
  // back into the same address, which the client connects to.
  if (PlatSockResolve(address, "0", family, 1, &addrs) != 0) return false;
  PlatSocket listener = PlatSockCreate(family);
  if (listener == PLAT_INVALID_SOCKET) return false;
  // `sa` points into addrs[0].bytes, so bind, getsockname and connect all use that one buffer.
  auto* sa = reinterpret_cast<sockaddr*>(addrs[0].bytes);
  socklen_t len = addrs[0].length;
  if (::bind(listener, sa, len) != 0 || ::listen(listener, 1) != 0 || ::getsockname(listener, sa, &len) != 0) {
    PlatSockClose(listener);
    return false;
  }
  PlatSocket client = PlatSockCreate(family);
  bool ok = ::connect(client, sa, len) == 0;
  // The server end is accepted only so that both ends exist while the addresses are read.
  PlatSocket server = ok ? PlatSockAccept(listener, 5000) : PLAT_INVALID_SOCKET;
  RVExt* e = ok ? RVExtFromSocket(client, 0) : nullptr;
  if (e) {
    RVExtSetDotAddr(e);
    RVExtSetDotAddr(e);  // once only: nothing changes
    // Attributes 501 and 502 hand back strings that this code releases with std::free. A null
    // result becomes an empty string.
    char* local = static_cast<char*>(RVExtAttrGetP(e, 501));
    char* peer = static_cast<char*>(RVExtAttrGetP(e, 502));
    out->local = local ? local : "";
    out->peer = peer ? peer : "";
    std::free(local);
    std::free(peer);
    out->flags = e->flags;
    char mac[32];
    out->mac_rc = RVAdapterMacForLocal(e, mac);
    out->mac = mac;
    // out->flags was copied before this line, so the result still shows the bit if it was set.
    e->flags &= ~static_cast<uint32_t>(RVEXT_SEND_CLOSE);
    RVExtFree(e);
  } else {
    // When no record took the client socket, it is closed here instead.
    PlatSockClose(client);
  }
  PlatSockClose(server);
  PlatSockClose(listener);
  return ok;
}

}  // namespace

TEST_F(DescriptorTest, DotAddressesOfLoopbackConnections) {
  DotResult r{};
  ASSERT_TRUE(ConnectAndFill(PLAT_AF_INET, "127.0.0.1", &r));
  EXPECT_EQ(r.local, "127.0.0.1");
  EXPECT_EQ(r.peer, "127.0.0.1");
  EXPECT_TRUE(r.flags & RVEXT_SAME_MACHINE);
  EXPECT_TRUE(r.flags & RVEXT_ADDRS_KNOWN);
  EXPECT_EQ(r.mac_rc, -1) << "loopback has no hardware address";
  EXPECT_EQ(r.mac, "");

  DotResult r6{};
  // The IPv4 checks above have already run when the IPv6 half is skipped.
  if (!ConnectAndFill(PLAT_AF_INET6, "::1", &r6)) GTEST_SKIP() << "no IPv6 loopback";
  EXPECT_EQ(r6.local, "::1");
  EXPECT_EQ(r6.peer, "::1");
  EXPECT_TRUE(r6.flags & RVEXT_SAME_MACHINE);
  EXPECT_EQ(r6.mac_rc, -1);
}

// A record without a socket: both addresses fail with the system's text,
// stay empty, and flag 0x10 stays clear.
TEST_F(DescriptorTest, DotAddressesWithoutSocket) {
  // The record is opened from a descriptor but never connected, so it has no socket and both
  // address lookups fail.
  RVExt* e = RVExtOpen("Machine=x,Port=1");
  ASSERT_NE(e, nullptr);
  ReportCapture reports;
  RVExtSetDotAddr(e);
  std::vector<std::string> errors = reports.Take();
  // There is one report per address, and only the first report's wording is checked.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].rfind("getnameinfo() error: ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find(" in RVExtSetDotAddr()"), std::string::npos);
  EXPECT_FALSE(e->flags & RVEXT_SAME_MACHINE);
  char mac[32];
  EXPECT_EQ(RVAdapterMacForLocal(e, mac), -1);
  EXPECT_TRUE(reports.Take().empty()) << "filled once only";
}

// A connection over a real adapter's own IPv4 address is carried by that
// adapter: its MAC address comes back.
TEST_F(DescriptorTest, AdapterOfARealConnection) {
  std::vector<PlatAdapter> adapters;
  ASSERT_EQ(PlatListAdapters(&adapters), 0);
  const PlatAdapter* real = nullptr;
  const char* address = nullptr;
  for (const PlatAdapter& a : adapters) {
    // Adapters without a physical address, that are not Ethernet, or that are down are passed
    // over. The `!real` test below keeps the first IPv4 address found.
    if (a.phys_len == 0 || a.if_type != PLAT_IF_TYPE_ETHERNET || a.oper_status == PLAT_IF_OPER_DOWN) continue;
    for (const PlatAdapterAddress& u : a.unicast)
      if (u.family == 4 && !real) {
        real = &a;
        // `address` points into `adapters`, which lives until the test ends.
        address = u.text;
      }
  }
  if (!real) GTEST_SKIP() << "no Ethernet adapter with an IPv4 address";
  char expected[32];
  // The by-address form of the MAC lookup gives the expected value that the record-based lookup
  // must match.
  ASSERT_EQ(RVAdapterMacForLocal(address, expected), 0);
  DotResult r{};
  ASSERT_TRUE(ConnectAndFill(PLAT_AF_INET, address, &r)) << address;
  EXPECT_EQ(r.local, address);
  EXPECT_EQ(r.mac_rc, 0);
  EXPECT_EQ(r.mac, expected);
}

// In a private network namespace with a veth end 02:00:5e:10:00:01 holding
// 10.200.0.1 and the link-local fe80::5e:1: connections to itself over the
// link-local address (with its zone) and over the IPv4 address in mapped
// form. Prints "<address> <local address> <rc> <mac>" per connection.
TQ_CHILD_ROLE(dot_addr_in_namespace) {
  // The first address carries its zone as an interface name, and the second is IPv4 written in
  // mapped IPv6 form.
  for (const char* address : {"fe80::5e:1%tqv0", "::ffff:10.200.0.1"}) {
    DotResult r{};
    // Failures are printed instead of ending the role, so the parent always sees a line for both
    // addresses.
    if (!ConnectAndFill(PLAT_AF_INET6, address, &r)) {
      std::printf("%s failed\n", address);
      continue;
    }
    std::printf("%s %s %d %s\n", address, r.local.c_str(), r.mac_rc, r.mac.c_str());
  }
  return 0;
}

TEST_F(DescriptorTest, AdapterOfLinkLocalAndMappedAddresses) {
  // The veth pair gets fixed MAC addresses, and nodad makes the link-local address usable at once.
  // The interface index is echoed so the parent can predict the numeric zone.
  const std::string setup =
      "ip link add tqv0 address 02:00:5e:10:00:01 type veth peer name tqv1 address 02:00:5e:10:00:02"
      " && ip addr add 10.200.0.1/24 dev tqv0 && ip addr add fe80::5e:1/64 dev tqv0 nodad"
      " && ip link set tqv0 up && ip link set tqv1 up && echo index $(cat /sys/class/net/tqv0/ifindex)";
  std::string out;
  // -1 means no network namespace could be made here, so the test is skipped instead of failed.
  int rc = TqRunChildInNetNamespace(setup, "dot_addr_in_namespace", &out);
  if (rc == -1) GTEST_SKIP() << out;
  ASSERT_EQ(rc, 0) << out;
  size_t at = out.find("index ");
  ASSERT_NE(at, std::string::npos) << out;
  // These are the digits between "index " and the end of that line.
  std::string index = out.substr(at + 6, out.find('\n', at) - at - 6);
  // The local address comes back with its zone as the interface number, not the name that was
  // given, along with tqv0's MAC.
  EXPECT_NE(out.find("fe80::5e:1%tqv0 fe80::5e:1%" + index + " 0 02:00:5e:10:00:01\n"), std::string::npos) << out;
  // The mapped IPv4 address stays in mapped form, and it is still matched to tqv0's MAC.
  EXPECT_NE(out.find("::ffff:10.200.0.1 ::ffff:10.200.0.1 0 02:00:5e:10:00:01\n"), std::string::npos) << out;
}
