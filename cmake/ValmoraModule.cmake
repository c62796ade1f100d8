# Warnings are errors only where the project picks the compiler and its flags
# (the presets and CI turn VALMORA_WERROR on); a plain build with another
# compiler or build type still reports them but does not stop on them.
set(VALMORA_WARNINGS -Wall -Wextra)
if(VALMORA_WERROR)
  list(APPEND VALMORA_WARNINGS -Werror)
endif()
# GCC 12 misreads its own library at -O3 (CMake's plain Release flags): the
# inlined copies inside std::string draw a bogus -Wrestrict "may overlap" (GCC bug
# 105329), and those inside std::vector's growth bogus -Warray-bounds and
# -Wstringop-overread. They name no fault of ours, so that compiler at that level
# alone is spared these three; every other warning stays an error, and the
# presets' builds (-O1 for the tests, -O2 for the release) and other compilers
# keep all of them.
string(TOUPPER "${CMAKE_BUILD_TYPE}" VALMORA_BUILD_TYPE)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
   AND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${VALMORA_BUILD_TYPE}}" MATCHES "-O3")
  list(APPEND VALMORA_WARNINGS -Wno-restrict -Wno-array-bounds -Wno-stringop-overread)
endif()

# clang checks the lock annotations (foundation/VEXLock.h); g++ has no such
# analysis and the annotations expand to nothing there.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND VALMORA_WARNINGS -Wthread-safety)
endif()

# VALMORA_UNITY_LIBRARIES (the ci preset): the libraries' sources are compiled
# in groups of eight, one compile each (a unity build). Under the sanitizers
# most of a source's compile is the code of the headers' inline functions and
# templates, which every source compiled again: a group of eight takes a
# third less CPU time than its sources one by one. The optimised build keeps
# one compile per source (what is shipped and measured, and the check that
# each source includes what it uses). A source that a group cannot take is
# compiled alone: one whose file-local names (a helper, a constant, a table)
# another source of its library defines too, and one with a using-directive
# at file scope, which would reach into the sources after it, and one whose
# file-local function shares its name with another's of a different
# signature (in one compile the two would overload, and a call could quietly
# take the other). A new clash of names shows as a redefinition error in the
# ci build: add the later source here.
option(VALMORA_UNITY_LIBRARIES "Compile the libraries' sources in groups (unity build)" OFF)
set(VALMORA_UNITY_ALONE
    engine/components/VEXDataSetFields.cpp
    engine/components/VEXLocalEngine.cpp
    engine/components/VEXTable.cpp
    engine/components/VEXTableTransfer.cpp
    engine/foundation/cipher/VEXCipherDES.cpp
    engine/foundation/cipher/VEXCipherRijndael.cpp
    engine/foundation/cipher/VEXCipherSquare.cpp
    engine/foundation/cipher/VEXCipherTwofish.cpp
    engine/foundation/cipher/VEXSecurity.cpp
    engine/foundation/compression/VEXCompressedBLOBStream.cpp
    engine/foundation/compression/VEXPPMModel.cpp
    engine/foundation/compression/VEXZlib.cpp
    engine/foundation/value/VEXConverts.cpp
    engine/foundation/value/VEXValueArithmetic.cpp
    engine/foundation/value/VEXValueCompare.cpp
    engine/sql/dml/VEXSQLUpdate.cpp
    engine/sql/expression/VEXExpression.cpp
    engine/sql/statements/VEXSQLCommand.cpp
    engine/sql/statements/VEXSQLCursorCommand.cpp
    engine/sql/statements/VEXSQLSelect.cpp
    engine/storage/VEXMetaDefCollections.cpp
    engine/storage/VEXMetaDefs.cpp
    engine/storage/btree/VEXBTreeKeys.cpp
    engine/storage/disk/VEXInternalFiles.cpp
    engine/storage/disk/VEXSystemFiles.cpp
    engine/storage/memory/VEXMemPageManager.cpp
    engine/storage/temp/VEXTempEngine.cpp
    engine/storage/temp/VEXTempRecordManager.cpp
    platform/rtl/Format.cpp
    plugin/ValmoraProtocol.cpp)
function(valmora_unity_library name srcs)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  foreach(src IN LISTS srcs)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    if(rel IN_LIST VALMORA_UNITY_ALONE)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# One static library per source folder, its sources found by glob so that a new
# module file needs no edit of a build script. A folder without sources yet is an
# interface library, so that dependents can already name it. With RECURSIVE the
# folders' subfolders belong to the library too (the engine's storage, whose
# engines live in subfolders that fill up over time).
function(valmora_module name)
  cmake_parse_arguments(M "RECURSIVE" "" "DIRS;DEPS;INCLUDES" ${ARGN})
  if(NOT M_DIRS)
    set(M_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(srcs "")
  foreach(d IN LISTS M_DIRS)
    if(M_RECURSIVE)
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*.c)
    else()
      file(GLOB found CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*.c)
    endif()
    list(APPEND srcs ${found})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    if(VALMORA_UNITY_LIBRARIES)
      valmora_unity_library(${name} "${srcs}")
    endif()
    target_compile_options(${name} PRIVATE ${VALMORA_WARNINGS})
    target_include_directories(${name} PUBLIC ${M_INCLUDES})
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${M_INCLUDES})
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
endfunction()

# Test folders the build has taken care of; tests/CMakeLists.txt refuses to
# configure when a folder with sources under tests/ is not among them.
function(valmora_claim_test_dir dir)
  get_filename_component(dir ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY VALMORA_CLAIMED_TEST_DIRS ${dir})
endfunction()

# A test executable from every *.cpp of a folder, registered with CTest.
function(valmora_test name)
  cmake_parse_arguments(T "" "DIR" "DEPS" ${ARGN})
  if(NOT T_DIR)
    set(T_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  valmora_claim_test_dir(${T_DIR})
  file(GLOB srcs CONFIGURE_DEPENDS ${T_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  # Tests of the engine and of the plug-in run with the engine started, as the
  # library's load starts it; tests of the platform alone need no start-up.
  if("valmora_core" IN_LIST T_DEPS)
    list(APPEND srcs ${CMAKE_SOURCE_DIR}/tests/support/PluginTestMain.cpp)
    set(main "")
  elseif("vex_engine" IN_LIST T_DEPS OR "vex_foundation" IN_LIST T_DEPS)
    list(APPEND srcs ${CMAKE_SOURCE_DIR}/tests/support/EngineTestMain.cpp)
    set(main "")
  else()
    set(main GTest::gtest_main)
  endif()
  add_executable(${name} ${srcs})
  if("vex_engine" IN_LIST T_DEPS)
    # Programs that link the engine library start its upper layers too.
    target_compile_definitions(${name} PRIVATE VALMORA_TEST_ENGINE_LIBRARY)
  endif()
  target_compile_options(${name} PRIVATE ${VALMORA_WARNINGS})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Tests drive lock-guarded objects from one thread, without the database
    # objects that own their locks: the analysis is for the engine's own code.
    target_compile_options(${name} PRIVATE -Wno-thread-safety-analysis)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock ${main})
  valmora_discover_suites(${name})
endfunction()

# A libFuzzer target from one source: NAME.cpp of the current folder, linked
# against DEPS. Its own code carries the fuzzer's coverage instrumentation, as
# the libraries do (VALMORA_FUZZ); the test programs' code does not (see
# tests/CMakeLists.txt).
function(valmora_fuzz_target name)
  cmake_parse_arguments(F "" "" "DEPS" ${ARGN})
  add_executable(${name} ${name}.cpp)
  target_compile_options(${name} PRIVATE ${VALMORA_WARNINGS} -fsanitize=fuzzer-no-link)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_DEPS})
endfunction()

# Registers the tests of a gtest program with CTest when CTest runs, one test
# per gtest suite (cmake/GTestSuites.cmake says why). The program's property
# VALMORA_TESTS_PER_PROCESS names the suites whose tests each need a process of
# their own.
function(valmora_discover_suites target)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  # The suites of the plain-mode run (tests/CMakeLists.txt), wherever they are.
  get_property(plain GLOBAL PROPERTY VALMORA_PLAIN_PATH_SUITES)
  set(tests_file "${base}_suites.cmake")
  set(script "${CMAKE_SOURCE_DIR}/cmake/GTestSuites.cmake")
  string(CONCAT content
    "if(EXISTS \"$<TARGET_FILE:${target}>\")\n"
    "  if(NOT EXISTS \"${tests_file}\" OR\n"
    "     NOT \"${tests_file}\" IS_NEWER_THAN \"$<TARGET_FILE:${target}>\" OR\n"
    "     NOT \"${tests_file}\" IS_NEWER_THAN \"${script}\" OR\n"
    "     NOT \"${tests_file}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "    set(EXE [==[$<TARGET_FILE:${target}>]==])\n"
    "    set(CTEST_FILE [==[${tests_file}]==])\n"
    "    set(PER_TEST [==[$<TARGET_PROPERTY:${target},VALMORA_TESTS_PER_PROCESS>]==])\n"
    "    set(PLAIN [==[${plain}]==])\n"
    "    set(PROPERTIES [==[ENVIRONMENT QT_QPA_PLATFORM=offscreen]==])\n"
    "    set(PLAIN_PROPERTIES [==[ENVIRONMENT \"QT_QPA_PLATFORM=offscreen;VEX_FAST_PATHS=off\"]==])\n"
    "    set(TIMEOUT 60)\n"
    "    include([==[${script}]==])\n"
    "  endif()\n"
    "  include(\"${tests_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
