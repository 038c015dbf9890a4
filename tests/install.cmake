# SPDX-License-Identifier: MIT
# The installed application as a desktop and a Debian system see it: its
# desktop files, its manual pages, its package.
set(install_tests ${CMAKE_CURRENT_SOURCE_DIR}/install)
add_test(NAME tst_desktop_files
         COMMAND sh ${install_tests}/desktop_files.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
add_test(NAME tst_manual_pages COMMAND sh ${install_tests}/manual_pages.sh ${CMAKE_BINARY_DIR}
         ${PROJECT_SOURCE_DIR}/README.md)
set(package sh ${install_tests}/package.sh ${CMAKE_BINARY_DIR} ${TOLVANE_INSTALL_PKGLIBDIR})
if(XVFB_RUN)
  add_test(NAME tst_package
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb
                   ${package} ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/drive.py)
else()
  add_test(NAME tst_package COMMAND ${package})
endif()
# The sanitizer build leaves the C library's checked functions out.
add_test(NAME tst_hardening
         COMMAND sh ${install_tests}/hardening.sh ${CMAKE_BINARY_DIR} ${TOLVANE_INSTALL_PKGLIBDIR}
                 $<IF:$<BOOL:${TOLVANE_SANITIZE}>,no-fortify,fortify>
                 ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides)
set_tests_properties(tst_desktop_files tst_manual_pages tst_package tst_hardening PROPERTIES
                     TIMEOUT 300)
