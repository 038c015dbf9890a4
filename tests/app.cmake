# The whole application, in one process and from outside.
if(NOT TARGET main_form)
  return()
endif()

set(app_entry ${PROJECT_SOURCE_DIR}/app/tolvane-demo.cpp ${PROJECT_SOURCE_DIR}/app/app.qrc)
tolvane_test(tst_app SOURCES tst_app.cpp ${app_entry} LIBS main_form SQLite::SQLite3)
# Named so that its default title is the product's: "tolvane-demo".
set_target_properties(tst_app PROPERTIES OUTPUT_NAME tolvane-demo.e2e)
tolvane_test(tst_app_no_runtime SOURCES tst_app_no_runtime.cpp ${app_entry} LIBS main_form)

# The executable names the connector library as needed: it does not start without it.
add_test(NAME tst_needs_connector
         COMMAND sh -c "readelf -d \"$1\" | grep -q 'NEEDED.*\\[libtolvane\\.so' || { readelf -d \"$1\"; exit 1; }"
                 sh $<TARGET_FILE:tolvane-demo>)

# Installed into a prefix, it finds its libraries through its run path
# alone, and runs there as a user runs it.
set(installed_tree sh ${CMAKE_CURRENT_SOURCE_DIR}/installed_tree.sh ${CMAKE_BINARY_DIR}
    ${TOLVANE_INSTALL_PKGLIBDIR})
if(XVFB_RUN)
  add_test(NAME tst_installed_tree
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb
                   ${installed_tree} ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/drive.py)
else()
  add_test(NAME tst_installed_tree COMMAND ${installed_tree})
endif()
set_tests_properties(tst_installed_tree PROPERTIES TIMEOUT 300)

if(XVFB_RUN)
  add_test(NAME tst_blackbox
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1024x768x24"
                   env QT_QPA_PLATFORM=xcb /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/drive.py
                   $<TARGET_FILE:tolvane-demo> $<TARGET_FILE:tolvane-mkdemo>)
  set_tests_properties(tst_blackbox PROPERTIES TIMEOUT 120)

  # The toolkit's own options on the command line change nothing.
  add_test(NAME tst_toolkit_arguments
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1024x768x24"
                   env QT_QPA_PLATFORM=xcb /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/drive.py
                   $<TARGET_FILE:tolvane-demo> $<TARGET_FILE:tolvane-mkdemo> --toolkit-arguments)
  set_tests_properties(tst_toolkit_arguments PROPERTIES TIMEOUT 300)
endif()

# Started with a connector library that lacks ADOConnect, it does not start.
add_library(tolvane_standin SHARED standin/standin.c)
set_target_properties(tolvane_standin PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/standin)
add_test(NAME tst_standin_library
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/standin_library.sh $<TARGET_FILE:tolvane-demo>
                 $<TARGET_FILE:tolvane_standin>)
