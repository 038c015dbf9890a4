# The connector library: its pure parts, the exported function as the
# application reaches it, and the demo-database tool.
tolvane_test(tst_connector_paths SOURCES tst_connector_paths.cpp ConnectorSupport.h LIBS tolvane_core)

# Not linked against the library: it is loaded by file name and the entry
# point found by its plain name, as a C caller would.
tolvane_test(tst_connector SOURCES tst_connector.cpp ConnectorSupport.h LIBS Qt6::Sql ${CMAKE_DL_LIBS})
target_include_directories(tst_connector PRIVATE ${PROJECT_SOURCE_DIR}/connector)
target_compile_definitions(tst_connector PRIVATE TOLVANE_LIBRARY="$<TARGET_FILE:tolvane>")
add_dependencies(tst_connector tolvane)

tolvane_test(tst_mkdemo SOURCES tst_mkdemo.cpp ConnectorSupport.h LIBS tolvane)
target_compile_definitions(tst_mkdemo PRIVATE TOLVANE_MKDEMO="$<TARGET_FILE:tolvane-mkdemo>")
add_dependencies(tst_mkdemo tolvane-mkdemo)

# The declaration compiles as C too.
add_library(connector_header_c OBJECT connector_header.c)
target_include_directories(connector_header_c PRIVATE ${PROJECT_SOURCE_DIR}/connector)
set_target_properties(connector_header_c PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON)
target_compile_options(connector_header_c PRIVATE -pedantic)

# The configuration file that maps paths to connection strings.
tolvane_test(tst_connector_config SOURCES tst_connector_config.cpp ConnectorSupport.h
             LIBS tolvane tolvane_core)
