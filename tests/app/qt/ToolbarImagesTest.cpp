#include "ResourcePath.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

// Each toolbar image renders through Qt's SVG plugins (a missing plugin gives an empty pixmap here, not a blank
// button in the window).
TEST(ToolbarImages, EachImageRendersWithVisiblePixels)
{
    for (const char* name : {"Add", "Remove", "RemoveAll", "SaveAsPDF", "ConvertAsIMG", "ConvertToTXT", "ExtractIMG",
             "Rating", "Help", "org.vellumax.Vellumax"}) {
        const std::optional<std::filesystem::path> path = ResourcePath(name, "svg");
        ASSERT_TRUE(path.has_value()) << name;
        const QIcon icon(QString::fromStdString(path->string()));
        const QImage image = icon.pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(24, 24)) << name;
        int visible = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                visible += qAlpha(image.pixel(x, y)) > 64;
        }
        EXPECT_GT(visible, 20) << name;
    }
}

} // namespace
