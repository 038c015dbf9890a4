# SPDX-License-Identifier: MIT
# The fuzz targets of the form reader and the Access reader, built with
# clang-14's libFuzzer in a project of its own (tests/fuzz) and run for a few
# seconds by CTest; run them longer by hand as the README's Tests section says.
find_program(TOLVANE_FUZZ_CXX NAMES clang++-14)
find_file(TOLVANE_LIBFUZZER libclang_rt.fuzzer-x86_64.a
          PATHS /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux /usr/lib/llvm-14/lib/clang/14/lib/linux
          NO_DEFAULT_PATH)
if(TOLVANE_FUZZ_CXX AND TOLVANE_LIBFUZZER)
  set(fuzz_default ON)
else()
  set(fuzz_default OFF)
endif()
option(TOLVANE_FUZZ "Build and run the fuzz targets of the form reader and the Access reader (needs clang-14)" ${fuzz_default})
if(NOT TOLVANE_FUZZ)
  return()
endif()

include(ExternalProject)
set(fuzz_build ${CMAKE_BINARY_DIR}/fuzz)
ExternalProject_Add(fuzz_form_reader
  SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz
  BINARY_DIR ${fuzz_build}
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${TOLVANE_FUZZ_CXX} -DCMAKE_BUILD_TYPE=
             -DTOLVANE_SOURCE=${PROJECT_SOURCE_DIR}
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${fuzz_build} -j 4
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${fuzz_build}/fuzz_form_reader ${fuzz_build}/fuzz_mdbfile)

# Seeds: the real form and the test forms. New inputs go to a corpus folder
# in the build tree, so that later runs start where earlier ones ended.
set(fuzz_seeds ${PROJECT_SOURCE_DIR}/forms/Unit1.form
               ${CMAKE_CURRENT_SOURCE_DIR}/shell/TFORM1.form
               ${CMAKE_CURRENT_SOURCE_DIR}/loader/TLOADERFORM.form)
list(JOIN fuzz_seeds "," fuzz_seed_list)
add_test(NAME tst_fuzz_form_reader
         COMMAND sh -c "mkdir -p \"$1\" && exec \"$2\" -max_total_time=10 -detect_leaks=0 -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix=\"$4/\" -seed_inputs=\"$3\" \"$1\""
                 sh ${fuzz_build}/corpus ${fuzz_build}/fuzz_form_reader ${fuzz_seed_list} ${fuzz_build})
# What libFuzzer writes where it runs (logs, crashes) stays in the build folder.
set_tests_properties(tst_fuzz_form_reader PROPERTIES TIMEOUT 120 WORKING_DIRECTORY ${fuzz_build})

# The Access reader, seeded with the Access fixtures (tests/jet) and the real
# files beside the project where there are any, for twenty seconds; its
# findings would go to fuzz/findings-jet.
set(jet_seeds ${CMAKE_BINARY_DIR}/jet-data)
if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/../shared/jet-corpus)
  list(APPEND jet_seeds ${PROJECT_SOURCE_DIR}/../shared/jet-corpus)
endif()
add_test(NAME tst_fuzz_mdbfile
         COMMAND sh -c "mkdir -p \"$1\" \"$1/../findings-jet\" && d=$1 && f=$2 && shift 2 && exec \"$f\" -max_total_time=20 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 -close_fd_mask=2 -print_final_stats=1 -artifact_prefix=\"$d/../findings-jet/\" \"$d\" \"$@\""
                 sh ${fuzz_build}/corpus-jet ${fuzz_build}/fuzz_mdbfile ${jet_seeds})
set_tests_properties(tst_fuzz_mdbfile PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED jet_data
                     WORKING_DIRECTORY ${fuzz_build})
