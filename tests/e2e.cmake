# End-to-end tests of oskavel-patch on the generated demo game (tests/e2e/e2e.py).
# e2e.setup generates the game once; every case works on a fresh copy of it.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(e2e_work ${CMAKE_CURRENT_BINARY_DIR}/e2e)
set(e2e_script ${CMAKE_CURRENT_SOURCE_DIR}/e2e/e2e.py)
set(e2e_args --bin-dir ${PROJECT_BINARY_DIR} --source-dir ${PROJECT_SOURCE_DIR} --work ${e2e_work})
add_test(NAME e2e.setup COMMAND Python3::Interpreter ${e2e_script} ${e2e_args} setup)
set_tests_properties(e2e.setup PROPERTIES FIXTURES_SETUP demo_game TIMEOUT 600)
foreach(case demo_game missing_executables other_version no_archive not_an_archive
             member_of_another_version outputs_replaced read_only_folder full_disk cli links killed_runs
             archive_without_the_members font_name_taken not_the_game concurrent_runs)
  add_test(NAME e2e.${case} COMMAND Python3::Interpreter ${e2e_script} ${e2e_args} ${case})
  # Cases share the work folder but each uses its own subfolder; the mounts are private.
  set_tests_properties(e2e.${case} PROPERTIES FIXTURES_REQUIRED demo_game TIMEOUT 600 SKIP_RETURN_CODE 77
                       LABELS e2e)
endforeach()

# The authoring kit end to end: make-payload in both forms and payload check.
foreach(case make_payload make_payload_archive_form)
  add_test(NAME e2e.${case} COMMAND Python3::Interpreter ${e2e_script} ${e2e_args} ${case})
  set_tests_properties(e2e.${case} PROPERTIES FIXTURES_REQUIRED demo_game TIMEOUT 900 LABELS e2e)
endforeach()
