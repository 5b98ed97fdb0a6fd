// Secure authentication, the client's side: the key phase (host key
// challenge, cipher choice, Diffie-Hellman, both directions encrypted) and
// the authentication phase (methods offered by the server, new channel keys,
// the material for reuse proofs).
//
// Under the strict setting (the default) the client refuses what would let
// a password out of a verified, encrypted channel: a skipped key phase, a
// direction left unencrypted, ciphers below the floor, small DH groups,
// small RSA host keys, a host key other than the one pinned for the machine
// and port, and a missing transcript signature from a host known to send
// it. The legacy setting allows what the protocol allows, with a warning.
#pragma once

#include <cstdint>

#include "connection/auth_common.h"

struct RVExt;
struct RVSession;

// Runs the exchange after the server's 1031. 0 when the server sent 1041,
// -2 when it reported an expired password, otherwise -1. The settings
// RV_CLUSRNAME and RV_CLPASSWD are empty afterwards, whatever the result.
int RVSecureAuth(RVSession* session, RVExt* ext);

// Picks and sends one method of `mask` (the first 4 bytes of 1040's mask,
// byte 0 first). 0 after sending, -1 when no method is left.
int RVAuthChoose(RVSession* session, RVExt* ext, const unsigned char mask[4]);

// Prepares on `fresh` the reuse proof of the login of `earlier`: attributes
// 402 (earlier's 405), 401 (earlier's 406) and 403 (the proof for earlier's
// next counter). 0, or -1 when `earlier` has no usable material.
int RVAuthReuse(RVExt* fresh, RVExt* earlier);

// The entry of a cipher offer the client chooses: under strict the first
// offered entry that RVAuthCipherAllowed accepts, under legacy the first.
// The index, or -1 when there is none.
int RVAuthChooseEntry(const RVCipherEntry* entries, int count, int legacy);

// Bits of the modulus of an RSA key text ("tq-rsa n e"), or -1.
int RVAuthRsaBits(const char* key_text);
