# QuickJS, the engine of the program tool, compiled from the sources that
# cmake/fetch-quickjs (run by scripts/install-deps and scripts/build-addon)
# puts into .cache/quickjs.
# Only the engine itself: its std/os library is never compiled.
set(NYX_QUICKJS_DIR ${PROJECT_SOURCE_DIR}/.cache/quickjs)
set(nyx_quickjs_sources quickjs.c libregexp.c libunicode.c libbf.c cutils.c)
foreach(f IN LISTS nyx_quickjs_sources)
  if(NOT EXISTS ${NYX_QUICKJS_DIR}/${f})
    message(FATAL_ERROR "QuickJS sources are missing (${NYX_QUICKJS_DIR}/${f}); run scripts/install-deps")
  endif()
endforeach()
list(TRANSFORM nyx_quickjs_sources PREPEND ${NYX_QUICKJS_DIR}/)
file(STRINGS ${NYX_QUICKJS_DIR}/VERSION nyx_quickjs_version LIMIT_COUNT 1)

add_library(nyx_quickjs STATIC ${nyx_quickjs_sources})
# Its files share static names: never merged into one unit.
set_target_properties(nyx_quickjs PROPERTIES C_STANDARD 11 C_EXTENSIONS ON UNITY_BUILD OFF)
target_compile_definitions(nyx_quickjs PRIVATE _GNU_SOURCE CONFIG_VERSION="${nyx_quickjs_version}"
  PUBLIC CONFIG_BIGNUM)
# Third-party code: its own warnings are not ours to fix. It relies on
# behaviour UBSan reports (arithmetic on null pointers, shifts of negative
# values, calls through cast function pointers), so it is built without
# UBSan; ASan stays on.
target_compile_options(nyx_quickjs PRIVATE -w -fno-sanitize=undefined -fwrapv)
target_include_directories(nyx_quickjs SYSTEM PUBLIC ${NYX_QUICKJS_DIR})
target_link_libraries(nyx_quickjs PUBLIC m Threads::Threads)
