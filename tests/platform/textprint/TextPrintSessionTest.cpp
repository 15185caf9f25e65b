/*
 * Checks text print sessions against a printer that records what it is given instead of printing.
 * RecordingPrinter points g_Record at its own Record and installs OpenRecordingJob, so each job a
 * session opens writes into that Record: the layout, computed page, descriptor and omitted pages
 * on opening, then each added text, each Finish and its own destruction. With no printer installed
 * a session must fail and write nothing. With one installed, a table of layouts shows which are
 * refused before the printer opens and what page the printer receives.
 */
#include "textprint/TextPrinter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// What the sessions handed to the printer, for the recording printer below.
struct Record {
    // Counts calls of OpenRecordingJob; a refused layout must leave it at 0.
    int opened = 0;
    TextPrintLayout layout;
    TextPrintPage page;
    int fd = -1;
    std::vector<bool> omitted;
    std::vector<std::string> texts; // each text added, "styled:" or "plain:" and its first run's text
    int finished = 0;
    bool destroyed = false;
};
// Shared by the factory and the job, since the printer is installed as a plain function; it points
// at a Record only while a RecordingPrinter lives.
Record* g_Record = nullptr;

class RecordingJob : public TextPrintJob {
public:
    ~RecordingJob() override { g_Record->destroyed = true; }
    void Add(const StyledText& text) override
    {
        // at(0) throws on a text with no paragraph or run instead of reading past the end; the
        // tests always pass one of each.
        g_Record->texts.push_back("styled:" + text.paragraphs.at(0).runs.at(0).text);
    }
    void AddPlainText(std::string_view text, const TextStyle&) override
    {
        g_Record->texts.push_back("plain:" + std::string(text));
    }
    TextPrintResult Finish() override
    {
        ++g_Record->finished;
        TextPrintResult result;
        result.ok = true;
        // One page per added text, so the two texts of each case give the 2 pages the success
        // cases expect.
        result.pages = static_cast<int>(g_Record->texts.size());
        return result;
    }
};

std::unique_ptr<TextPrintJob> OpenRecordingJob(
    const TextPrintLayout& layout, const TextPrintPage& page, int fd, std::vector<bool> omittedPages)
{
    ++g_Record->opened;
    g_Record->layout = layout;
    g_Record->page = page;
    g_Record->fd = fd;
    g_Record->omitted = std::move(omittedPages);
    return std::make_unique<RecordingJob>();
}

// The recording printer installed for one test, and none again after it.
class RecordingPrinter {
public:
    RecordingPrinter()
    {
        // g_Record is set before the printer is installed so that any job opened afterwards finds
        // its Record; the destructor undoes the two steps in the reverse order.
        g_Record = &record;
        InstallTextPrinter(OpenRecordingJob);
    }
    ~RecordingPrinter()
    {
        InstallTextPrinter(nullptr);
        g_Record = nullptr;
    }
    Record record;
};

StyledText OneParagraph(const std::string& text)
{
    StyledText styled;
    styled.paragraphs.resize(1);
    styled.paragraphs[0].runs.resize(1);
    styled.paragraphs[0].runs[0].text = text;
    return styled;
}

} // namespace

// This program links no printer: a session fails with a clear message and writes nothing.
TEST(TextPrintSession, WithoutAPrinterNothingIsWritten)
{
    // Holds only if no earlier test left a printer installed, which RecordingPrinter's destructor
    // ensures for the tests here.
    ASSERT_FALSE(HasTextPrinter());
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const TextPrintResult result = PrintStyledTextToPdf(OneParagraph("words"), TextPrintLayout{}, fileno(file));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "text cannot be printed by this program");
    struct stat status {};
    ASSERT_EQ(::fstat(fileno(file), &status), 0);
    // A size of 0 shows the failed session wrote nothing through the descriptor.
    EXPECT_EQ(status.st_size, 0);
    std::fclose(file);
}

// The session checks the paper and margins before the printer sees them, turns the paper for landscape, and
// hands the printer the text area, the descriptor, the omitted pages and every text in order; it is finished
// once, and the printout is gone after it.
TEST(TextPrintSession, TheInstalledPrinterGetsTheCheckedPage)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        TextPrintLayout layout;
        const char* error; // null: the printer opens
        TextPrintPage page;
    };
    const auto layout = [](double width, double height, double left, double right, double top, double bottom,
                            bool landscape) {
        TextPrintLayout l;
        l.paperWidth = width, l.paperHeight = height;
        l.leftMargin = left, l.rightMargin = right, l.topMargin = top, l.bottomMargin = bottom;
        l.landscape = landscape;
        return l;
    };
    // The area is the paper less its margins, e.g. portrait 612 - 72 - 36 = 504 and 792 - 10 - 20
    // = 762; landscape first turns the paper to 792 x 612, giving 684 and 582. A side of 14400 is
    // accepted and 14401 refused.
    const std::vector<Case> cases{
        {"portrait", layout(612, 792, 72, 36, 10, 20, false), nullptr, {612, 792, 504, 762}},
        {"landscape", layout(612, 792, 72, 36, 10, 20, true), nullptr, {792, 612, 684, 582}},
        {"largest side", layout(14400, 100, 0, 0, 0, 0, false), nullptr, {14400, 100, 14400, 100}},
        {"side too long", layout(14401, 100, 0, 0, 0, 0, false), "the paper size is not usable", {}},
        {"no height", layout(612, 0, 0, 0, 0, 0, false), "the paper size is not usable", {}},
        {"margin not a number", layout(612, 792, nan, 0, 0, 0, false), "the paper size is not usable", {}},
        {"margins meet", layout(612, 792, 300, 312, 0, 0, false), "the margins leave no room for text", {}},
        {"negative top margin", layout(612, 792, 0, 0, -1, 0, false), "the margins leave no room for text", {}},
    };
    for (const Case& c : cases) {
        RecordingPrinter printer;
        ASSERT_TRUE(HasTextPrinter());
        TextPrintResult result;
        {
            // Descriptor 7 is only handed on and compared, never written; the omitted pages must
            // arrive unchanged.
            TextPrintSession session(c.layout, 7, {false, true});
            session.Add(OneParagraph("first"));
            session.AddPlainText("second", TextStyle{});
            result = session.Finish();
            // A second Finish always fails: after a refused layout it repeats the layout's error,
            // otherwise it reports that the text was printed already.
            const TextPrintResult again = session.Finish();
            EXPECT_FALSE(again.ok) << c.what;
            EXPECT_EQ(again.error, c.error ? c.error : "the text was printed already") << c.what;
        }
        // The session's scope has closed, so its job has been destroyed before destroyed is
        // checked below.
        const Record& r = printer.record;
        if (c.error != nullptr) {
            EXPECT_FALSE(result.ok) << c.what;
            EXPECT_EQ(result.error, c.error) << c.what;
            EXPECT_EQ(r.opened, 0) << c.what;
            continue;
        }
        EXPECT_TRUE(result.ok) << c.what;
        EXPECT_EQ(result.pages, 2) << c.what;
        EXPECT_EQ(r.opened, 1) << c.what;
        EXPECT_EQ(r.finished, 1) << c.what;
        EXPECT_TRUE(r.destroyed) << c.what;
        EXPECT_EQ(r.fd, 7) << c.what;
        EXPECT_EQ(r.omitted, (std::vector<bool>{false, true})) << c.what;
        EXPECT_EQ(r.texts, (std::vector<std::string>{"styled:first", "plain:second"})) << c.what;
        EXPECT_EQ(r.layout.leftMargin, c.layout.leftMargin) << c.what;
        EXPECT_EQ(r.layout.landscape, c.layout.landscape) << c.what;
        EXPECT_DOUBLE_EQ(r.page.width, c.page.width) << c.what;
        EXPECT_DOUBLE_EQ(r.page.height, c.page.height) << c.what;
        EXPECT_DOUBLE_EQ(r.page.areaWidth, c.page.areaWidth) << c.what;
        EXPECT_DOUBLE_EQ(r.page.areaHeight, c.page.areaHeight) << c.what;
    }
    // Each case's RecordingPrinter uninstalled itself, so no printer is left for later tests.
    EXPECT_FALSE(HasTextPrinter());
}
