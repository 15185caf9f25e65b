/*
 * Checks ProgressHUDView, an overlay that takes its parent's size, keeps its spinner and message
 * hidden until asked, and paints a dark shade that is clear in the middle. The first test renders
 * the overlay into an image and measures the alpha at the centre and at the corners. The second
 * calls the spinner and message methods in turn and checks the overlay's and children's visibility
 * after each, then resizes the parent.
 */
#include "qt/ProgressHUDView.h"

#include <QImage>
#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

namespace {

TEST(ProgressHUD, GradientDarkensFromAClearCentreTowardsTheCorners)
{
    QWidget parent;
    parent.resize(300, 100);
    ProgressHUDView hud(&parent);
    EXPECT_EQ(hud.size(), QSize(300, 100));
    // The parent is never shown here, so isVisibleTo(&hud) tests each child's own hidden state
    // relative to the overlay.
    EXPECT_FALSE(hud.spinProgressIndicator()->isVisibleTo(&hud));
    EXPECT_FALSE(hud.messageTextField()->isVisibleTo(&hud));
    QImage image(300, 100, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Only DrawChildren is passed, without DrawWindowBackground, so the transparent image receives
    // just the overlay's own painting.
    hud.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_LE(qAlpha(image.pixel(150, 50)), 2);
    // The corner lies sqrt(150^2 + 50^2) = 158.1 from the centre of a gradient whose radius is 300.
    const double expected = 0.75 * 158.1 / 300;
    // The expectation assumes alpha grows linearly to 0.75 at the radius: 0.75 * 158.1 / 300 is
    // about 0.395, some 101 of 255, allowed 0.02 either way.
    for (QPoint corner : {QPoint(0, 0), QPoint(299, 0), QPoint(0, 99), QPoint(299, 99)})
        EXPECT_NEAR(qAlpha(image.pixel(corner)) / 255.0, expected, 0.02);
    // Black all over.
    EXPECT_EQ(qRed(image.pixel(0, 0)), 0);
}

TEST(ProgressHUD, StatesShowAndHideSpinnerMessageAndOverlay)
{
    QWidget parent;
    parent.resize(200, 200);
    // The parent is shown so that isVisible() on the overlay reports real visibility.
    parent.show();
    ProgressHUDView hud(&parent);
    // Hidden first, so StartAddSpinning itself must show the overlay.
    hud.hide();
    hud.StartAddSpinning();
    EXPECT_TRUE(hud.isVisible());
    EXPECT_TRUE(hud.spinProgressIndicator()->isVisible());
    EXPECT_TRUE(hud.messageTextField()->isVisible());
    EXPECT_EQ(hud.spinProgressIndicator()->maximum(), 0); // indeterminate
    hud.StopAddSpinning();
    EXPECT_FALSE(hud.isVisible());
    EXPECT_FALSE(hud.spinProgressIndicator()->isVisibleTo(&hud));
    // Stopping the spinner hides the overlay but leaves the message field unhidden within it.
    EXPECT_TRUE(hud.messageTextField()->isVisibleTo(&hud));
    hud.SetMessageString("Saving 1 of 2");
    EXPECT_TRUE(hud.isVisible());
    EXPECT_FALSE(hud.spinProgressIndicator()->isVisible());
    EXPECT_EQ(hud.messageTextField()->text(), "Saving 1 of 2");
    hud.removeMessageString();
    EXPECT_FALSE(hud.isVisible());
    EXPECT_FALSE(hud.messageTextField()->isVisibleTo(&hud));
    // The overlay follows its parent's size after construction too.
    parent.resize(400, 120);
    EXPECT_EQ(hud.size(), QSize(400, 120));
}

} // namespace
