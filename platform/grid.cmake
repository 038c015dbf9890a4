# The data-aware grid.
target_sources(platform PRIVATE DBGrid.h DBGrid.cpp)
