# The data-aware grid, on a test form wired like the product's window.
add_library(grid_rig OBJECT grid/GridForm.h grid/GridForm.cpp grid/GridRig.h grid/GridRig.cpp
            grid/grid.qrc)
target_include_directories(grid_rig PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/grid)
target_link_libraries(grid_rig PUBLIC platform Qt6::Test)

tolvane_test(tst_dbgrid SOURCES tst_dbgrid.cpp LIBS grid_rig)
tolvane_test(tst_stored SOURCES tst_stored.cpp LIBS grid_rig)

if(XVFB_RUN)
  add_executable(tst_dbgrid_xwindow tst_dbgrid_xwindow.cpp)
  target_link_libraries(tst_dbgrid_xwindow PRIVATE test_support grid_rig)
  add_test(NAME tst_dbgrid_xwindow COMMAND ${XVFB_RUN} -a -s "-screen 0 1024x768x24"
           env QT_QPA_PLATFORM=xcb $<TARGET_FILE:tst_dbgrid_xwindow> -o -,txt)
  set_tests_properties(tst_dbgrid_xwindow PROPERTIES TIMEOUT 300
                       ENVIRONMENT "TOLVANE_SCREENSHOT=${CMAKE_BINARY_DIR}/tst_dbgrid_xwindow.png")
endif()
