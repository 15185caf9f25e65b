#pragma once

#include <array>
#include <cstddef>
#include <functional>

class AppDelegate;

// The window's toolbar and menu items whose enabled state the application decides (the outlets of the main
// window). The window shares one action between a menu item, its context-menu twin and its toolbar button and
// copies `validateMenuItem` onto it after every change of the list, the selection or the adding state.
enum class UiItem {
    // Toolbar items and buttons.
    addToolbarItem,
    removeToolbarItem,
    removeAllToolbarItem,
    ratingToolbarItem,
    helpToolbarItem,
    saveAsPDFToolbarButtonItem,
    convertAsImageToolbarButtonItem,
    convertToTxtToolbarButtonItem,
    extractImagesToolbarButtonItem,
    removeToolbarButtonItem,
    removeAllPDFToolbarButtonItem,
    // The main menu.
    addImageMenuItem,
    selectAllMenuItem,
    removeMenuItem,
    removeAllMenuItem,
    saveAsPDFMenuItem,
    convertAsImageMenuItem,
    convertToTxtMenuItem,
    extractImagesMenuItem,
    // The list's context menu.
    addImageContextMenuItem,
    selectAllContextMenuItem,
    removeContextMenuItem,
    removeAllContextMenuItem,
    saveAsPDFContextMenuItem,
    convertAsImageContextMenuItem,
    convertToTxtContextMenuItem,
    extractImagesContextMenuItem,
    revealInFinderContextMenuItem,
};
inline constexpr std::size_t kUiItemCount = static_cast<std::size_t>(UiItem::revealInFinderContextMenuItem) + 1;

// The enabling of the main window's items: the toolbar states the application sets, and the menu validation
// that reads them. Main thread only; reads the list's row count and selection from the core.
class AppDelegateWindow {
public:
    explicit AppDelegateWindow(const AppDelegate& core);

    // Called when the command items are switched while busy: the progress sheet's lines and bars are emptied.
    std::function<void()> onClearProgress;

    // Busy: the four command buttons are enabled exactly when `code` is 5 (adding ended); not busy: exactly
    // when the list has rows.
    void SetEnabledDisabledExportItems(bool busy, int code);
    // The remove and remove-all items: enabled exactly when not busy and the list has rows.
    void SetEnabledDisabledRemoveOrRemoveAllItems(bool busy);
    // Adding starts (1) or ends (5): the command buttons as above, remove items while not 5, add item at 5.
    void SetEnableDisableControlWhileConversion(int code);
    void InitialiseUIControls();
    void ResetUIControls();

    // The menu validation: the first of its six rules that answers decides; an item no rule refuses is enabled.
    bool validateMenuItem(UiItem item) const;
    // The state set on a toolbar item or button.
    bool toolbarEnabled(UiItem item) const { return m_Enabled[static_cast<std::size_t>(item)]; }

private:
    void Set(UiItem item, bool enabled) { m_Enabled[static_cast<std::size_t>(item)] = enabled; }
    bool HasRows() const;

    const AppDelegate& m_Core;
    std::array<bool, kUiItemCount> m_Enabled{};
};
