# The patch maker and patch-file tests link the tools library; the zqtool patch
# command tests run the zqtool that this build makes.
target_link_libraries(unit_tests PRIVATE oskavel_tools)
target_compile_definitions(unit_tests PRIVATE OSKAVEL_ZQTOOL="$<TARGET_FILE:zqtool>")
add_dependencies(unit_tests zqtool)
