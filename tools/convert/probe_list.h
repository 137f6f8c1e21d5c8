// Probing many sources in one run: libavformat and its libraries are loaded
// once for the whole list instead of once per file.
#pragma once

#include <climits>
#include <cstdio>
#include <string>

#include "tools/convert/probe.h"

// One answer line for the source read as number index (from 0): the index,
// "ok", "invalid" or "failed", the duration in seconds ("unknown" for a raw
// stream, "-" unless ok) and the reason (empty when ok), separated by tabs.
// In the reason a tab, a line feed, a carriage return and a backslash are
// written as \t, \n, \r and \\; the source's name is never repeated.
std::string ProbeListRecord(size_t index, const SourceInfo& info);

// The longest name --probe-list reads: a path the system takes is shorter
// than PATH_MAX bytes.
constexpr size_t kProbeListNameMax = PATH_MAX - 1;

// Reads NUL-separated paths from in (a last one without its NUL counts too)
// and writes one record per path to out as soon as it is probed, so that a
// reader can hand out more paths as answers come. A longer name is answered
// "invalid" without being kept whole. Returns the exit code.
int RunProbeList(int in, FILE* out);
