#pragma once

#include "XpsBuilder.h"

#include <string>

// The path-heavy fixture: pages as programs write them when they print rasterised type, each one canvas of
// tens of thousands of tiny filled rectangles (`<Path Fill="#000000" Data="M 337,175 V 176 H 342 V 175 Z" />`),
// no clips. Every page holds `rows` rows of `marksPerRow` marks 1 unit high and 1 to 6 units wide with gaps of
// 1 or 2 units, black but for every tenth row (one of three colours); one page in ten has a page-wide
// RenderTransform on its canvas. The marks come from a fixed generator seeded by the page number, so the
// fixture is the same on every run and every machine.
struct PathHeavyOptions {
    int pages = 100;
    int rows = 40;
    int marksPerRow = 300;
};

// The FixedPage body of page `index` (from 0).
std::string PathHeavyPageBody(int index, const PathHeavyOptions& options);
// The package: one FixedDocument of `options.pages` pages of 1728 x 1056 units.
XpsBuilder PathHeavyDocument(const PathHeavyOptions& options);
// A package of page `index` alone; with `index` -1, the page whose markup is the smallest.
XpsBuilder PathHeavySinglePage(int index, const PathHeavyOptions& options);
