// The frame codec: header forms and checksums.
#include "connection/wire_frame.h"

namespace {

// The weighted sum of the extended header check: bytes 0-3 and 6-9.
uint8_t HeaderWeighted(const unsigned char* h) {
  // Bytes 4 and 5 are skipped because the encoder fills them after this sum: byte 4 receives the
  // result itself, and byte 5 receives the balancing byte.
  unsigned sum = 0;
  static const int kIdx[] = {0, 1, 2, 3, 6, 7, 8, 9};
  // Byte j weighs j + 1, so byte 0 weighs 1 and byte 9 weighs 10; only the low 8 bits of the sum
  // are kept.
  for (int j : kIdx) sum += h[j] * static_cast<unsigned>((j + 1) % 16);
  return static_cast<uint8_t>(sum);
}

// The plain byte sum of the ten header bytes.
uint8_t HeaderSum(const unsigned char* h) {
  unsigned sum = 0;
  // The encoder picks byte 5 so that this sum is 0 modulo 256, and the decoder tests for that 0.
  for (int j = 0; j < RV_WIRE_HDR_CHECKED; ++j) sum += h[j];
  return static_cast<uint8_t>(sum);
}

}  // namespace

// Reads the body as big-endian 16-bit words summed modulo 65536, with an odd last byte taken as a
// high byte. For example, {1, 2, 3} gives 0x0102 + 0x0300 = 0x0402.
uint16_t RVFrameSumClassic(const unsigned char* body, size_t len) {
  // High and low bytes summed apart (in lanes the compiler can widen), joined at the end.
  uint32_t high[8] = {0}, low[8] = {0};
  size_t i = 0;
  for (; i + 16 <= len; i += 16)
    for (int j = 0; j < 8; ++j) {
      high[j] += body[i + 2 * j];
      low[j] += body[i + 2 * j + 1];
    }
  uint32_t sum = 0;
  // Shifting each high lane by 8 restores the weight of a word's first byte.
  for (int j = 0; j < 8; ++j) sum += (high[j] << 8) + low[j];
  for (; i + 1 < len; i += 2) sum += RVGetBE16(body + i);
  if (i < len) sum += static_cast<uint32_t>(body[i]) << 8;
  return static_cast<uint16_t>(sum);
}

uint16_t RVFrameSumExtended(const unsigned char* body, size_t len) {
  // Byte i weighs (i + 1) mod 16: the bytes of each position modulo 16 are
  // summed first (modulo 256, all that counts), then weighed once.
  uint8_t lane[16] = {0};
  size_t i = 0;
  for (; i + 16 <= len; i += 16)
    for (int j = 0; j < 16; ++j) lane[j] = static_cast<uint8_t>(lane[j] + body[i + j]);
  // The tail starts at a multiple of 16, so its lanes start again at 0. For example, {1, 2} gives
  // weighted 1*1 + 2*2 = 5 and plain 3, so the result is 0x0503.
  for (int j = 0; i < len; ++i, ++j) lane[j] = static_cast<uint8_t>(lane[j] + body[i]);
  unsigned weighted = 0, plain = 0;
  for (int j = 0; j < 16; ++j) {
    weighted += lane[j] * static_cast<unsigned>((j + 1) % 16);
    plain += lane[j];
  }
  return static_cast<uint16_t>(((weighted & 0xFF) << 8) | (plain & 0xFF));
}

uint16_t RVFrameBodySum(const unsigned char* body, size_t len, int extended) {
  return extended ? RVFrameSumExtended(body, len) : RVFrameSumClassic(body, len);
}

int RVFrameEncodeHeader(unsigned char* out, size_t room, uint16_t type, int32_t id, const unsigned char* body,
                        uint16_t length, int checked, int extended) {
  int size = RVFrameHeaderSize(checked);
  // Returns -1 when the header does not fit or the length exceeds RV_WIRE_BUF.
  if (room < static_cast<size_t>(size) || length > RV_WIRE_BUF) return -1;
  RVPutBE16(out, type);
  RVPutBE16(out + 2, length);
  if (!checked) {
    RVPutBE32(out + 4, static_cast<uint32_t>(id));
    return size;
  }
  out[4] = 0;
  // Byte 5 must be 0 when HeaderSum runs below.
  out[5] = 0;
  // Only 16 bits of the id are kept, and the decoder sign-extends them.
  RVPutBE16(out + 6, static_cast<uint16_t>(id));
  RVPutBE16(out + 8, RVFrameBodySum(body, length, extended));
  // The classic form writes 3 here, which the decoder's (in[4] & 3) test expects.
  out[4] = extended ? HeaderWeighted(out) : 3;
  // For example, a sum of 0x37 gives 0xC9, which brings the total to 0x100, that is 0.
  out[5] = static_cast<unsigned char>(0x100 - HeaderSum(out));
  return size;
}

RVFrameStatus RVFrameDecodeHeader(const unsigned char* in, size_t avail, int checked, int extended,
                                  RVFrameHeader* out) {
  // Nothing is decoded until a whole header of the chosen form is available.
  if (avail < static_cast<size_t>(RVFrameHeaderSize(checked))) return RV_FRAME_NEED_MORE;
  out->type = RVGetBE16(in);
  out->length = RVGetBE16(in + 2);
  out->body_sum = 0;
  if (!checked) {
    out->id = static_cast<int32_t>(RVGetBE32(in + 4));
    return out->length > RV_WIRE_BUF ? RV_FRAME_HEADER_1 : RV_FRAME_COMPLETE;
  }
  out->id = static_cast<int16_t>(RVGetBE16(in + 6));
  out->body_sum = RVGetBE16(in + 8);
  unsigned type = out->type & RV_WIRE_TYPE_MASK;
  // Only the masked type is range-checked; out->type keeps the full value.
  if ((type > 9999 && type != 32767) || out->length > RV_WIRE_BUF) return RV_FRAME_HEADER_1;
  if (!extended && (in[4] & 3) != 3) return RV_FRAME_HEADER_1;
  if (HeaderSum(in) != 0) return RV_FRAME_HEADER_2;
  // The plain sum is tested first, so a header failing both tests reports RV_FRAME_HEADER_2.
  if (extended && HeaderWeighted(in) != in[4]) return RV_FRAME_HEADER_3;
  return RV_FRAME_COMPLETE;
}

RVFrameStatus RVFrameCheckBody(const RVFrameHeader* hdr, const unsigned char* body, int extended) {
  // `body` must hold hdr->length bytes, and `extended` must match the encoder's choice.
  if (RVFrameBodySum(body, hdr->length, extended) == hdr->body_sum) return RV_FRAME_COMPLETE;
  return extended ? RV_FRAME_BODY_1 : RV_FRAME_BODY_2;
}
