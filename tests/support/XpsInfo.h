#pragma once

#include <filesystem>
#include <string>

class XPSDocument;

// What the XPS reader makes of one package, as one JSON object (keys in this order): file, opened, error
// (the open's code), pageCount, fixedDocuments [{part, structure}], pages [{index, part, width, height,
// loadError}] (sizes after loading; the PageContent size when loading failed), linkTargets [{name, page}],
// outline (null or [{title, topLevel, dest {kind, name, page, x, y} or null, children}]), outlineError,
// coreProperties (null or every field), corePropertiesError, requiredResources {name: count}.
// Loads every page, builds the outline, reads the core properties and counts required resources over all
// pages. `label` is written as `file`. `exitCode` receives 0 when the package opened, else 1.
std::string XpsInfo(const std::filesystem::path& file, const std::string& label, int* exitCode = nullptr);

// The same over an already opened (or failed) document.
std::string XpsInfoOfDocument(XPSDocument& document, bool opened, const std::string& label);

// `text` as a JSON string literal: quotes, backslashes and control characters escaped, invalid UTF-8
// replaced by U+FFFD.
std::string JsonString(const std::string& text);
