// Remote file requests over an in-memory pair: the bytes of every request
// (golden bodies written by hand from the message layouts), how open
// replies read at each server version, read-ahead and its queue with an
// injected clock, the lock wait of read by key, read relative's refusals
// and mode bits, writes on a broken connection, and autoclose.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "connection/ext.h"
#include "connection/remote_access.h"
#include "connection/remote_file.h"
#include "tests/connection/login_server.h"
#include "tests/connection/wire_pair.h"

namespace {

// Fixture around one remote file, handle 7 named data/items, on an access marked open and of
// server kind whose connection is the client end. Requests are read off the server end. TearDown
// frees every message left in the file's read-ahead queue and removes the injected clock, so a
// test that stops mid-batch leaves nothing behind for the next test.
class RemoteFile : public WirePair {
 protected:
  void SetUp() override {
    WirePair::SetUp();
    access_ = RVRemAccess{};
    access_.flags = RVREM_OPEN;
    access_.kind = RVREM_KIND_SERVER;
    access_.connection = client;
    file_ = RVRemFile{};
    file_.access = &access_;
    file_.handle = 7;
    file_.name = "data/items";
    // The default of 444 sits above 443. At 443 a 32767 open reply carries no error code, as the
    // open-reply table below shows.
    SetPeerVersion(444);
  }
  void TearDown() override {
    // The queue owns its messages, so each must be freed here before the vector is cleared.
    for (RVMsg* m : file_.queue) RVMsgFree(m);
    file_.queue.clear();
    RVRemSetClockForTest(nullptr);
    WirePair::TearDown();
  }
  // Slot 3 of peer_version is the slot these tests vary. The open-reply and read-relative tables
  // set it per row.
  void SetPeerVersion(int v) { client->peer_version[3] = v; }
  // The next request the server end received (pings skipped); its type
  // and body, or type -1 when none came.
  ScriptMsg Request() {
    // Keeps reading until it gets a message that is not a ping. Each ping is freed and skipped, so
    // keep-alive traffic never shifts which request a test sees.
    for (;;) {
      // Reading an empty in-memory transport would end in the wait limit
      // and break the server's end: look first.
      RVExt* one[1] = {server};
      // Reports none only when the server end has no decoded message waiting, no undecoded bytes,
      // and a select with no wait finds nothing ready.
      if (server->received.empty() && server->in_pos == server->in_end && RVExtSelect(one, 1, 0, 0) == 0)
        return {-1, {}};
      RVMsg* m = Next(server);
      if (!m) return {-1, {}};
      if (m->type == RVMSG_PING) {
        RVMsgFree(m);
        continue;
      }
      ScriptMsg out{m->type, m->body};
      // Keeps the request's id, so a test can compare it with the id the send call returned.
      last_id_ = m->id;
      RVMsgFree(m);
      return out;
    }
  }
  // The automatic id the client's next request takes.
  int NextId() const { return client->next_id + 1; }
  // Queues a reply to request `id` before the client waits for it.
  void Reply(int id, int type, const Bytes& body) { Send(server, type, body, id); }

  RVRemAccess access_{};
  RVRemFile file_{};
  int32_t last_id_ = 0;
};

// Each int is cast to unsigned char, so only its low byte is kept: 0xFF stays 255 and 0x1FF would
// become 255 too.
Bytes Raw(std::initializer_list<int> bytes) {
  Bytes b;
  for (int v : bytes) b.push_back(static_cast<unsigned char>(v));
  return b;
}

// Copies the characters only, with no terminating zero, the way strings sit inside these bodies
// after their length short.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The open body is six leading bytes, then the type name with a two-byte length (0x000C for the 12
// characters of sys.t_binary), the four mode bytes and the name with its length. The search
// directories follow as a count and length-prefixed strings only for relative names. A drive
// letter, a leading ./ or /, or a leading $ gets a zero count. 1:pkg still carries its one
// directory, so a digit before the colon does not count as a drive.
TEST_F(RemoteFile, OpenBodiesCarrySearchDirectoriesOnlyForRelativeNames) {
  struct Row {
    const char* name;
    std::vector<std::string> dirs;
    Bytes tail;  // after the name
  };
  const Row rows[] = {
      {"pkg/a.msi", {"upd", "x"}, Cat({Raw({0x00, 0x02}), Raw({0x00, 0x03}), Text("upd"), Raw({0x00, 0x01}), Text("x")})},
      {"pkg/a.msi", {}, Raw({0x00, 0x00})},
      {"C:pkg", {"upd"}, Raw({0x00, 0x00})},
      {"z:/pkg", {"upd"}, Raw({0x00, 0x00})},
      {"./pkg", {"upd"}, Raw({0x00, 0x00})},
      {"/pkg", {"upd"}, Raw({0x00, 0x00})},
      {"$HOME/pkg", {"upd"}, Raw({0x00, 0x00})},
      {"1:pkg", {"upd"}, Cat({Raw({0x00, 0x01}), Raw({0x00, 0x03}), Text("upd")})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The call returns the id it gave the request. The body check below pairs that id with what
    // the server end received.
    int id = RVRemSendOpen(client, 0, "sys.t_binary", 0x40080000, r.name, r.dirs);
    EXPECT_GT(id, 0);
    ScriptMsg got = Request();
    EXPECT_EQ(got.type, 1);
    EXPECT_EQ(last_id_, id);
    std::string name = r.name;
    // The name's length is written as a single low byte after 0x00, which holds for these short
    // names: pkg/a.msi gives 0x00 0x09.
    Bytes want = Cat({Raw({0x00, 0x00, 0x00, 0x00, 0x00, 0x0C}), Text("sys.t_binary"), Raw({0x40, 0x08, 0x00, 0x00}),
                      Raw({0x00, static_cast<int>(name.size())}), Text(name), r.tail});
    EXPECT_EQ(got.body, want);
  }
}

// Version 482 is the lowest at which read relative is sent, as the refusal table shows, so every
// row can run at it. Only read by key and read relative wait for an answer, so only they queue a
// zero-length record first. The position and key-image rows flush so their bytes reach the server
// end before Request looks. Key images 1 and 2 take types 12 and 13, and their bodies come from
// key_image slots 0 and 1.
TEST_F(RemoteFile, RequestBodiesMatchTheirLayouts) {
  file_.keys = {Text("K0"), Text("key-1")};
  file_.key_image[0] = Text("img1");
  file_.key_image[1] = Text("second");
  SetPeerVersion(482);
  struct Row {
    const char* what;
    std::function<void()> call;
    int type;
    Bytes body;
  };
  std::vector<Row> rows = {
      {"read next", [&] { RVRemSendReadNext(client, 7, -1, 1, 32); }, 8,
       Raw({0x00, 0x07, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x00, 0x20})},
      {"close", [&] { RVRemSendClose(client, 0x1234); }, 2, Raw({0x12, 0x34})},
      {"delete", [&] { EXPECT_EQ(RVRemDelete(&file_), 0); }, 5, Raw({0x00, 0x07})},
      {"write", [&] { EXPECT_EQ(RVRemWrite(&file_, Text("abc").data(), 3), 0); }, 6,
       Raw({0x00, 0x07, 0x00, 0x03, 'a', 'b', 'c'})},
      {"position", [&] { EXPECT_EQ(RVRemPosition(&file_, 1, Text("k1")), 0); RVExtFlush(client); }, 7,
       Raw({0x00, 0x07, 0x00, 0x01, 0x00, 0x02, 'k', '1'})},
      {"key image 1", [&] { EXPECT_EQ(RVRemSendKeyImage(&file_, 1), 0); RVExtFlush(client); }, 12,
       Raw({0x00, 0x07, 0x00, 0x04, 'i', 'm', 'g', '1'})},
      {"key image 2", [&] { EXPECT_EQ(RVRemSendKeyImage(&file_, 2), 0); RVExtFlush(client); }, 13,
       Cat({Raw({0x00, 0x07, 0x00, 0x06}), Text("second")})},
      {"read by key", [&] { Reply(NextId(), 0, Raw({0x00, 0x00})); RVRemReadKey(&file_, 1, 0x21); }, 3,
       Cat({Raw({0x00, 0x07, 0x00, 0x01, 0x00, 0x00, 0x00, 0x21}), Text("key-1")})},
      // 0x8 | 0x2 | 0x10 | 0x4 | 0x1 goes out as 0x10000 | 0x4000 | 0x20000 | 0x8000 | 0x1.
      {"read relative", [&] { Reply(NextId(), 0, Raw({0x00, 0x00})); REMReadRel(&file_, 0, 0x1F); }, 15,
       Cat({Raw({0x00, 0x07, 0x00, 0x00, 0x00, 0x03, 0xC0, 0x01}), Text("K0")})},
  };
  for (Row& r : rows) {
    SCOPED_TRACE(r.what);
    r.call();
    ScriptMsg got = Request();
    EXPECT_EQ(got.type, r.type);
    EXPECT_EQ(got.body, r.body);
  }
}

// Four caller bits move: 0x8 to 0x10000, 0x2 to 0x4000, 0x10 to 0x20000 and 0x4 to 0x8000. Every
// other bit (0x1, 0x20, 0x800, 0x40000) passes unchanged. Combined bits translate one by one, so
// 0x1E gives 0x3C000.
TEST(RemoteFileMode, ReadRelativeTranslatesFourCallerBits) {
  struct Row {
    int32_t in, out;
  };
  const Row rows[] = {{0x0, 0x0},          {0x8, 0x10000}, {0x2, 0x4000},   {0x10, 0x20000},
                      {0x4, 0x8000},       {0x1, 0x1},     {0x20, 0x20},    {0x1E, 0x3C000},
                      {0x40000, 0x40000}, {0x800 | 0x8, 0x800 | 0x10000}};
  for (const Row& r : rows) EXPECT_EQ(RVRemReadRelMode(r.in), r.out) << std::hex << r.in;
}

// The handle is read as an unsigned short. 0xFFFE gives 65534, while 0xFFFF means no handle. From
// 444 up, a 32767 reply's short becomes a negative code (2 gives -2); at 443 the same reply gives
// only -1. The silent row must stay last, because it ends the connection for every later row.
TEST_F(RemoteFile, OpenRepliesReadByServerVersion) {
  struct Row {
    const char* what;
    int version;
    int type;  // -1: no reply
    Bytes body;
    int result;
  };
  const Row rows[] = {
      {"handle", 444, 0, Raw({0x00, 0x05}), 5},
      {"largest handle", 444, 0, Raw({0xFF, 0xFE}), 0xFFFE},
      {"no handle", 444, 0, Raw({0xFF, 0xFF}), -1},
      {"error code above 443", 444, 32767, Raw({0x00, 0x02}), -2},
      {"error code at 443 is no code", 443, 32767, Raw({0x00, 0x02}), -1},
      {"old server's no handle", 443, 0, Raw({0xFF, 0xFF}), -1},
      {"other type", 444, 8000, Raw({0x00, 0x05}), -1},
      {"empty body", 444, 0, {}, -1},
      {"no reply (last: the silence ends the connection)", 444, -1, {}, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    SetPeerVersion(r.version);
    if (r.type >= 0) Reply(NextId(), r.type, r.body);
    RVRemFile f{};
    // Each row opens a fresh file struct. file_count rises by one on a successful open and falls
    // again with the quiet close, so the count is 0 after every row.
    int rc = RVRemOpen(&f, &access_, "a.msi", "sys.t_binary", 0, 0x40080000, {});
    EXPECT_EQ(rc, r.result);
    EXPECT_EQ(f.handle, r.result >= 0 ? r.result : -1);
    EXPECT_EQ(access_.file_count, r.result >= 0 ? 1 : 0);
    if (r.result >= 0) RVRemCloseQuiet(&f);
    EXPECT_EQ(access_.file_count, 0);
    // Drains the open and close requests each row leaves, so the next row's NextId and Request
    // start from an empty server end.
    while (Request().type != -1) {
    }
  }
}

// The read-ahead clock: each reading takes the next value.
std::vector<int64_t> g_ticks;
size_t g_tick = 0;
// The first reading is the batch's start and the second its end, so the batch appears to take
// took_ms. Once the list is used up, the last value repeats.
int64_t Tick() { return g_tick < g_ticks.size() ? g_ticks[g_tick++] : g_ticks.back(); }

// A record reply body: a two-byte length, then the text.
Bytes Block(const std::string& s) { return Cat({Raw({0x00, static_cast<int>(s.size())}), Text(s)}); }

// Unset counts as 8. A whole batch that took 1000 ms doubles the size. At exactly 2000 or 3000 ms
// it stays the same, and at 5000 ms it halves. The size never leaves 1..512: 256 doubles to 512,
// 512 stays. A batch that ended early on the end-of-data reply keeps its size whatever the time.
// Attribute 212 follows read_ahead in every row.
TEST_F(RemoteFile, ReadAheadFollowsHowLongEachBatchTook) {
  struct Row {
    const char* what;
    int size;        // attribute 212 before (0: unset)
    int replies;     // replies the server sends for the batch
    bool end;        // the last of them is the end of data
    int64_t took_ms;
    int next;        // attribute 212 after
  };
  const Row rows[] = {
      {"unset is 8, fast whole batch doubles", 0, 8, false, 1000, 16},
      {"slow batch halves", 8, 8, false, 5000, 4},
      {"3 s exactly keeps", 8, 8, false, 3000, 8},
      {"2 s exactly keeps", 8, 8, false, 2000, 8},
      {"short batch at the end keeps", 8, 3, true, 100, 8},
      {"upper bound", 512, 512, false, 10, 512},
      {"doubles up to the bound", 256, 256, false, 10, 512},
      {"lower bound", 1, 1, false, 9000, 1},
      {"one doubles", 1, 1, false, 10, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    client->read_ahead = r.size;
    g_ticks = {1000, 1000 + r.took_ms};
    g_tick = 0;
    RVRemSetClockForTest(Tick);
    int id = NextId();
    for (int i = 0; i < r.replies; ++i) {
      bool last = r.end && i == r.replies - 1;
      Reply(id, 0, last ? Raw({0xFF, 0xFF}) : Block("r" + std::to_string(i)));
    }
    // The first reply, r0, is returned at once: 2 bytes. The remaining replies of the batch wait
    // in the queue.
    EXPECT_EQ(RVRemReadNext(&file_, -1, 0), 2);
    ScriptMsg req = Request();
    int batch = r.size ? r.size : 8;
    // Handle 7, then the 0xFFFF of the -1 argument, then the batch size as a short, then four zero
    // bytes. With size 8 that is 0x00 0x08.
    EXPECT_EQ(req.body, Raw({0x00, 0x07, 0xFF, 0xFF, batch >> 8, batch & 0xFF, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(client->read_ahead, r.next);
    EXPECT_EQ(RVExtAttrGet(client, 212), r.next);
    // The rest of the batch comes from the queue without a request.
    size_t queued = static_cast<size_t>(r.replies - 1);
    EXPECT_EQ(file_.queue.size(), queued);
    for (int i = 1; i < r.replies; ++i) {
      bool last = r.end && i == r.replies - 1;
      int rc = RVRemReadNext(&file_, -1, 0);
      // Reply i is "r" plus i's digits, so r5 returns 2 and r10 would return 3. The queued
      // end-of-data reply returns RVREM_FAILED with status not found.
      EXPECT_EQ(rc, last ? RVREM_FAILED : static_cast<int>(std::to_string(i).size()) + 1);
      if (last) {
        EXPECT_EQ(file_.status, RVREM_ST_NOT_FOUND);
      }
    }
    // Draining the queue sends nothing, so a batch costs one request whatever its size.
    EXPECT_EQ(Request().type, -1);
  }
}

// Read-ahead 4 asks for four replies, but only three come. The 32767 reply still ends the batch
// and is queued behind the two records, so the third read fails from the queue without a new
// request.
TEST_F(RemoteFile, QueuedRepliesKeepTheirOrderAndPositioningEmptiesThem) {
  client->read_ahead = 4;
  int id = NextId();
  Reply(id, 0, Block("one"));
  Reply(id, 0, Block("two"));
  Reply(id, 32767, Raw({0x00, 0x05}));  // collecting stops at a reply of another type
  ASSERT_EQ(RVRemReadNext(&file_, -1, 0), 3);
  EXPECT_EQ(std::string(file_.record.begin(), file_.record.begin() + 3), "one");
  ASSERT_EQ(file_.queue.size(), 2u);
  EXPECT_EQ(RVRemReadNext(&file_, -1, 0), 3);
  EXPECT_EQ(std::string(file_.record.begin(), file_.record.begin() + 3), "two");
  EXPECT_EQ(RVRemReadNext(&file_, -1, 0), RVREM_FAILED);  // the queued failure
  // Exactly one read-next request, type 8, went out for all three reads.
  EXPECT_EQ(Request().type, 8);
  EXPECT_EQ(Request().type, -1);

  // A batch of two, then positioning: the second is dropped, the next read asks again.
  client->read_ahead = 2;
  id = NextId();
  Reply(id, 0, Block("aa"));
  Reply(id, 0, Block("bb"));
  ASSERT_EQ(RVRemReadNext(&file_, -1, 0), 2);
  EXPECT_EQ(file_.queue.size(), 1u);
  // Positioning throws away bb still waiting in the queue. Otherwise the next read would return a
  // record from before the new position.
  EXPECT_EQ(RVRemPosition(&file_, 0, Text("k")), 0);
  EXPECT_TRUE(file_.queue.empty());
  Reply(NextId(), 0, Block("cc"));
  EXPECT_EQ(RVRemReadNext(&file_, -1, 0), 2);
  EXPECT_EQ(std::string(file_.record.begin(), file_.record.begin() + 2), "cc");
}

TEST_F(RemoteFile, ReadByKeyWaitsForALockAndReportsLocked) {
  // The key holds a byte 0x01, which the wait report below shows as a dot.
  file_.keys = {Text("K\x01y")};
  file_.record.assign(4, 0);
  // -3 then the record: one report, the record cut at the buffer's size.
  int id = NextId();
  Reply(id, 0, Raw({0xFF, 0xFD}));
  Reply(id, 0, Cat({Raw({0x00, 0x06}), Text("abcdef")}));
  // The wait reply (0xFFFD, -3) yields one info report, and the same call keeps waiting for the
  // record. The return is the record's full length, 6, while only the buffer's 4 bytes are kept.
  EXPECT_EQ(RVRemReadKey(&file_, 0, 0), 6);
  EXPECT_EQ(std::string(file_.record.begin(), file_.record.end()), "abcd");
  ASSERT_EQ(WireReported().infos.size(), 1u);
  EXPECT_EQ(WireReported().infos[0], "Waiting to lock record in file data/items, rcd = K.y");
  // -2: locked.
  Reply(NextId(), 0, Raw({0xFF, 0xFE}));
  EXPECT_EQ(RVRemReadKey(&file_, 0, 0), RVREM_LOCKED);
  EXPECT_EQ(file_.status, RVREM_ST_LOCKED);
  // Not found, a failure reply, a length beyond the bytes carried.
  Reply(NextId(), 0, Raw({0xFF, 0xFF}));
  EXPECT_EQ(RVRemReadKey(&file_, 0, 0), RVREM_FAILED);
  EXPECT_EQ(file_.status, RVREM_ST_NOT_FOUND);
  Reply(NextId(), 32767, Raw({0x00, 0x32}));
  EXPECT_EQ(RVRemReadKey(&file_, 0, 0), RVREM_FAILED);
  Reply(NextId(), 0, Cat({Raw({0x00, 0x09}), Text("abc")}));
  EXPECT_EQ(RVRemReadKey(&file_, 0, 0), RVREM_FAILED);
  // No later reply produced a report, so the count is still the one from the wait.
  EXPECT_EQ(WireReported().infos.size(), 1u);
}

// The binary check comes first: a binary file is refused even at version 600. A text file needs
// version 482 or more. A refused call sends nothing, so Request finds no request.
// WireCaptureReports restarts the capture each row, so each row's one error is counted alone.
TEST_F(RemoteFile, ReadRelativeRefusesBinaryFilesAndOldServers) {
  struct Row {
    int binary, version;
    const char* error;  // null: sent
  };
  const Row rows[] = {
      {1, 600, "REMReadRel() - Not supported on binary files"},
      {1, 400, "REMReadRel() - Not supported on binary files"},
      {0, 481, "REMReadRel() - Not supported for tqfs version: 481"},
      {0, 443, "REMReadRel() - Not supported for tqfs version: 443"},
      {0, 482, nullptr},
  };
  for (const Row& r : rows) {
    WireCaptureReports();
    file_.binary = r.binary;
    SetPeerVersion(r.version);
    if (!r.error) Reply(NextId(), 0, Block("rec"));
    int rc = REMReadRel(&file_, 0, 0);
    if (r.error) {
      EXPECT_EQ(rc, RVREM_FAILED);
      ASSERT_EQ(WireReported().errors.size(), 1u);
      EXPECT_EQ(WireReported().errors[0], r.error);
      EXPECT_EQ(Request().type, -1);
    } else {
      EXPECT_EQ(rc, 3);
      EXPECT_EQ(Request().type, 15);
    }
  }
}

// With the open flag cleared, the write and the delete each return -1 and set the connection error
// status. Status is reset in between to show that the delete sets it itself. A break with the flag
// set again also makes both return -1.
TEST_F(RemoteFile, WritesAndDeletesNeedAnOpenSoundConnection) {
  client->flags &= ~RVEXT_OPEN;
  EXPECT_EQ(RVRemWrite(&file_, Text("x").data(), 1), -1);
  EXPECT_EQ(file_.status, RVREM_ST_CONN_ERROR);
  file_.status = 0;
  EXPECT_EQ(RVRemDelete(&file_), -1);
  EXPECT_EQ(file_.status, RVREM_ST_CONN_ERROR);
  client->flags |= RVEXT_OPEN;
  RVExtBreak(client, 0);
  EXPECT_EQ(RVRemWrite(&file_, Text("x").data(), 1), -1);
  EXPECT_EQ(RVRemDelete(&file_), -1);
  // A read with no reply on the broken connection: connection error.
  file_.status = 0;
  // Nothing can answer on the broken connection, so the read fails and records a connection error,
  // not not found.
  EXPECT_EQ(RVRemReadNext(&file_, -1, 0), RVREM_FAILED);
  EXPECT_EQ(file_.status, RVREM_ST_CONN_ERROR);
}

// The to_wire hook runs only for text files (binary 0). The length short counts the converted
// bytes, so ab becomes ab! with length 3. A binary file sends ab unchanged with length 2.
TEST_F(RemoteFile, RecordsOfTextFilesGoOutConverted) {
  file_.binary = 0;
  file_.to_wire = [](const RVRemFile*, const unsigned char* d, size_t n) {
    std::vector<unsigned char> out(d, d + n);
    out.push_back('!');
    return out;
  };
  EXPECT_EQ(RVRemWrite(&file_, Text("ab").data(), 2), 0);
  EXPECT_EQ(Request().body, Raw({0x00, 0x07, 0x00, 0x03, 'a', 'b', '!'}));
  file_.binary = 1;
  EXPECT_EQ(RVRemWrite(&file_, Text("ab").data(), 2), 0);
  EXPECT_EQ(Request().body, Raw({0x00, 0x07, 0x00, 0x02, 'a', 'b'}));
}

}  // namespace
