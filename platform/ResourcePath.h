#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// Finds a file among the application's resources: "<name>.<ext>" in `<exe>/../share/vellumax/`, the installed
// layout, which the build tree shares (programs in `<build>/bin/`, resources copied to `<build>/share/vellumax/`).
// Returns nothing when the file is not there.
std::optional<std::filesystem::path> ResourcePath(std::string_view name, std::string_view ext);

#ifdef VELLUMAX_TEST_HOOKS
// Test hook: a folder searched before every other place; nothing (the default) removes it.
void SetResourceFolderForTesting(const std::optional<std::filesystem::path>& folder);
#endif
