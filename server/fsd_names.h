// The names clients give for files of the served tree, turned into names
// relative to the served root. Only the shape of a name is judged here; the
// kernel's resolution beneath the root (platform/open_beneath.h) judges
// links and what exists.
#pragma once

#include <string>

// Longest name taken from a client, in bytes.
constexpr size_t kFsdNameMax = 1023;

// Turns the client's `name` into a relative name below the root: leading
// "/" or "\\" dropped, "\\" read as "/", empty and "." components dropped.
// 0 with the result in *rel, or -1 (an invalid name) when the name is empty,
// longer than kFsdNameMax, holds a NUL or another control character, a ".."
// component, a drive prefix ("C:") or names the root itself.
int FsdResolveName(const std::string& name, std::string* rel);
