#pragma once

// How the engine's jobs say why something was refused or failed: one line on standard error that names the
// file and the reason, in the words of whoever refused (the decoder, poppler, qpdf, the system), and the same
// line handed back to the caller.
//
// The line is `"FILE": REASON`. Each entry point keeps the lines of its run in its record's `messages` (an
// EngineReportScope over that vector); a worker thread of the job joins the scope with
// EngineReportScope(EngineReportScope::Current()). Outside any scope the line is printed only.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Prints the line for `file` and `reason` (the reason alone for an empty file), adds it to the calling
// thread's scope, and returns it.
std::string EngineReport(const std::filesystem::path& file, std::string_view reason);

// How many lines EngineReport has made on the calling thread so far: a caller compares two counts to know
// whether a step below it has said why it failed.
uint64_t EngineReportCount();

// Collects the lines EngineReport makes on this thread into `lines` while it lives (nullptr: none are kept);
// scopes nest, the innermost collects. Lines from several threads into one vector are added one at a time.
class EngineReportScope {
public:
    explicit EngineReportScope(std::vector<std::string>* lines);
    ~EngineReportScope();
    EngineReportScope(const EngineReportScope&) = delete;
    EngineReportScope& operator=(const EngineReportScope&) = delete;

    // The vector the calling thread's innermost scope fills, or nullptr.
    static std::vector<std::string>* Current();

private:
    std::vector<std::string>* m_Previous;
};

// Words for a failure code the libraries throw (XErrorCodes.h), with the number after them, e.g.
// "a syntax error in the XML markup (-111)"; "error -999" for a number that has no name.
std::string EngineErrorText(int32_t code);
