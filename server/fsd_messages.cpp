// The server's message bodies and its readers of client messages; see
// fsd_messages.h.
#include "server/fsd_messages.h"

#include <cstring>

#include "crypto/crypto_lib.h"
#include "crypto/scramble.h"
#include "crypto/wipe.h"

// Writes only the low 16 bits of v, high byte first: 0x1234 becomes 12 34, 0x12345 becomes 23 45
// and -1 becomes FF FF. FsdGetShort reads these back as 0 to 65535.
void FsdPutShort(FsdBytes* b, int v) {
  b->push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
  b->push_back(static_cast<unsigned char>(v & 0xFF));
}

void FsdPutLong(FsdBytes* b, int32_t v) {
  // Converting to unsigned first keeps the shifts defined for negative values: 0x01020304 goes out
  // as 01 02 03 04, and -2 as FF FF FF FE.
  uint32_t u = static_cast<uint32_t>(v);
  for (int shift = 24; shift >= 0; shift -= 8) b->push_back(static_cast<unsigned char>((u >> shift) & 0xFF));
}

void FsdPutBytes(FsdBytes* b, const void* data, size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  // Because of the length test, a zero length never calls insert, so a null data pointer with len
  // 0 is never offset.
  if (len) b->insert(b->end(), p, p + len);
}

void FsdPutStr(FsdBytes* b, const std::string& s) {
  // Caps the length at 65,535, the most a short can carry, and writes just that many bytes, so the
  // prefix always matches what follows; a 70,000-byte string goes out as its first 65,535 bytes.
  size_t n = s.size() > 0xFFFF ? 0xFFFF : s.size();
  FsdPutShort(b, static_cast<int>(n));
  FsdPutBytes(b, s.data(), n);
}

FsdBytes FsdBody1031(int value) {
  FsdBytes b;
  FsdPutShort(&b, value);
  return b;
}

// The key text has the same layout as FsdBodyText: a short length, then the bytes.
FsdBytes FsdBodyKeyText(const std::string& text) { return FsdBodyText(text); }

FsdBytes FsdBody1034(const std::vector<RVCipherEntry>& offer) {
  FsdBytes b;
  // Entries go back to back with no count in front, six bytes each, so the count follows from the
  // body length; an empty offer gives an empty body.
  for (const RVCipherEntry& e : offer) {
    FsdPutShort(&b, e.algorithm);
    FsdPutShort(&b, e.bits);
    FsdPutShort(&b, e.mode);
  }
  return b;
}

FsdBytes FsdBody1036(int algorithm, int mode, int key_len, const unsigned char* iv, int iv_len) {
  FsdBytes b;
  FsdPutShort(&b, algorithm);
  FsdPutShort(&b, mode);
  FsdPutShort(&b, key_len);
  FsdPutShort(&b, iv_len);
  // The vector length is written before the vector, so a reader can bound the vector and take
  // exactly iv_len bytes.
  FsdPutBytes(&b, iv, static_cast<size_t>(iv_len));
  return b;
}

FsdBytes FsdBody1038(const std::string& transcript_sig, const unsigned char* sig, int sig_len) {
  FsdBytes b;
  FsdPutStr(&b, transcript_sig);
  FsdPutShort(&b, sig_len);
  FsdPutBytes(&b, sig, static_cast<size_t>(sig_len));
  return b;
}

FsdBytes FsdBody1044(int algorithm, int mode, const unsigned char* key, int key_len, const unsigned char* iv,
                     int iv_len) {
  FsdBytes b;
  FsdPutShort(&b, algorithm);
  FsdPutShort(&b, mode);
  FsdPutShort(&b, key_len);
  // The key follows its length and comes before the vector length, the order FsdRead1044 reads
  // them in.
  FsdPutBytes(&b, key, static_cast<size_t>(key_len));
  FsdPutShort(&b, iv_len);
  FsdPutBytes(&b, iv, static_cast<size_t>(iv_len));
  return b;
}

FsdBytes FsdBody1044None() {
  FsdBytes b;
  // The body is one short, RV_CIPHER_NONE, with no mode, key length or vector fields.
  FsdPutShort(&b, RV_CIPHER_NONE);
  return b;
}

FsdBytes FsdBody1045(const std::string& token, const std::string& user, const unsigned char* material, int n,
                     int algorithm, int mode, int key_len) {
  FsdBytes b;
  FsdPutStr(&b, token);
  FsdPutStr(&b, user);
  FsdPutShort(&b, n);
  FsdPutBytes(&b, material, static_cast<size_t>(n));
  FsdPutShort(&b, algorithm);
  FsdPutShort(&b, mode);
  FsdPutShort(&b, key_len);
  return b;
}

FsdBytes FsdBody1040(const unsigned char* mask, int n, int kind) {
  FsdBytes b;
  FsdPutShort(&b, n);
  FsdPutBytes(&b, mask, static_cast<size_t>(n));
  FsdPutShort(&b, kind);
  return b;
}

FsdBytes FsdBody8000(int status) {
  FsdBytes b;
  FsdPutShort(&b, status);
  return b;
}

FsdBytes FsdBody5007(int selector, uint32_t mask, uint32_t values) {
  FsdBytes b;
  FsdPutShort(&b, selector);
  // The casts keep every bit of mask and values, and FsdPutLong turns them back to unsigned before
  // shifting.
  FsdPutLong(&b, static_cast<int32_t>(mask));
  FsdPutLong(&b, static_cast<int32_t>(values));
  return b;
}

FsdBytes FsdBodyText(const std::string& text) {
  FsdBytes b;
  FsdPutStr(&b, text);
  return b;
}

FsdBytes FsdBody1007(int form_version) {
  FsdBytes b;
  // An empty string, which is the two bytes 00 00, comes before the form version.
  FsdPutStr(&b, "");
  FsdPutShort(&b, form_version);
  return b;
}

FsdBytes FsdBody1030(const std::string& path) {
  FsdBytes b;
  // The constant short 1 comes before the path string.
  FsdPutShort(&b, 1);
  FsdPutStr(&b, path);
  return b;
}

FsdBytes FsdBodyAccept(int32_t session_id, int major, int minor, int patch) {
  FsdBytes b;
  FsdPutLong(&b, session_id);
  FsdPutShort(&b, major);
  FsdPutShort(&b, minor);
  FsdPutShort(&b, patch);
  return b;
}

// --- reading ---

namespace {

// Marks the reader bad; returns -1.
int Bad(FsdReader* r) {
  // Callers chain several Gets without checking each one. The flag stays set, so FsdReaderDone
  // still fails even if a later Get found enough bytes.
  r->bad = 1;
  return -1;
}

// The plain password of a current scrambled form, binary bytes kept. 0 or -1.
int UnscrambleCurrent(const std::string& text, std::string* plain) {
  // Accepts only text of at least two characters, with no NUL byte and an even count after the
  // first two. The NUL test matters because the text is passed as a C string, which would end at
  // the first NUL.
  if (text.size() < 2 || text.find('\0') != std::string::npos || (text.size() - 2) % 2 != 0) return -1;
  // The plain length is half of what follows the first two characters, so 10 characters give 4
  // bytes. Only those n bytes of the n + 1 zeroed buffer are kept, which preserves binary bytes,
  // NUL included.
  size_t n = (text.size() - 2) / 2;
  std::string out(n + 1, '\0');
  int rc = RVUnscrambleCurrent(text.c_str(), out.data());
  if (rc == 0) plain->assign(out.data(), n);
  // The work buffer is wiped on success and on failure alike; afterwards only the copy in *plain
  // holds the password.
  RVCryptoWipe(out.data(), out.size());
  return rc;
}

// A fixed-key hexadecimal form, unscrambled. 0 or -1.
int UnscrambleFixedHex(const std::string& text, std::string* plain) {
  // The same checks as UnscrambleCurrent, without the two leading characters: no NUL and an even
  // length, two characters per plain byte, so 8 characters give 4 bytes.
  if (text.find('\0') != std::string::npos || text.size() % 2 != 0) return -1;
  size_t n = text.size() / 2;
  std::string out(n + 1, '\0');
  int rc = RVUnscrambleWithKey(text.c_str(), out.data(), RV_SCRAMBLE_FIXED_KEY);
  if (rc == 0) plain->assign(out.data(), n);
  RVCryptoWipe(out.data(), out.size());
  return rc;
}

}  // namespace

// pos and bad start at 0. The reader only borrows body's storage, so body must outlive it and stay
// unchanged.
FsdReader FsdReaderOf(const FsdBytes& body) { return FsdReader{body.data(), body.size(), 0, 0}; }

int FsdGetShort(FsdReader* r, int* v) {
  // Bytes are unsigned, so the result is 0 to 65535 and never negative; FF FE gives 65534. len -
  // pos cannot underflow, because pos moves only after a check like this one.
  if (r->len - r->pos < 2) return Bad(r);
  *v = (r->data[r->pos] << 8) | r->data[r->pos + 1];
  r->pos += 2;
  return 0;
}

int FsdGetLong(FsdReader* r, int32_t* v) {
  if (r->len - r->pos < 4) return Bad(r);
  uint32_t u = 0;
  // Accumulates big-endian, so 80 00 00 00 becomes INT32_MIN after the cast.
  for (int i = 0; i < 4; ++i) u = (u << 8) | r->data[r->pos + static_cast<size_t>(i)];
  *v = static_cast<int32_t>(u);
  r->pos += 4;
  return 0;
}

int FsdGetBytes(FsdReader* r, size_t n, FsdBytes* out) {
  // The check comes before assign, so a body that is too short copies nothing into out.
  if (r->len - r->pos < n) return Bad(r);
  out->assign(r->data + r->pos, r->data + r->pos + n);
  r->pos += n;
  return 0;
}

int FsdGetStr(FsdReader* r, std::string* out, size_t max) {
  int n;
  if (FsdGetShort(r, &n) != 0) return -1;
  // Refused when the declared length exceeds max or the bytes left; nothing is assigned then. A
  // missing length short has already set bad inside FsdGetShort.
  if (static_cast<size_t>(n) > max || r->len - r->pos < static_cast<size_t>(n)) return Bad(r);
  out->assign(reinterpret_cast<const char*>(r->data + r->pos), static_cast<size_t>(n));
  r->pos += static_cast<size_t>(n);
  return 0;
}

// Both tests are needed: bad catches a missing field, and pos == len catches trailing bytes. An
// eight-byte 1035 body reads three shorts, leaves two bytes and is refused.
int FsdReaderDone(const FsdReader& r) { return !r.bad && r.pos == r.len; }

int FsdOpeningHasBody(int type) {
  // A linear scan of a fixed list; any type not listed carries no body.
  static const int kTypes[] = {900, 1000, 1001, 1002, 1003, 1018, 1019, 1023, 1026, 1027, 1028, 1049, 1051, 1108, 9800};
  for (int t : kTypes)
    if (t == type) return 1;
  return 0;
}

int FsdReadOpening(int type, const FsdBytes& body, FsdOpening* out) {
  *out = FsdOpening{};
  // out is reset first, so fields that were never reached keep their defaults. On -1 the struct
  // may still hold fields that were partly read.
  out->type = type;
  // For a type without a body, an empty body gives 0 and any byte at all gives -1.
  if (!FsdOpeningHasBody(type)) return body.empty() ? 0 : -1;
  FsdReader r = FsdReaderOf(body);
  // Return values are ignored here: a missing field sets bad, and FsdReaderDone at the end turns
  // that into -1.
  for (int& v : out->version) FsdGetShort(&r, &v);
  FsdGetStr(&r, &out->client_id, kFsdIdentMax);
  FsdGetLong(&r, &out->pid);
  FsdGetStr(&r, &out->auth_ident, kFsdIdentMax);
  return FsdReaderDone(r) ? 0 : -1;
}

int FsdRead1008(const FsdBytes& body, int form, std::string* user, std::string* password) {
  FsdReader r = FsdReaderOf(body);
  std::string first, second;
  FsdGetStr(&r, user, kFsdCredentialMax);
  // The current form is two characters plus two per password byte, hence 2 * kFsdCredentialMax +
  // 2. The hexadecimal form below has no extra two.
  FsdGetStr(&r, &first, 2 * kFsdCredentialMax + 2);
  // Only forms up to 300 carry the third string, so a body with the wrong string count for its
  // form fails FsdReaderDone.
  if (form <= 300) FsdGetStr(&r, &second, 2 * kFsdCredentialMax);
  int rc = -1;
  if (FsdReaderDone(r)) {
    if (form > 300) {
      rc = UnscrambleCurrent(first, password);
    } else if (UnscrambleFixedHex(second, password) == 0) {
      // The raw form must carry the same password.
      std::string raw = first;
      // Unscrambling a copy leaves first unchanged for the wipe below. RVAuthEqual then decides
      // whether both forms carry the same bytes.
      RVUnscrambleInPlace(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), RV_SCRAMBLE_FIXED_KEY);
      rc = RVAuthEqual(raw, *password) ? 0 : -1;
      RVCryptoWipe(raw.data(), raw.size());
    }
  }
  RVCryptoWipe(first.data(), first.size());
  RVCryptoWipe(second.data(), second.size());
  // On any failure, whatever *password holds is wiped, so a caller never keeps a password that was
  // not verified.
  if (rc != 0) RVCryptoWipe(password->data(), password->size());
  return rc;
}

int FsdReadIdentity(const FsdBytes& body, std::string* identity, int32_t* pid) {
  FsdReader r = FsdReaderOf(body);
  FsdGetStr(&r, identity, kFsdCredentialMax);
  FsdGetLong(&r, pid);
  return FsdReaderDone(r) ? 0 : -1;
}

int FsdRead1035(const FsdBytes& body, RVCipherEntry* out) {
  FsdReader r = FsdReaderOf(body);
  FsdGetShort(&r, &out->algorithm);
  FsdGetShort(&r, &out->bits);
  FsdGetShort(&r, &out->mode);
  return FsdReaderDone(r) ? 0 : -1;
}

int FsdRead1037(const FsdBytes& body, std::string* key_text, FsdBytes* challenge) {
  FsdReader r = FsdReaderOf(body);
  int n = 0;
  FsdGetStr(&r, key_text, kFsdKeyTextMax);
  // A length short that was read but differs from RV_AUTH_CHALLENGE_BYTES is refused at once. A
  // missing short has set bad, so FsdReaderDone fails later.
  if (FsdGetShort(&r, &n) == 0 && n != RV_AUTH_CHALLENGE_BYTES) return -1;
  FsdGetBytes(&r, RV_AUTH_CHALLENGE_BYTES, challenge);
  return FsdReaderDone(r) ? 0 : -1;
}

int FsdRead1033(const FsdBytes& body, std::string* text) {
  FsdReader r = FsdReaderOf(body);
  FsdGetStr(&r, text, kFsdKeyTextMax);
  return FsdReaderDone(r) ? 0 : -1;
}

int FsdRead1036(const FsdBytes& body, FsdClientCipher* out) {
  FsdReader r = FsdReaderOf(body);
  int iv_len = 0;
  FsdGetShort(&r, &out->algorithm);
  FsdGetShort(&r, &out->mode);
  FsdGetShort(&r, &out->key_len);
  // iv_len comes from FsdGetShort, so it is never negative and only the upper bound needs checking
  // before the cast.
  if (FsdGetShort(&r, &iv_len) == 0 && iv_len > RV_AUTH_MAX_VECTOR) return -1;
  FsdGetBytes(&r, static_cast<size_t>(iv_len), &out->iv);
  return FsdReaderDone(r) ? 0 : -1;
}

int FsdRead1044(const FsdBytes& body, FsdClientCipher* out) {
  FsdReader r = FsdReaderOf(body);
  int iv_len = 0;
  FsdGetShort(&r, &out->algorithm);
  FsdGetShort(&r, &out->mode);
  FsdGetShort(&r, &out->key_len);
  // Stops on a truncated header, so the test on the algorithm below never acts on a field that was
  // not read.
  if (r.bad) return -1;
  if (out->algorithm == RV_CIPHER_NONE) {
    // Shorts 1, 1, 0, 0: no key, no vector.
    if (out->mode != 1 || out->key_len != 0 || FsdGetShort(&r, &iv_len) != 0 || iv_len != 0) return -1;
    return FsdReaderDone(r) ? 0 : -1;
  }
  // The key length must be 1 to 64 before any bytes are taken, so a key_len of 0 or 65 is refused
  // even when the body holds that many bytes.
  if (out->key_len < 1 || out->key_len > 64) return -1;
  FsdGetBytes(&r, static_cast<size_t>(out->key_len), &out->key);
  if (FsdGetShort(&r, &iv_len) == 0 && iv_len > RV_AUTH_MAX_VECTOR) return -1;
  FsdGetBytes(&r, static_cast<size_t>(iv_len), &out->iv);
  return FsdReaderDone(r) ? 0 : -1;
}

int FsdRead1043(const FsdBytes& body, std::string* user, std::string* password) {
  FsdReader r = FsdReaderOf(body);
  std::string scrambled;
  FsdGetStr(&r, user, kFsdCredentialMax);
  FsdGetStr(&r, &scrambled, 2 * kFsdCredentialMax + 2);
  // The password is unscrambled only when the body held exactly the two strings; scrambled is
  // wiped either way.
  int rc = FsdReaderDone(r) ? UnscrambleCurrent(scrambled, password) : -1;
  RVCryptoWipe(scrambled.data(), scrambled.size());
  return rc;
}

int FsdRead1046(const FsdBytes& body, std::string* user, std::string* token, std::string* proof) {
  FsdReader r = FsdReaderOf(body);
  FsdGetStr(&r, user, kFsdCredentialMax);
  FsdGetStr(&r, token, kFsdIdentMax);
  FsdGetStr(&r, proof, kFsdProofMax);
  return FsdReaderDone(r) ? 0 : -1;
}

int FsdRead1047(const FsdBytes& body, std::string* user) {
  FsdReader r = FsdReaderOf(body);
  FsdGetStr(&r, user, kFsdCredentialMax);
  return FsdReaderDone(r) ? 0 : -1;
}

int FsdRead2023(const FsdBytes& body, std::vector<std::string>* fields) {
  fields->clear();
  // An empty body is a valid 2023 with no fields, which is different from a malformed one.
  if (body.empty()) return 0;
  FsdReader r = FsdReaderOf(body);
  // Four strings, a short, four strings, a short.
  for (int i = 0; i < 10 && !r.bad; ++i) {
    // Indices 4 and 9 are the shorts, written in decimal, so bytes 01 00 give "256". The loop
    // stops at the first failed read.
    if (i == 4 || i == 9) {
      int v = 0;
      if (FsdGetShort(&r, &v) == 0) fields->push_back(std::to_string(v));
    } else {
      std::string s;
      if (FsdGetStr(&r, &s, 1023) == 0) fields->push_back(s);
    }
  }
  if (FsdReaderDone(r)) return 0;
  // After a failed read, no partial fields are left for the caller.
  fields->clear();
  return -1;
}

int FsdRead8000(const FsdBytes& body, int* status, FsdBytes* content) {
  FsdReader r = FsdReaderOf(body);
  // content is cleared first, so a status other than RV_STATUS_OK leaves it empty.
  content->clear();
  if (FsdGetShort(&r, status) != 0) return -1;
  // Only an OK status carries the content string, of at most 512 bytes; any other status must end
  // the body right after the short.
  if (*status == RV_STATUS_OK) {
    std::string s;
    if (FsdGetStr(&r, &s, 512) != 0) return -1;
    content->assign(s.begin(), s.end());
  }
  return FsdReaderDone(r) ? 0 : -1;
}
