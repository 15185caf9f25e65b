# vellumax_layer(<target> [DEPS <target>...] [LIBS <lib>...])
# LIBS are exactly the external libraries the layer's own units include (scripts/check-includes says where).
# Every .cpp under the calling folder (recursively) belongs to the layer. The folder is the layer's only
# public include root, so a layer cannot reach the headers of a layer below it. A layer without sources is an
# INTERFACE target until its first source arrives.
function(vellumax_layer target)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/(helpers|qt|qpdf|textprint)/")
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} ${ARG_LIBS} PRIVATE vellumax_warnings)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} ${ARG_LIBS})
  endif()
endfunction()
