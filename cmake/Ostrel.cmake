# Build helpers shared by every folder.
#
#   ostrel_library(<name> [DEPS <targets...>] [PRECOMPILE <headers...>] [EXCLUDE <files...>])
#       Makes target ostrel_<name> from every .cpp/.c file below the calling folder, but the
#       files named in EXCLUDE (those of the folder's modules).
#       A folder without sources yet becomes an INTERFACE library, so later code can
#       arrive without touching this file. PRECOMPILE names system headers to precompile
#       for the library; a library without its own reuses ostrel_app's, as its compile flags
#       match (every layer above app sees the same Qt definitions through app).
#   ostrel_tests(<name> [DEPS <targets...>] [LABELS <labels...>])
#       Makes test_<name> from every *_test.cpp below the calling folder and registers it
#       with CTest as one test: a process per GoogleTest case would cost far more than the
#       cases themselves (sanitizer and Qt start-up), and the failing cases still show in
#       the output.
#   ostrel_module(<name> SOURCES <files...> [DEPS <targets...>] [FOR <library>])
#       Makes the shared module <name>.so in the build's modules/ folder, which the program
#       opens on first use (platform/media/Modules.h). It exports only the C entry points named
#       ostrel_* and calls back into the program for the rest; FOR names the library whose
#       programs use it, which then build it and export the media layer to it.
#   ostrel_bench(<name> SOURCES <files...> [DEPS <targets...>])
#   ostrel_fuzz(<name> SOURCES <files...> [DEPS <targets...>])

set(OSTREL_ROOT ${CMAKE_SOURCE_DIR})

if(OSTREL_FUZZ)
  # Every library is instrumented, so the fuzzers get coverage from the code they reach.
  # Undefined behaviour halts a run as a crash does, so that every finding leaves a reproducer.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
elseif(OSTREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The vector paths: library sources with functions built for another instruction set
# (`__attribute__((target...))`, AVX2 or AVX-512), the only code in which the compiler may
# fuse a multiply and an add into one rounding. Every build keeps the two roundings
# (-ffp-contract=off), so that a pixel at a rounding boundary comes out alike in a Release
# build and in the tests' build; OSTREL_VECTOR_PATH_OPTIONS adds options for these files only
# (./test gives them Release's -O3, so that the sanitized tests run them as Release builds
# them, at the cost of a handful of files rather than a second build of everything).
set(OSTREL_VECTOR_PATH_OPTIONS "" CACHE STRING "Extra compile options for the vector paths")

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-multichar)
  # lld links the large sanitized test programs in a third of the default linker's time.
  find_program(OSTREL_LLD ld.lld)
  if(OSTREL_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

function(ostrel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRECOMPILE;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(TRANSFORM ARG_EXCLUDE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  if(ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${ARG_EXCLUDE})
  endif()
  set(target ostrel_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
      foreach(source ${sources})
        file(READ ${source} text)
        string(FIND "${text}" "__attribute__((target" at)
        if(at GREATER -1)
          # Their own options would not match the shared precompiled header's.
          set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON
            COMPILE_OPTIONS "-ffp-contract=off;${OSTREL_VECTOR_PATH_OPTIONS}")
        endif()
      endforeach()
    endif()
    target_include_directories(${target} PUBLIC ${OSTREL_ROOT} ${OSTREL_ROOT}/platform)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    # The precompiled headers are C++ ones.
    set(c_sources ${sources})
    list(FILTER c_sources INCLUDE REGEX "\\.c$")
    if(c_sources)
      set_source_files_properties(${c_sources} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    if(ARG_PRECOMPILE)
      target_precompile_headers(${target} PRIVATE ${ARG_PRECOMPILE})
    elseif(TARGET ostrel_app)
      get_target_property(app_pch ostrel_app PRECOMPILE_HEADERS)
      if(app_pch)
        target_precompile_headers(${target} REUSE_FROM ostrel_app)
      endif()
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${OSTREL_ROOT} ${OSTREL_ROOT}/platform)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# Standard headers most of this project's files include. Only system headers go into a
# precompiled header: editing one of the project's own must never rebuild a whole library.
set(OSTREL_STD_PCH <algorithm> <cmath> <cstdint> <cstdio> <cstdlib> <cstring> <functional>
    <memory> <string> <vector>)

function(ostrel_tests name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS;LABELS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  set(target test_${name})
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ostrel_testsupport ${ARG_DEPS})
  target_precompile_headers(${target} REUSE_FROM ostrel_testsupport)
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
  set_tests_properties(${target} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "${name};${ARG_LABELS}")
  # Binaries that walk the whole program through its windows take minutes on a busy machine:
  # their own limit, longer than the run's default, still stops one that hangs.
  if(ARG_TIMEOUT)
    set_tests_properties(${target} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()

set(OSTREL_MODULE_DIR ${CMAKE_BINARY_DIR}/modules)

function(ostrel_module name)
  cmake_parse_arguments(ARG "" "FOR" "SOURCES;DEPS" ${ARGN})
  set(target ostrel_module_${name})
  add_library(${target} MODULE ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${OSTREL_ROOT} ${OSTREL_ROOT}/platform)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${name} AUTOMOC ON
                        LIBRARY_OUTPUT_DIRECTORY ${OSTREL_MODULE_DIR})
  # Everything but the entry points stays inside: the module's copies of inline functions and
  # its own definitions must never stand in for the program's, nor the program's for its.
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  file(WRITE ${map} "{ global: ostrel_*; local: *; };\n")
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  if(ARG_FOR)
    add_dependencies(${ARG_FOR} ${target})
  endif()
endfunction()

function(ostrel_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# With OSTREL_FUZZ a libFuzzer program; in a test build instead a program that replays the
# target's committed corpus (fuzz/corpus/<name>: seeds and the reproducers of every finding),
# registered with CTest, so every finding stays fixed under the sanitizers.
function(ostrel_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(OSTREL_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  elseif(OSTREL_BUILD_TESTS)
    add_executable(replay_${name} ${ARG_SOURCES} ${OSTREL_ROOT}/fuzz/replay/replay_main.cpp)
    target_link_libraries(replay_${name} PRIVATE ${ARG_DEPS})
    set_target_properties(replay_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    add_test(NAME replay_${name} COMMAND replay_${name} ${OSTREL_ROOT}/fuzz/corpus/${name})
    set_tests_properties(replay_${name} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "fuzz;${name}")
  endif()
endfunction()

include(GoogleTest)
