#pragma once

// Where libcairo's executable code lies in this process: the cairo stand-ins (PlatformPdfSurface.h) act only on
// calls whose return address lies there. A unit of its own, without a reference to cairo, so that the stand-ins
// link into programs that never draw without pulling cairo in.

// Finds libcairo's executable code among the loaded objects (dl_iterate_phdr) and publishes it for
// PlatformInsideCairo; false when no libcairo is loaded. Called by the first PDF surface, before the stand-ins
// are switched on.
bool PlatformFindCairoCode();

// Whether `address` lies in libcairo's executable code, as mapped in this process. Known from the first
// surface on, whether or not a stand-in is on (found then, through dl_iterate_phdr, before the stand-ins are
// switched on); false before it.
bool PlatformInsideCairo(const void* address);
