#include "AppCoreFixture.h"

#include "core/AppDelegateWindow.h"

#include <gtest/gtest.h>

namespace {

// The window's items as the six menu rules give them.
struct Items {
    bool commands, add, selectAll, remove, removeAll, reveal;
    bool operator==(const Items&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Items& i)
{
    return out << "{commands " << i.commands << ", add " << i.add << ", selectAll " << i.selectAll << ", remove "
               << i.remove << ", removeAll " << i.removeAll << ", reveal " << i.reveal << "}";
}

// Reads every menu and context-menu item and checks that each pair agrees.
Items Read(const AppDelegateWindow& w)
{
    const UiItem commandItems[] = {UiItem::saveAsPDFMenuItem, UiItem::convertAsImageMenuItem,
        UiItem::convertToTxtMenuItem, UiItem::extractImagesMenuItem, UiItem::saveAsPDFContextMenuItem,
        UiItem::convertAsImageContextMenuItem, UiItem::convertToTxtContextMenuItem,
        UiItem::extractImagesContextMenuItem};
    const bool commands = w.validateMenuItem(UiItem::saveAsPDFMenuItem);
    for (UiItem item : commandItems)
        EXPECT_EQ(w.validateMenuItem(item), commands);
    EXPECT_EQ(w.validateMenuItem(UiItem::addImageMenuItem), w.validateMenuItem(UiItem::addImageContextMenuItem));
    EXPECT_EQ(w.validateMenuItem(UiItem::selectAllMenuItem), w.validateMenuItem(UiItem::selectAllContextMenuItem));
    EXPECT_EQ(w.validateMenuItem(UiItem::removeMenuItem), w.validateMenuItem(UiItem::removeContextMenuItem));
    EXPECT_EQ(w.validateMenuItem(UiItem::removeAllMenuItem), w.validateMenuItem(UiItem::removeAllContextMenuItem));
    // The toolbar buttons carry what the menus check.
    EXPECT_EQ(w.toolbarEnabled(UiItem::convertToTxtToolbarButtonItem), commands);
    EXPECT_EQ(w.toolbarEnabled(UiItem::removeToolbarButtonItem), w.toolbarEnabled(UiItem::removeToolbarItem));
    return {commands, w.validateMenuItem(UiItem::addImageMenuItem), w.validateMenuItem(UiItem::selectAllMenuItem),
        w.validateMenuItem(UiItem::removeMenuItem), w.validateMenuItem(UiItem::removeAllMenuItem),
        w.validateMenuItem(UiItem::revealInFinderContextMenuItem)};
}

TEST(AppDelegateWindow, EnablingFollowsTheListTheSelectionAndAdding)
{
    AppCoreHarness h(MakeRealConverters(), std::make_unique<NoDocumentProbe>());
    AppDelegateWindow w(*h.app);
    int cleared = 0;
    w.onClearProgress = [&] { ++cleared; };

    w.InitialiseUIControls();
    EXPECT_EQ(Read(w), (Items{false, true, false, false, false, false}));

    // Adding starts: add, remove and commands off; the sheet's lines are emptied.
    w.SetEnableDisableControlWhileConversion(1);
    EXPECT_EQ(Read(w), (Items{false, false, false, false, false, false}));
    EXPECT_EQ(cleared, 1);
    // Adding ends with nothing added: the commands are on whatever the list holds.
    w.SetEnableDisableControlWhileConversion(5);
    EXPECT_EQ(Read(w), (Items{true, true, false, false, false, false}));
    w.ResetUIControls();
    EXPECT_EQ(Read(w), (Items{false, true, false, false, false, false}));

    // Rows: reveal needs exactly one selected row.
    h.app->imageArray.Insert(DocumentItem{std::filesystem::path("/a.xps"), 1, 816, 1056, std::nullopt}, 0);
    h.app->imageArray.Insert(DocumentItem{std::filesystem::path("/b.xps"), 1, 816, 1056, std::nullopt}, 1);
    w.ResetUIControls();
    h.app->SetSelectedRows({});
    EXPECT_EQ(Read(w), (Items{true, true, true, true, true, false}));
    h.app->SetSelectedRows({1});
    EXPECT_EQ(Read(w), (Items{true, true, true, true, true, true}));
    h.app->SetSelectedRows({0, 1});
    EXPECT_EQ(Read(w), (Items{true, true, true, true, true, false}));
    // While adding to a list with rows the removal and reveal are off too.
    h.app->SetSelectedRows({1});
    w.SetEnableDisableControlWhileConversion(1);
    EXPECT_EQ(Read(w), (Items{false, false, false, false, false, false}));
    w.SetEnableDisableControlWhileConversion(5);
    EXPECT_EQ(Read(w), (Items{true, true, true, true, true, true}));
    EXPECT_EQ(cleared, 4);
}

} // namespace
