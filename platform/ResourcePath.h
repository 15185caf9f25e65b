#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// Finds a file among the application's resources: "<name>.<ext>" in `<exe>/../share/vellumax/` (the installed
// layout), then in the source tree's `resources/` folder (found by walking up from the executable), so that
// programs run from the build tree see the same resources. Returns nothing when the file is in neither place.
std::optional<std::filesystem::path> ResourcePath(std::string_view name, std::string_view ext);

#ifdef VELLUMAX_TEST_HOOKS
// Test hook: a folder searched before every other place; nothing (the default) removes it.
void SetResourceFolderForTesting(const std::optional<std::filesystem::path>& folder);
#endif
