// The lean copy baseline; see lean_copy.h.
#include "bench/support/lean_copy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

// The most plaintext one frame carries; with CBC padding its ciphertext is at most 1008 bytes,
// since 998 rounds up to the next multiple of 16.
constexpr int kFrame = 998;     // plaintext bytes of a frame at most
// Only the first two header bytes are filled, with the ciphertext length high byte first; the
// other eight stay zero.
constexpr int kHeader = 10;     // bytes before each frame's ciphertext
// Serve sends what it has built up once at least this much is unsent, and again after a block's
// last frame.
constexpr int kPart = 16 * 1024;
constexpr int kRequest = 26;    // the size of an encrypted read-next request
// Used as the length prefix of a reply with no data, which is why a block can be at most 65,534
// bytes.
constexpr int kEnd = 0xFFFF;    // the block length of the end
// Both processes share this key and vector; every frame starts again from the same vector, so each
// frame decrypts on its own.
const unsigned char kKey[32] = {7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5, 2,
                                3, 5, 3, 6, 0, 2, 8, 7, 4, 7, 1, 3, 5, 2, 6, 6};
const unsigned char kIv[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};

// Waits for bytes on `s`, polling without sleeping.
void Spin(int s) {
  // A zero timeout means poll never blocks; the loop yields the processor until the socket is
  // readable or reports an error.
  pollfd p{s, POLLIN, 0};
  while (poll(&p, 1, 0) <= 0) sched_yield();
}

// Loops over partial sends; MSG_NOSIGNAL turns a closed peer into a failed send rather than a
// SIGPIPE.
bool SendAll(int s, const unsigned char* data, size_t len) {
  while (len > 0) {
    ssize_t n = send(s, data, len, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// A return of 0 from recv, an orderly close, ends the copy as a failure.
bool RecvAll(int s, unsigned char* buf, size_t len) {
  while (len > 0) {
    Spin(s);
    ssize_t n = recv(s, buf, len, 0);
    if (n <= 0) return false;
    buf += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Receives through a buffer of 64 KiB: few system calls for many frames.
struct Reader {
  int s;
  std::vector<unsigned char> buf = std::vector<unsigned char>(64 * 1024);
  // The unread bytes lie between pos and end.
  size_t pos = 0, end = 0;
};

// Refills the buffer with one recv only when it is empty and copies the smaller of what is
// buffered and what is still wanted: with 5 bytes buffered and 10 wanted, it copies 5, refills,
// then copies 5.
bool Take(Reader* r, unsigned char* dst, size_t len) {
  while (len > 0) {
    if (r->pos == r->end) {
      Spin(r->s);
      ssize_t n = recv(r->s, r->buf.data(), r->buf.size(), 0);
      if (n <= 0) return false;
      r->pos = 0;
      r->end = static_cast<size_t>(n);
    }
    size_t k = r->end - r->pos < len ? r->end - r->pos : len;
    std::memcpy(dst, r->buf.data() + r->pos, k);
    r->pos += k;
    dst += k;
    len -= k;
  }
  return true;
}

// Encrypts `len` bytes into `out` (room for a block more) from the fixed
// vector: the ciphertext's length.
int Seal(EVP_CIPHER_CTX* x, const unsigned char* in, int len, unsigned char* out) {
  int n = 0, m = 0;
  // Passing only the vector keeps the cipher and key set when the context was created.
  EVP_EncryptInit_ex(x, nullptr, nullptr, nullptr, kIv);
  EVP_EncryptUpdate(x, out, &n, in, len);
  EVP_EncryptFinal_ex(x, out + n, &m);
  return n + m;
}

// The server: answers each request with the next block of `source`.
void Serve(int s, const char* source, int block) {
  int fd = open(source, O_RDONLY);
  EVP_CIPHER_CTX* x = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(x, EVP_aes_256_cbc(), nullptr, kKey, kIv);
  std::vector<unsigned char> plain(static_cast<size_t>(block) + 2), out((static_cast<size_t>(block) / kFrame + 2) *
                                                                          (kHeader + kFrame + 16));
  unsigned char request[kRequest];
  // Each 26-byte request, whatever its content, gets one reply; the loop ends when the client
  // closes.
  while (fd >= 0 && RecvAll(s, request, sizeof request)) {
    // The block is read after two bytes kept for its length.
    ssize_t n = read(fd, plain.data() + 2, static_cast<size_t>(block));
    int len = n > 0 ? static_cast<int>(n) : kEnd;
    plain[0] = static_cast<unsigned char>(len >> 8);
    plain[1] = static_cast<unsigned char>(len);
    // For a full 4,096-byte block, 4,098 bytes are encrypted: four frames of 998 and one of 106.
    int total = n > 0 ? len + 2 : 2;
    size_t used = 0, sent = 0;
    for (int at = 0; at < total; at += kFrame) {
      int c = Seal(x, plain.data() + at, total - at < kFrame ? total - at : kFrame, out.data() + used + kHeader);
      std::memset(out.data() + used, 0, kHeader);
      out[used] = static_cast<unsigned char>(c >> 8);
      out[used + 1] = static_cast<unsigned char>(c);
      used += static_cast<size_t>(kHeader + c);
      // The second test sends the tail after the block's last frame.
      if (used - sent >= static_cast<size_t>(kPart) || at + kFrame >= total) {
        if (!SendAll(s, out.data() + sent, used - sent)) return;
        sent = used;
      }
    }
  }
}

}  // namespace

double BenchLeanCopy(const std::string& source, const std::string& dest, int block) {
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof a;
  // Binding port 0 lets the system choose; getsockname writes that port into `a`, which the client
  // then connects to.
  if (ls < 0 || bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, 1) != 0 ||
      getsockname(ls, reinterpret_cast<sockaddr*>(&a), &alen) != 0)
    return -1;
  pid_t pid = fork();
  if (pid == 0) {
    int c = accept(ls, nullptr, nullptr);
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Serve(c, source.c_str(), block);
    // _exit leaves the child without running the parent's exit handlers.
    _exit(0);
  }
  close(ls);
  // Timing starts before the connection is made, so setup counts too.
  auto t0 = std::chrono::steady_clock::now();
  int s = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  int out = open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  bool ok = out >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  EVP_CIPHER_CTX* x = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(x, EVP_aes_256_cbc(), nullptr, kKey, kIv);
  std::vector<unsigned char> frame(kFrame + 32), plain(static_cast<size_t>(block) + kFrame + 32);
  const unsigned char request[kRequest] = {0};
  Reader r{s};
  ok = ok && SendAll(s, request, sizeof request);
  while (ok) {
    // One reply: frames until the block's bytes are in.
    size_t have = 0, want = 2;
    while (ok && have < want) {
      unsigned char h[kHeader];
      ok = Take(&r, h, sizeof h);
      int c = (h[0] << 8) | h[1];
      // A length larger than the frame buffer ends the copy before anything is read into it.
      ok = ok && c <= static_cast<int>(frame.size()) && Take(&r, frame.data(), static_cast<size_t>(c));
      int n = 0, m = 0;
      ok = ok && EVP_DecryptInit_ex(x, nullptr, nullptr, nullptr, kIv) == 1 &&
           EVP_DecryptUpdate(x, plain.data() + have, &n, frame.data(), c) == 1 &&
           EVP_DecryptFinal_ex(x, plain.data() + have + n, &m) == 1;
      have += static_cast<size_t>(n + m);
      if (ok && want == 2 && have >= 2) {
        int len = (plain[0] << 8) | plain[1];
        want = len == kEnd ? 2 : static_cast<size_t>(len) + 2;
      }
    }
    // Leaving the loop with `want` still 2 means the end marker came.
    if (!ok || want == 2) break;
    // The next request goes out before this block is written, so the server reads while the client
    // writes.
    ok = SendAll(s, request, sizeof request) && write(out, plain.data() + 2, want - 2) == static_cast<ssize_t>(want - 2);
  }
  // The sync counts toward the time, so the copy is on disk when it is measured.
  ok = ok && fsync(out) == 0;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EVP_CIPHER_CTX_free(x);
  if (out >= 0) close(out);
  close(s);
  int st = 0;
  waitpid(pid, &st, 0);
  return ok ? seconds : -1;
}
