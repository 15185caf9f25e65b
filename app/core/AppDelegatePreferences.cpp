// The preferences file as the window uses it: read when it loads, written when it closes.
#include "core/AppDelegate.h"

#include "core/Preferences.h"

void AppDelegate::ReadConversionOptionPreferences()
{
    if (::ReadConversionOptionPreferences(options)) {
        ImageQualitySliderAction();
        ChangeInPDFCompressionType();
        AddRecursiveCheckAction();
    }
}

void AppDelegate::WriteGeneralPrefOptions()
{
    ::WriteGeneralPrefOptions(options);
}

void AppDelegate::awakeFromNib()
{
    SetPageTypeOption();
    ReadConversionOptionPreferences();
    SetImageTypeSecondaryOption();
    isConversionCancelled.store(false);
    sortedBywidthFlag = true;
}

void AppDelegate::windowWillClose()
{
    WriteGeneralPrefOptions();
}
