// The steps of one document: completing its records, placing its outputs below the chosen folder, calling
// the converters, and cleaning up after a failure only what the step itself made.
#include "core/AppDelegate.h"

#include "engine/images/ImageConversion.h"

#include "KVLUtil.h"
#include "XError.h"
#include "xps/XPSConversionRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The document's folder below the added folder, when the document lies below it; empty otherwise (a path
// leading out of the added folder is never followed).
fs::path RelativeFolder(const fs::path& source, const fs::path& parent)
{
    // lexically_relative compares only the path text and never reads the disk. For example, source
    // /in/a/b/doc.xps with parent /in gives "a/b". A source lying directly in /in gives ".", which
    // is returned as empty, so its output goes to the top of the destination.
    const fs::path relative = source.parent_path().lexically_relative(parent);
    if (relative.empty() || relative == ".") {
        return {};
    }
    // A ".." part means the document lies outside parent. For example, /other/doc.xps against /in
    // gives "../other/". Returning empty then puts its output at the top of the destination
    // instead of following the path out.
    for (const fs::path& part : relative) {
        if (part == "..") {
            return {};
        }
    }
    return relative;
}

// Gives the extension of the single output file that GetDestinationURL claims ahead of conversion.
// An empty string means no file is claimed, and only a folder is returned.
const char* ExtensionForKind(int32_t kind)
{
    switch (kind) {
    case ConversionOutputPDF: return "pdf";
    case ConversionOutputTextUTF8:
    case ConversionOutputTextUTF16: return "txt";
    case 9: return "rtf";
    default: return "";
    }
}

// Any kind whose value lies between the JPEG and BMP image kinds counts as an extraction, so the
// image kinds must stay numbered in one block.
bool IsExtractionKind(int32_t kind)
{
    return kind >= ConversionOutputImagesJPEG && kind <= ConversionOutputImagesBMP;
}

} // namespace

// Runs after a step failed. It only looks at the path recorded in m_Step, so it does nothing when
// no claim was recorded.
void AppDelegate::DiscardClaimIfUnused()
{
    if (m_Step.claimedFile.empty()) {
        return;
    }
    // Only the empty file this step claimed goes; anything the converter committed in its place stays.
    struct stat info;
    // lstat does not follow a link at the path. The file must still be regular and empty, and it
    // must still have the device and inode recorded at claim time. So a path replaced by another
    // file, a link, or converter output with content is left in place.
    if (lstat(m_Step.claimedFile.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0 &&
        info.st_dev == m_Step.claimedDevice && info.st_ino == m_Step.claimedInode) {
        unlink(m_Step.claimedFile.c_str());
    }
    // Cleared whether or not anything was removed, so a second call does nothing.
    m_Step.claimedFile.clear();
}

// Puts either a folder or a freshly claimed file path in *destination. Only the branch without a
// per-document folder can fail after the first checks, and then it sets m_Step.reason.
bool AppDelegate::GetDestinationURL(const fs::path& source, fs::path* destination,
    const std::optional<fs::path>& parent, bool createFolderForEachFile, const std::string& extension,
    bool* createdFolder)
{
    // Reset first, so every early return leaves it false.
    if (createdFolder != nullptr) {
        *createdFolder = false;
    }
    if (source.empty() || !destinationURL) {
        return false;
    }
    // The document's folder below the added folder is repeated under the run's destination. For
    // example, destination /out with relative folder a/b gives /out/a/b.
    fs::path folder = *destinationURL;
    if (parent) {
        folder /= RelativeFolder(source, *parent);
    }
    if (createFolderForEachFile) {
        // Only a folder that GetUniqueFolderURLForFile actually made is marked in createdFolder,
        // so later cleanup may remove it whole. When none is made, the repeated folder is used and
        // is never marked.
        if (std::optional<fs::path> made = GetUniqueFolderURLForFile(folder, source, true)) {
            *destination = *made;
            if (createdFolder != nullptr) {
                *createdFolder = true;
            }
        } else {
            *destination = folder;
        }
        return true;
    }
    std::error_code error;
    // create_directories reports no error when the folder already exists. The is_directory check
    // below therefore also catches a path that is already taken by a file.
    fs::create_directories(folder, error);
    if (error) {
        m_Step.reason = "the folder " + folder.string() + " could not be made: " + error.message();
        return false;
    }
    if (!fs::is_directory(folder, error)) {
        m_Step.reason = folder.string() + " is not a folder";
        return false;
    }
    *destination = folder;
    // Folder-only outputs stop here and claim no file.
    if (extension.empty()) {
        return true;
    }
    // The name is claimed now, so that a file appearing before the converter writes is never replaced.
    KVLUniqueFile claim = CreateUniqueFile(folder, source.stem().string(), extension);
    if (!claim.isOpen()) {
        m_Step.reason =
            "no file could be made for it in " + folder.string() + ": " + std::system_category().message(claim.error());
        return false;
    }
    struct stat info;
    // If fstat fails, the path is still handed to the converter, but nothing is recorded.
    // DiscardClaimIfUnused will then never remove it.
    if (fstat(claim.fd(), &info) == 0) {
        m_Step.claimedFile = claim.path();
        m_Step.claimedDevice = info.st_dev;
        m_Step.claimedInode = info.st_ino;
    }
    *destination = claim.path();
    // Only the descriptor is closed. The empty file stays on disk as the placeholder that the
    // converter writes over.
    claim.Close();
    return true;
}

// Sets url to folder plus url's last component and makes sure something exists there. It returns 0
// if anything already occupies the path (not checked to be a folder) or if mkdir succeeded, and
// returns mkdir's errno otherwise. An error from symlink_status is ignored, and mkdir is then
// tried.
int AppDelegate::GetDestinationDirURLFor(fs::path& url, const fs::path& folder)
{
    url = folder / url.filename();
    std::error_code error;
    if (fs::exists(fs::symlink_status(url, error))) {
        return 0;
    }
    if (mkdir(url.c_str(), 0777) != 0) {
        return errno;
    }
    return 0;
}

// Resetting m_Step starts each step with no claim, no created folder and no reason. A claim left
// over from an earlier step is forgotten here, not released.
bool AppDelegate::GetXPStoAllConversionSettings(
    VellumaxConversionSettings* settings, const DocumentItem& item, bool inTemp)
{
    m_Step = StepOutputs{};
    if (!item.filePath || !destinationURL) {
        m_Step.reason = "no document or no destination folder";
        return false;
    }
    settings->sourceURL = *item.filePath;
    // Read by ChangeProgressStatus for the document line of the next step.
    currentProcessingPDFFileName = item.filePath->filename().string();
    if (inTemp) {
        const fs::path temporary = GetTemporaryURLWithPrefix("Vellumax");
        // Claimed private before the converter writes it; the output helper keeps the mode when it replaces it.
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            m_Step.reason = "the temporary file " + temporary.string() + " could not be made: " + std::strerror(errno);
            return false;
        }
        struct stat info;
        if (fstat(fd, &info) == 0) {
            m_Step.claimedFile = temporary;
            m_Step.claimedDevice = info.st_dev;
            m_Step.claimedInode = info.st_ino;
        }
        close(fd);
        settings->destinationURL = temporary;
        return true;
    }
    // Read from the run's copy of the options, since this runs on the worker.
    const bool separate = m_RunOptions.createSeparateFolderForEachFileButtonOutlet.state;
    // Only extraction kinds with the option set get a folder per document, and they claim no file.
    // All other kinds claim one file named after the document, with ExtensionForKind's extension.
    if (IsExtractionKind(settings->outputKind) && separate) {
        return GetDestinationURL(
            *item.filePath, &settings->destinationURL, item.parentFolderName, true, "", &m_Step.createdFolder);
    }
    return GetDestinationURL(*item.filePath, &settings->destinationURL, item.parentFolderName, false,
        ExtensionForKind(settings->outputKind), &m_Step.createdFolder);
}

bool AppDelegate::ConvertXPStoAll(const DocumentItem& item, VellumaxConversionSettings settings, bool inTemp,
    fs::path* temporaryPDF, int64_t* first, int64_t* last)
{
    StepResult result;
    // Keeps only success or failure and drops the step's details.
    return ConvertXPStoAllStep(item, std::move(settings), inTemp, temporaryPDF, first, last, &result);
}

bool AppDelegate::ConvertXPStoAllStep(const DocumentItem& item, VellumaxConversionSettings settings, bool inTemp,
    fs::path* temporaryPDF, int64_t* first, int64_t* last, StepResult* result)
{
    *result = StepResult{};
    // The reason is copied out of m_Step before the release, since the next step's reset would
    // lose it.
    if (!GetXPStoAllConversionSettings(&settings, item, inTemp)) {
        result->reason = m_Step.reason;
        DiscardClaimIfUnused();
        return false;
    }
    // Serials start at 1, so 0 can mean "no step shown". A fresh serial lets
    // UpdatePageProgressStatus drop late page reports from an earlier step.
    const uint64_t step = m_StepSerial.fetch_add(1) + 1;
    // The worker waits until the main thread has reset the page bar, so no page report of this
    // step can come before the reset.
    m_MainThread.InvokeAndWait([&] {
        ResetPageProcessingProgressBar(item.numOfPages ? std::optional<long>(*item.numOfPages) : std::nullopt, step);
        ChangeProgressStatus(ProgressStatusDocumentStep);
    });
    bool ok = false;
    // Cleared so that values left from an earlier document cannot be read as this conversion's.
    settings.failedPageCount = 0;
    settings.failureReason.clear();
    try {
        // Only XError and bad_alloc are turned into a reason below. Any other exception leaves
        // this function.
        ok = m_Converters->ConvertXPSDocument(&settings);
        result->reason = settings.failureReason;
    } catch (const XError& error) {
        std::fprintf(stderr, "Converting %s failed (%d).\n", settings.sourceURL.c_str(), error.code);
        result->reason = XPSConversionReason(error.code);
        ok = false;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Converting %s failed: out of memory.\n", settings.sourceURL.c_str());
        result->reason = "out of memory";
        ok = false;
    }
    result->ok = ok;
    // A failure counts as cancelled only if the flag is set at this point. A success is never
    // marked cancelled, even after a cancel.
    result->cancelled = !ok && isConversionCancelled.load();
    // The range the converter used; all pages of the document when it converted them all.
    result->pages = settings.pageRangeKind == PageRangeAll && item.numOfPages
        ? *item.numOfPages
        : std::max<int64_t>(settings.endPage - settings.startPage + 1, 0);
    // A failure with failed pages still wrote the other pages: that output stays, unless the run was cancelled.
    const bool pagesLeft = !ok && !result->cancelled && settings.failedPageCount > 0;
    // For example, in a 10-page range with 3 failed pages, failedPages is 3 and pages stays 10.
    // The max only raises pages when the converter reports more failures than the range holds.
    if (pagesLeft) {
        result->failedPages = settings.failedPageCount;
        result->pages = std::max(result->pages, result->failedPages);
    }
    // Total failure or cancel. A folder is removed only if this step created it, never a repeated
    // folder that already existed.
    if (!ok && !pagesLeft) {
        if (IsExtractionKind(settings.outputKind) && m_RunOptions.createSeparateFolderForEachFileButtonOutlet.state &&
            m_Step.createdFolder) {
            std::error_code error;
            fs::remove_all(settings.destinationURL, error);
        }
        if (inTemp) {
            // No image step will run on it.
            std::error_code error;
            // A temporary output is removed whatever it holds. Its claim is forgotten so the
            // release below does not check it again.
            fs::remove(settings.destinationURL, error);
            m_Step.claimedFile.clear();
        }
        // The name claimed for the output is released (the converter committed nothing in its place).
        DiscardClaimIfUnused();
    }
    // From here the claim is dropped without a release, so kept output stays even when empty.
    m_Step.claimedFile.clear();
    // The temporary PDF is handed on only when some pages were written, for the image step that
    // follows.
    if ((ok || pagesLeft) && inTemp && temporaryPDF != nullptr) {
        *temporaryPDF = settings.destinationURL;
    }
    // A drag-out collects every kept output, so the window can finish the drag with those files.
    if ((ok || pagesLeft) && !inTemp && m_RunIsDragOut) {
        m_RunOutputs.push_back(settings.destinationURL);
    }
    // Set even on failure. Export passes them to the image step as the range held in the temporary
    // PDF.
    if (first != nullptr) {
        *first = settings.startPage;
    }
    if (last != nullptr) {
        *last = settings.endPage;
    }
    return ok;
}

bool AppDelegate::GetConversionSettings(ImageConversion* record, const DocumentItem& item, const fs::path& temporaryPDF)
{
    m_Step = StepOutputs{};
    if (!item.filePath || temporaryPDF.empty() || !destinationURL) {
        m_Step.reason = "no document, no temporary PDF or no destination folder";
        return false;
    }
    record->sourceURL = temporaryPDF;
    // The password is cleared on the copied record before the temporary PDF is read.
    record->options.password.reset();
    currentProcessingPDFFileName = item.filePath->filename().string();
    record->baseName = item.filePath->stem().string();
    // With an empty extension this only ever gives a folder. For every image kind, the
    // per-document folder follows the option.
    return GetDestinationURL(*item.filePath, &record->destinationURL, item.parentFolderName,
        m_RunOptions.createSeparateFolderForEachFileButtonOutlet.state, "", &m_Step.createdFolder);
}

bool AppDelegate::ConvertPDFtoImage(
    const DocumentItem& item, const ImageConversion& record, const fs::path& temporaryPDF, int64_t first, int64_t last)
{
    StepResult result;
    return ConvertPDFtoImageStep(item, record, temporaryPDF, first, last, &result);
}

namespace {

// The names of the entries of `folder`.
std::set<std::string> EntryNames(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code error;
    // An error opening or advancing stops the loop without a report, so a missing or unreadable
    // folder gives an empty or partial set.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.insert(it->path().filename().string());
    }
    return names;
}

} // namespace

bool AppDelegate::ConvertPDFtoImageStep(const DocumentItem& item, const ImageConversion& record,
    const fs::path& temporaryPDF, int64_t first, int64_t last, StepResult* result)
{
    *result = StepResult{};
    // A copy, because the caller's record is reused for every document of the run and must keep
    // its own page-range options.
    ImageConversion copy = record;
    std::error_code error;
    if (!GetConversionSettings(&copy, item, temporaryPDF)) {
        result->reason = m_Step.reason;
        // Deleted here, since no later step reads it.
        fs::remove(temporaryPDF, error); // no step will use it
        return false;
    }
    copy.numberFromStartPage = 0;
    std::optional<long> pages = item.numOfPages ? std::optional<long>(*item.numOfPages) : std::nullopt;
    // For example, with pages 5 to 8 chosen, the temporary PDF holds 4 pages. All of them are
    // rendered with numbering taken from page 5, and the bar's maximum becomes 4.
    if (copy.options.pageRangeKind != PageRangeAll) {
        // The temporary PDF holds only the chosen range: all of its pages, numbered from the first.
        copy.options.pageRangeKind = PageRangeAll;
        copy.numberFromStartPage = 1;
        copy.options.startPage = first;
        copy.options.endPage = last;
        pages = static_cast<long>(last - first + 1);
    }
    // The count is 0 when it is unknown and the whole document was converted. Any failure is then
    // treated below as no page rendered.
    result->pages = pages.value_or(0);
    // Without a folder of its own the document's images go among other files: what is there now is not its.
    const std::set<std::string> before =
        m_Step.createdFolder ? std::set<std::string>() : EntryNames(copy.destinationURL);
    const uint64_t step = m_StepSerial.fetch_add(1) + 1;
    m_MainThread.InvokeAndWait([&] {
        ResetPageProcessingProgressBar(pages, step);
        ChangeProgressStatus(ProgressStatusDocumentStep);
    });
    bool ok = false;
    copy.failedPageCount = 0;
    copy.failureReason.clear();
    try {
        ok = m_Converters->ConvertPDFToImage(&copy);
        result->reason = copy.failureReason;
    } catch (const XError& failure) {
        std::fprintf(stderr, "Converting %s to images failed (%d).\n", item.filePath->c_str(), failure.code);
        result->reason = XPSConversionReason(failure.code);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Converting %s to images failed: out of memory.\n", item.filePath->c_str());
        result->reason = "out of memory";
    }
    // The temporary PDF goes in every outcome once this step is done.
    fs::remove(temporaryPDF, error);
    result->ok = ok;
    // The flag is checked after the conversion, so a cancel that arrives during it discards even a
    // successful result.
    if (isConversionCancelled.load()) {
        // A cancelled document leaves none of its images.
        result->ok = false;
        result->cancelled = true;
        if (m_Step.createdFolder) {
            fs::remove_all(copy.destinationURL, error);
        } else {
            // In a shared folder, only entries that are new, are regular files and start with the
            // document's stem are removed. For example, stem "doc" removes a new "doc1.png" but
            // not a file that was there before. An empty stem removes nothing.
            const std::string base = copy.baseName.value_or(std::string());
            for (const std::string& name : EntryNames(copy.destinationURL)) {
                const fs::path file = copy.destinationURL / name;
                if (!before.contains(name) && !base.empty() && name.starts_with(base) &&
                    fs::is_regular_file(fs::symlink_status(file, error))) {
                    fs::remove(file, error);
                }
            }
        }
        return false;
    }
    if (ok) {
        return true;
    }
    // Pages that rendered stay; only a document of which no page rendered leaves nothing.
    if (copy.failedPageCount > 0 && copy.failedPageCount < result->pages) {
        result->failedPages = copy.failedPageCount;
        return false;
    }
    // Only a folder this step created is removed. Images written into a shared folder after a
    // total failure stay.
    if (m_RunOptions.createSeparateFolderForEachFileButtonOutlet.state && m_Step.createdFolder) {
        fs::remove_all(copy.destinationURL, error);
    }
    return false;
}
