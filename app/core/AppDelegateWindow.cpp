// The enabling of the window's items (toolbar states and menu validation).
#include "core/AppDelegateWindow.h"

#include "core/AppDelegate.h"

AppDelegateWindow::AppDelegateWindow(const AppDelegate& core) : m_Core(core)
{
    // Every item starts enabled, so items no setter touches (the rating and help items, and the
    // add item until a conversion code arrives) stay enabled.
    m_Enabled.fill(true);
}

bool AppDelegateWindow::HasRows() const
{
    // The row count is read at each call, so the stored states follow the list only when a setter
    // is called again after the list changes.
    return m_Core.numberOfRowsInTableView() > 0;
}

void AppDelegateWindow::SetEnabledDisabledExportItems(bool busy, int code)
{
    // A busy call ignores the rows: code 5 enables the four buttons even on an empty list, and any
    // other code disables them.
    bool enable = HasRows();
    if (busy) {
        // The progress clearing runs only on busy calls and only when a handler is set.
        if (onClearProgress)
            onClearProgress();
        enable = code == 5;
    }
    for (UiItem item : {UiItem::saveAsPDFToolbarButtonItem, UiItem::convertAsImageToolbarButtonItem,
             UiItem::convertToTxtToolbarButtonItem, UiItem::extractImagesToolbarButtonItem})
        Set(item, enable);
}

void AppDelegateWindow::SetEnabledDisabledRemoveOrRemoveAllItems(bool busy)
{
    const bool enable = !busy && HasRows();
    for (UiItem item : {UiItem::removeToolbarItem, UiItem::removeAllToolbarItem, UiItem::removeToolbarButtonItem,
             UiItem::removeAllPDFToolbarButtonItem})
        Set(item, enable);
}

void AppDelegateWindow::SetEnableDisableControlWhileConversion(int code)
{
    // Example: code 1 leaves every export, remove and add item disabled; code 5 enables the
    // exports and the add item, while the remove items follow the rows.
    SetEnabledDisabledExportItems(true, code);
    SetEnabledDisabledRemoveOrRemoveAllItems(code != 5);
    Set(UiItem::addToolbarItem, code == 5);
}

void AppDelegateWindow::InitialiseUIControls()
{
    SetEnabledDisabledExportItems(false, 0);
    SetEnabledDisabledRemoveOrRemoveAllItems(false);
}

void AppDelegateWindow::ResetUIControls()
{
    SetEnabledDisabledExportItems(false, 0);
    SetEnabledDisabledRemoveOrRemoveAllItems(false);
}

bool AppDelegateWindow::validateMenuItem(UiItem item) const
{
    switch (item) {
    // Menu items hold no state of their own; each copies the toolbar entry of its command, so
    // select-all follows the remove item.
    case UiItem::addImageMenuItem: return toolbarEnabled(UiItem::addToolbarItem);
    case UiItem::saveAsPDFMenuItem:
    case UiItem::convertAsImageMenuItem:
    case UiItem::convertToTxtMenuItem:
    case UiItem::extractImagesMenuItem:
    case UiItem::saveAsPDFContextMenuItem:
    case UiItem::convertAsImageContextMenuItem:
    case UiItem::convertToTxtContextMenuItem:
    case UiItem::extractImagesContextMenuItem: return toolbarEnabled(UiItem::saveAsPDFToolbarButtonItem);
    case UiItem::selectAllMenuItem:
    case UiItem::removeMenuItem:
    case UiItem::removeAllMenuItem: return toolbarEnabled(UiItem::removeToolbarItem);
    case UiItem::addImageContextMenuItem: return toolbarEnabled(UiItem::addToolbarItem);
    case UiItem::selectAllContextMenuItem:
    case UiItem::removeContextMenuItem:
    case UiItem::removeAllContextMenuItem: return toolbarEnabled(UiItem::removeToolbarItem);
    case UiItem::revealInFinderContextMenuItem:
        // Reveal also needs exactly one selected row, counted from the core at validation time.
        return toolbarEnabled(UiItem::removeToolbarItem) && m_Core.selectedRows().size() == 1;
    // Only toolbar items reach here, and each returns its own stored state.
    default: return toolbarEnabled(item);
    }
}
