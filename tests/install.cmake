# The installed application as a desktop and a Debian system see it: its
# desktop files, its manual pages, its package.
set(install_tests ${CMAKE_CURRENT_SOURCE_DIR}/install)
add_test(NAME tst_desktop_files
         COMMAND sh ${install_tests}/desktop_files.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
add_test(NAME tst_manual_pages COMMAND sh ${install_tests}/manual_pages.sh ${CMAKE_BINARY_DIR})
add_test(NAME tst_package
         COMMAND sh ${install_tests}/package.sh ${CMAKE_BINARY_DIR} ${TOLVANE_INSTALL_PKGLIBDIR})
set_tests_properties(tst_desktop_files tst_manual_pages tst_package PROPERTIES TIMEOUT 300)
