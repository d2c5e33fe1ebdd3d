# With NYX_BUILD_FUZZ, libraries and fuzz programs are compiled with these.
set(NYX_FUZZ_COVERAGE_FLAGS -fsanitize=fuzzer-no-link
  -fsanitize-coverage-ignorelist=${PROJECT_SOURCE_DIR}/cmake/fuzz_coverage_ignorelist.txt)

# nyx_library(<name> [DEPS <targets...>] [TEST_DEPS <targets...>] [PCH <headers...>])
#
# One library per top-level directory: every *.cpp below the calling directory
# is a source, except *_test.cpp (the library's single test binary, registered
# with CTest), *_fuzz.cpp (libFuzzer targets, built with NYX_BUILD_FUZZ) and
# *_bench.cpp (benchmarks).
# Subdirectories that carry their own CMakeLists.txt are skipped.
function(nyx_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;PCH" ${ARGN})
  file(GLOB_RECURSE all_cpp CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB_RECURSE own_lists CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
  foreach(lists IN LISTS own_lists)
    get_filename_component(own_dir ${lists} DIRECTORY)
    list(FILTER all_cpp EXCLUDE REGEX "^${own_dir}/")
  endforeach()
  set(sources "")
  set(tests "")
  set(fuzzers "")
  foreach(f IN LISTS all_cpp)
    if(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    elseif(f MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzzers ${f})
    elseif(f MATCHES "_bench\\.cpp$")
    else()
      list(APPEND sources ${f})
    endif()
  endforeach()

  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    if(ARG_PCH)
      target_precompile_headers(${name} PRIVATE ${ARG_PCH})
    endif()
    if(NYX_BUILD_FUZZ)
      # Coverage feedback for the libraries' own code: the test programs built
      # from the same tree, and the third-party code the list names, stay
      # uninstrumented.
      target_compile_options(${name} PRIVATE ${NYX_FUZZ_COVERAGE_FLAGS})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()

  if(NYX_BUILD_TESTS AND tests)
    add_executable(${name}_tests ${tests})
    # Every test is a process of its own: a position-dependent program starts
    # without relocating the sanitizers' millions of data pointers.
    set_target_properties(${name}_tests PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    if(ARG_PCH)
      target_precompile_headers(${name}_tests PRIVATE ${ARG_PCH} <gtest/gtest.h>)
    endif()
    gtest_discover_tests(${name}_tests
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      PROPERTIES ENVIRONMENT "NYX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()

  # Each <stem>_fuzz.cpp becomes the libFuzzer program <name>_<stem>_fuzz in
  # <build>/fuzz, with <stem>_fuzz.dict beside it when the source has one, and
  # a link to the seed inputs in <stem>_fuzz_seeds/ when that exists.
  if(NYX_BUILD_FUZZ)
    foreach(f IN LISTS fuzzers)
      get_filename_component(stem ${f} NAME_WE)
      set(target ${name}_${stem})
      add_executable(${target} ${f})
      target_link_libraries(${target} PRIVATE ${name})
      target_compile_options(${target} PRIVATE ${NYX_FUZZ_COVERAGE_FLAGS})
      target_link_options(${target} PRIVATE -fsanitize=fuzzer)
      set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
      get_filename_component(dir ${f} DIRECTORY)
      if(EXISTS ${dir}/${stem}.dict)
        configure_file(${dir}/${stem}.dict ${PROJECT_BINARY_DIR}/fuzz/${target}.dict COPYONLY)
      endif()
      if(IS_DIRECTORY ${dir}/${stem}_seeds)
        file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
        file(CREATE_LINK ${dir}/${stem}_seeds ${PROJECT_BINARY_DIR}/fuzz/${target}.seeds SYMBOLIC)
      endif()
    endforeach()
  endif()
endfunction()
