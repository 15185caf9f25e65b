#pragma once

#include <functional>

// The HTML printer over Qt WebEngine, behind a toolkit-free entry: a program that prints HTML (the engine's
// HTML items reach it through platform/HtmlPdfPrinting.h) runs its work through RunWithHtmlPrinter.
//
// RunWithHtmlPrinter makes the process's QGuiApplication (with QT_QPA_PLATFORM=offscreen when that is unset;
// as root it sets QTWEBENGINE_DISABLE_SANDBOX=1 first, since Chromium refuses to run as root with its sandbox),
// installs the printer, runs `job` on a thread of its own while the application's event loop runs on the
// calling thread, and returns `job`'s result (1 when it throws) once the loop has ended and the printer is
// removed. Call it once, from main, before any other Qt object exists.
//
// Each file is loaded by a fresh QWebEnginePage of an off-the-record profile (nothing is stored on disk):
// scripts only while Chromium's sandbox is on (never as root, with QTWEBENGINE_DISABLE_SANDBOX, or with
// --no-sandbox among Chromium's flags or the arguments), no plugins, no remote loads from local content. The
// main frame's finished load prints the page; one timer spans load and print, and on expiry the load is
// stopped and the file fails. Requests are served one at a time.
int RunWithHtmlPrinter(int& argc, char** argv, const std::function<int()>& job);

#ifdef VELLUMAX_TEST_HOOKS
// Runs `call` on the GUI thread of the running printer and waits for it (nothing when none runs).
void RunOnHtmlPrinterThreadForTesting(const std::function<void()>& call);
#endif
