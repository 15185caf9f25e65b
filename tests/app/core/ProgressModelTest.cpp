/*
 * Checks the core's progress and result reporting. A table maps each status and message kind to
 * the keys of the result alert. The sheet fixture drives BeginProgressSheet, ChangeProgressStatus
 * and EndProgressSheet and reads the shared ProgressModel after each call. The last test scripts
 * the alert's answers to see when the destination folder opens, which notification is posted and
 * what cancelling sets.
 */
#include "RunFixture.h"

namespace {

TEST(ProgressModel, ResultKeysByStatusAndKind)
{
    struct Row {
        int status;
        int kind;
        const char* title;
        const char* message;
    };
    // Status 3 picks the failure keys, 2 the partial keys with a shared message, and 1 the success
    // keys; only status 2 carries a message. Kind 0 uses the Vellumax keys, 2 and 3 the text keys,
    // and 10 the image-convert keys, while 4, 8 and -1 all fall to the image-extract keys.
    const Row rows[] = {
        {3, 0, "VellumaxFailureMsg", ""},
        {3, 2, "XPStoTextFailureMsg", ""},
        {3, 3, "XPStoTextFailureMsg", ""},
        {3, 10, "XPStoImageConvertFailureMsg", ""},
        {3, 4, "XPStoImageExtractFailureMsg", ""},
        {3, 8, "XPStoImageExtractFailureMsg", ""},
        {3, -1, "XPStoImageExtractFailureMsg", ""},
        {2, 0, "VellumaxSuccessFailureTitle", "VellumaxSuccessFailureMsg"},
        {2, 2, "XPStoTextSuccessFailureTitle", "VellumaxSuccessFailureMsg"},
        {2, 3, "XPStoTextSuccessFailureTitle", "VellumaxSuccessFailureMsg"},
        {2, 10, "XPStoImageConvertSuccessFailureTitle", "VellumaxSuccessFailureMsg"},
        {2, 4, "XPStoImageExtractSuccessFailureTitle", "VellumaxSuccessFailureMsg"},
        {2, 8, "XPStoImageExtractSuccessFailureTitle", "VellumaxSuccessFailureMsg"},
        {2, -1, "XPStoImageExtractSuccessFailureTitle", "VellumaxSuccessFailureMsg"},
        {1, 0, "VellumaxSuccessMsg", ""},
        {1, 2, "XPStoTextSuccessMsg", ""},
        {1, 3, "XPStoTextSuccessMsg", ""},
        {1, 10, "XPStoImageConvertSuccessMsg", ""},
        {1, 4, "XPStoImageExtractSuccessMsg", ""},
        {1, 8, "XPStoImageExtractSuccessMsg", ""},
        {1, -1, "XPStoImageExtractSuccessMsg", ""},
    };
    for (const Row& row : rows) {
        const ResultReportKeys keys = ResultReportKeysFor(row.status, row.kind);
        EXPECT_STREQ(keys.title, row.title) << row.status << " " << row.kind;
        EXPECT_STREQ(keys.message, row.message) << row.status << " " << row.kind;
    }
}

using ProgressSheet = RunFixture;

TEST_F(ProgressSheet, BarsFollowTheStatusCodes)
{
    app->numOfFilesForConversion = 2;
    // The name holds a percent sequence and a byte that is not valid UTF-8. The expected lines
    // show that the name is passed as an argument rather than a format, and that the byte is
    // replaced for display.
    app->currentProcessingPDFFileName = "50%d \xff.xps";
    app->BeginProgressSheet(2);
    EXPECT_TRUE(view().Has("BeginProgressSheet 2"));
    const ProgressModel& m = app->progressModel();
    EXPECT_TRUE(m.visible);
    EXPECT_EQ(m.documentBarMaximum, 4);
    EXPECT_EQ(m.documentBarValue, 0);
    EXPECT_EQ(m.documentLine, "");
    struct Row {
        int code;
        double value; // the document bar afterwards
        long index; // fileProcessingIndex afterwards
        std::string line;
    };
    // Codes 0 to 5 each add one to the document bar, even past its maximum of 4, while 6 and -1
    // leave it alone. Only code 3 moves fileProcessingIndex on, and the line names the current
    // file only once the index is 1.
    const Row rows[] = {
        {1, 1, 0, "Exporting 0 of 2: "},
        {3, 2, 1, "Exporting 1 of 2: 50%d \xEF\xBF\xBD.xps"},
        {0, 3, 1, "Exporting 1 of 2: 50%d \xEF\xBF\xBD.xps"},
        {2, 4, 1, "Exporting 1 of 2: 50%d \xEF\xBF\xBD.xps"},
        {4, 5, 1, "Exporting 1 of 2: 50%d \xEF\xBF\xBD.xps"},
        {5, 6, 1, "Exporting 1 of 2: 50%d \xEF\xBF\xBD.xps"},
        {6, 6, 1, "Exporting 1 of 2: 50%d \xEF\xBF\xBD.xps"},
        {-1, 6, 1, "Exporting 1 of 2: 50%d \xEF\xBF\xBD.xps"},
    };
    for (const Row& row : rows) {
        app->ChangeProgressStatus(row.code);
        EXPECT_EQ(m.documentBarValue, row.value) << row.code;
        EXPECT_EQ(app->fileProcessingIndex, row.index) << row.code;
        EXPECT_EQ(m.documentLine, row.line) << row.code;
    }
    app->ResetPageProcessingProgressBar(std::nullopt, 1);
    EXPECT_EQ(m.pageBarMaximum, 0);
    EXPECT_EQ(m.pageLine, "Page 0");
    app->EndProgressSheet();
    EXPECT_FALSE(m.visible);
    EXPECT_TRUE(view().Has("EndProgressSheet"));
}

TEST_F(ProgressSheet, TheAlternateAnswerOpensTheChosenFolder)
{
    app->destinationURL = dir / "chosen";
    // The first alert is answered 1, the default button, and opens nothing. The second is answered
    // 0, the open-destination button, and opens destinationURL.
    view().ScriptAnswers({1, 0});
    app->AlertOnSuccessConversion(0, 1);
    EXPECT_TRUE(view().EventsStartingWith("OpenURL").empty());
    app->AlertOnSuccessConversion(10, 2);
    EXPECT_EQ(view().EventsStartingWith("OpenURL"), (std::vector<std::string>{"OpenURL " + (dir / "chosen").string()}));
    ASSERT_EQ(notifications.size(), 2u);
    // The notification for this partial result carries the alert's title and message joined by a
    // space.
    EXPECT_EQ(notifications[1],
        LocalizedString("ExportCompletedNotification") + "|" + LocalizedString("XPStoImageConvertSuccessFailureTitle") +
            " " + LocalizedString("VellumaxSuccessFailureMsg"));
    app->cancelConversion();
    EXPECT_TRUE(app->isConversionCancelled.load());
    EXPECT_EQ(app->m_ProgressInfo.cancel.load(), 1);
}

} // namespace
