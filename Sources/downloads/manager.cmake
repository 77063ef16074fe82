# The download queue (included from this folder's CMakeLists.txt).
add_library(mirvelta_downloads STATIC
  ${CMAKE_CURRENT_LIST_DIR}/DownloadManager.h ${CMAKE_CURRENT_LIST_DIR}/DownloadManager.cpp
)
target_include_directories(mirvelta_downloads PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(mirvelta_downloads PUBLIC Qt6::Core mirvelta_core mirvelta_model)
