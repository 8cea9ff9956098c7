# The log console's text logic and the folder decisions are platform-free: test
# them natively.
target_sources(unit_tests PRIVATE ${PROJECT_SOURCE_DIR}/win32/editcon.cpp ${PROJECT_SOURCE_DIR}/win32/folder.cpp)

# The installer itself runs under Wine (tests/wine/wine_test.py), one ctest test
# per case. wine.setup starts an Xvfb display and makes a Wine prefix for every
# case, wine.cleanup ends them; `ctest -R wine.CASE` runs both around the case.
# scripts/build-windows.sh builds the installer and the native tools first.
option(OSKAVEL_WINE_TESTS "Run the Windows installer's tests under Wine" OFF)
if(OSKAVEL_WINE_TESTS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(OSKAVEL_WINE_WINDOWS_DIR ${PROJECT_SOURCE_DIR}/build/windows CACHE PATH
      "The cross build whose installer the Wine tests drive")
  set(OSKAVEL_WINE_NATIVE_DIR ${PROJECT_SOURCE_DIR}/build/release CACHE PATH
      "A native build with zqtool, oskavel-demogame and oskavel-patch for the Wine tests")
  set(wine_script ${CMAKE_CURRENT_SOURCE_DIR}/wine/wine_test.py)
  set(wine_args --windows-dir ${OSKAVEL_WINE_WINDOWS_DIR} --native-dir ${OSKAVEL_WINE_NATIVE_DIR}
                --source-dir ${PROJECT_SOURCE_DIR} --work ${CMAKE_CURRENT_BINARY_DIR}/wine)
  add_test(NAME wine.setup COMMAND Python3::Interpreter ${wine_script} ${wine_args} setup)
  add_test(NAME wine.cleanup COMMAND Python3::Interpreter ${wine_script} ${wine_args} cleanup)
  set_tests_properties(wine.setup PROPERTIES FIXTURES_SETUP wine TIMEOUT 600 LABELS wine RUN_SERIAL TRUE)
  set_tests_properties(wine.cleanup PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 120 LABELS wine RUN_SERIAL TRUE)
  add_test(NAME wine.imports COMMAND Python3::Interpreter ${wine_script} ${wine_args} imports)
  set_tests_properties(wine.imports PROPERTIES TIMEOUT 60 LABELS wine)
  foreach(case patch_demo_game missing_folder failing_run_exits_1 failure_then_success_exits_0
               close_during_run enter_and_escape unicode_folder browse folder_argument folder_command_lines
               quoted_path_typed locked_folder_elevated stop_keeps_outputs_whole stop_question_defaults_to_no
               folder_without_the_game)
    add_test(NAME wine.${case} COMMAND Python3::Interpreter ${wine_script} ${wine_args} ${case})
    # One at a time and alone, so that the waits for the dialog are not starved.
    set_tests_properties(wine.${case} PROPERTIES FIXTURES_REQUIRED wine RUN_SERIAL TRUE TIMEOUT 600
                         SKIP_RETURN_CODE 77 LABELS wine)
  endforeach()
endif()
