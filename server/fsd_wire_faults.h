// A test switch of the file service: a transport end laid over a
// connection's own that damages the bytes of one send once when armed, so
// that the client's reliability layer has to resynchronise.
#pragma once

struct RVExt;

// Lays the damaging end over the connection's transport (before anything is
// sent on it). It passes everything through until armed.
void FsdWireFaultInstall(RVExt* ext);

// Arms it: the next send has one byte changed, once. Nothing without
// FsdWireFaultInstall.
void FsdWireFaultArm(RVExt* ext);
