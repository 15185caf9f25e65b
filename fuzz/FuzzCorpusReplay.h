#pragma once

// For the LLVMFuzzerInitialize of a document fuzz target: when VELLUMAX_FUZZ_CORPUS names the shared corpus of
// real documents (the CTest replay sets it), the target's input function runs once on each of its three
// smallest valid documents, read at run time and never copied into the project. A corpus that is missing or
// holds fewer documents aborts: the replay fails rather than passes on nothing.

#include "CorpusFiles.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

inline void ReplaySmallestCorpusDocuments(const char* target)
{
    const char* corpus = std::getenv("VELLUMAX_FUZZ_CORPUS");
    if (!corpus)
        return;
    constexpr size_t kDocuments = 3;
    try {
        const std::vector<std::filesystem::path> documents = CorpusFiles::Documents(corpus);
        if (documents.size() < kDocuments) {
            std::fprintf(stderr, "%s: fewer than %zu documents in %s\n", target, kDocuments, corpus);
            std::abort();
        }
        for (size_t i = 0; i < kDocuments; ++i) {
            std::ifstream in(documents[i], std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!in.good() && !in.eof()) {
                std::fprintf(stderr, "%s: cannot read %s\n", target, documents[i].c_str());
                std::abort();
            }
            std::fprintf(
                stderr, "%s: corpus document %s (%zu bytes)\n", target, documents[i].filename().c_str(), bytes.size());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", target, e.what());
        std::abort();
    }
}
