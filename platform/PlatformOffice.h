#pragma once

// LibreOffice (Debian's libreoffice-writer-nogui) run headless as a helper process, to convert one document
// between the formats this program reads or writes and the ones only LibreOffice knows (Word 97-2003 .doc,
// OpenOffice.org 1.x text).
//
// Each conversion runs in a private folder (mode 0700, under $TMPDIR or /tmp) holding a fresh LibreOffice
// profile, a copy of the input and the output folder; the folder is removed afterwards, whatever happened.
// The profile is seeded with a registrymodifications.xcu that turns macro execution off, keeps Writer's VBA
// import from running anything, and blocks untrusted links. The helper is started as
//   soffice --headless --norestore -env:UserInstallation=file://<profile, percent-encoded>
//           --convert-to <format> --outdir <output folder> <copy of the input>
// (the format one argument, "doc:MS Word 97" among them) in a process group of its own (soffice is a script
// that starts oosplash, which starts soffice.bin), with standard input and output on /dev/null and standard
// error kept in the private folder, read only to quote on failure (LibreOffice always warns about Java there).
// The whole group is killed when the conversion takes longer than the time limit, and after the helper ends
// so that nothing of it outlives the call. LibreOffice exits 0 even when it cannot load a file: success is an
// output file present and non-empty, never the exit status.

#include <filesystem>
#include <string>

inline constexpr int kOfficeTimeLimitSeconds = 60;

enum class PlatformOfficeStatus {
    kDone,
    kNoProgram, // no soffice to be found: the caller says which of its kinds needs it
    kFailed, // the reason in `error`
};

// The soffice program: the first "soffice" in PATH that can be run; empty when there is none.
std::filesystem::path PlatformOfficeProgram();

// Converts `input` by `--convert-to convertTo`; the output LibreOffice names <input stem>.<outputExtension>
// is read into `output` (at most 256 MiB).
PlatformOfficeStatus PlatformOfficeConvert(const std::filesystem::path& input, const std::string& convertTo,
    const std::string& outputExtension, std::string* output, std::string* error);

// Whether the file starts with the OLE2 compound-file signature (D0 CF 11 E0 A1 B1 1A E1), as every Word 97-2003
// document does.
bool PlatformHasOle2Signature(const std::filesystem::path& file);
bool PlatformHasOle2Signature(const std::string& bytes);

#ifdef VELLUMAX_TEST_HOOKS
// The program started in place of the soffice found in PATH (a missing one makes PlatformOfficeConvert give
// kNoProgram); null or empty switches the hook off.
void SetOfficeProgramForTesting(const char* path);
// The time limit in seconds in place of kOfficeTimeLimitSeconds; 0 switches the hook off.
void SetOfficeTimeLimitForTesting(int seconds);
#endif
