#pragma once

// For a fuzz target's LLVMFuzzerInitialize: adds "-malloc_limit_mb=<megabytes>" to libFuzzer's flags (read
// after the hook) unless the command line already sets a malloc limit.
void AddFuzzMallocLimit(int* argc, char*** argv, int megabytes);
