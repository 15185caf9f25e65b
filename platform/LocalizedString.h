#pragma once

#include <string>
#include <string_view>

// The text of `key` in the application's string table, the resource "Localizable.plist" (a dictionary of
// key to text), read once per process on first use from any thread. A key the table lacks (or a missing
// table) gives `value` when it is not empty, else the key itself.
std::string LocalizedString(std::string_view key, std::string_view value = "");

#ifdef VELLUMAX_TEST_HOOKS
// Test hook: forgets the table read so far, so that the next lookup reads it again (a lookup after the
// resource folder changed).
void ResetLocalizedStringsForTesting();
#endif
