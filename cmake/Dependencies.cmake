# Debian's libraries. Everything here is installed by scripts/setup.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)

pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(OPENJP2 REQUIRED IMPORTED_TARGET libopenjp2)
pkg_check_modules(LIBWEBP REQUIRED IMPORTED_TARGET libwebp)
# The WebP container's mux and demux libraries, which the tests read WebP files back with.
pkg_check_modules(LIBWEBPMUX REQUIRED IMPORTED_TARGET libwebpmux libwebpdemux)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo cairo-pdf cairo-ft)
pkg_check_modules(POPPLER REQUIRED IMPORTED_TARGET poppler-glib)
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
pkg_check_modules(JBIG2DEC REQUIRED IMPORTED_TARGET jbig2dec)
# Text printing on cairo PDF surfaces (platform/textprint) and the Office text packages (platform/PlatformZipWriter).
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

pkg_check_modules(JXR REQUIRED IMPORTED_TARGET libjxr)

find_library(GIF_LIBRARY gif REQUIRED)
# libdeflate compresses cairo's PDF streams (platform/PlatformDeflate); linked in, so that no process pays
# for mapping one more library.
pkg_check_modules(LIBDEFLATE REQUIRED libdeflate)
find_library(LIBDEFLATE_STATIC NAMES libdeflate.a HINTS ${LIBDEFLATE_LIBRARY_DIRS} REQUIRED)

# The store lookup's HTTP client (platform/HttpGet).
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
# The window (app/qt/): Qt 6 Widgets, its session-bus client and SVG images; xcb for the display check in main.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets DBus Svg)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
# The HTML printer (platform/qt/webprint), a target of its own that only the programs printing HTML link.
option(VELLUMAX_WEBENGINE "Build the HTML printer over Qt WebEngine" ON)
if(VELLUMAX_WEBENGINE)
  find_package(Qt6 6.4 REQUIRED COMPONENTS WebEngineCore)
endif()

# vellumax_soname(<var> <name> <libraries...>): the SONAME that the ELF header of the first of <libraries> to
# have one matching "<name>.so.N" gives (<name> a regular expression), read with objdump. The libraries that
# are loaded on first use are opened by that name, which is not always the name their file is called after.
function(vellumax_soname out name)
  foreach(library ${ARGN})
    if(library MATCHES "\\.so" AND EXISTS "${library}")
      execute_process(COMMAND "${CMAKE_OBJDUMP}" -p "${library}" OUTPUT_VARIABLE dump ERROR_QUIET
        RESULT_VARIABLE status)
      if(status EQUAL 0 AND dump MATCHES "SONAME +(${name}\\.so\\.[0-9]+)")
        set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  message(FATAL_ERROR "The soname of ${name} could not be found from ${ARGN}")
endfunction()
