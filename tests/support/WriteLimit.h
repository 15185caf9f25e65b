#pragma once

// A full disk, made to order: the work runs in a child process whose files may not grow beyond `limitBytes`
// (RLIMIT_FSIZE), with SIGXFSZ ignored so that a write past the limit fails with EFBIG (or writes short) as
// on a full disk, instead of killing the process.

#include "PdfReaders.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Runs `body` in a forked child under the limit; returns its result (the child's exit status, 0..255), or -1
// when the child could not be made or ended by a signal.
int RunWithWriteLimit(uint64_t limitBytes, const std::function<int()>& body);

// Runs the program argv[0] (a path, or looked up in PATH) under the limit, capturing standard output and error.
CommandResult RunCommandWithWriteLimit(uint64_t limitBytes, const std::vector<std::string>& argv);
