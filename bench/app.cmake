# The whole application against a bare Qt program on the same file.
if(TARGET main_form)
  add_executable(app_bench AppBench.cpp ${PROJECT_SOURCE_DIR}/app/tolvane-demo.cpp
                           ${PROJECT_SOURCE_DIR}/app/app.qrc)
  target_link_libraries(app_bench PRIVATE main_form bench_fixtures Qt6::Test)
endif()
