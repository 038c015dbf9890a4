# The data-aware grid.
target_sources(platform PRIVATE DBGrid.h DBGrid.cpp)
target_sources(platform PRIVATE grid/GridKeys.h grid/GridKeys.cpp)
target_include_directories(platform PUBLIC ${CMAKE_CURRENT_LIST_DIR}/grid)
