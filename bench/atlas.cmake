# Atlas build over a copy of a real Go tree: a full build, the time of each step, and
# an unchanged rebuild in a new process, with time and peak memory per run.
add_executable(atlas_construir "${CMAKE_CURRENT_SOURCE_DIR}/atlas_construir.cpp")
target_link_libraries(atlas_construir PRIVATE zelva_atlas)
zelva_flags(atlas_construir)
