// A plan instead of a run: the converter's command for every accepted file,
// one job a line, for GNU parallel or a job array to run on many machines.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

struct AppSettings;
struct JobStore;

// One argument as a POSIX shell reads it back: as it is when it holds only
// harmless characters, else in single quotes. Any byte but NUL survives,
// also a line break and bytes that are no UTF-8.
std::string ShellWord(const std::string& arg);

// The command as one shell line (words joined by blanks).
std::string ShellLine(const std::vector<std::string>& argv);

// Walks and probes inputs as a run would and writes to out, for every file
// accepted, the converter's full command ending in '\n', or in '\0' when
// nulSeparated. Its output name is reserved (created empty) in the settings'
// destination first, so that plans made on other machines for the same
// folder choose other names. Paths are made absolute: the commands run
// elsewhere. Without nulSeparated a file whose name holds a line break is
// refused. store passes the probed files (it is left as it was). Stops at
// the next file once *interrupted is set. Refusals go to stderr. Returns
// the exit status: 0 when every file was planned, 1 when one was not or
// nothing was, or out could not be written, 128 + the signal when stopped.
int WritePlan(JobStore* store, const AppSettings& settings, const std::string& converterPath,
              const std::vector<std::string>& inputs, bool nulSeparated,
              const volatile sig_atomic_t* interrupted, FILE* out);
