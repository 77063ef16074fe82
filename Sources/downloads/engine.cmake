# The range transfer's shared state: part file, segment ledger, speed meter, worker controller
# (included from this folder's CMakeLists.txt, after the download queue's library).
target_sources(mirvelta_downloads PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PartFileHandle.h ${CMAKE_CURRENT_LIST_DIR}/PartFileHandle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SpeedMeter.h ${CMAKE_CURRENT_LIST_DIR}/SpeedMeter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AdaptiveThreadController.h ${CMAKE_CURRENT_LIST_DIR}/AdaptiveThreadController.cpp
)
target_link_libraries(mirvelta_downloads PUBLIC mirvelta_transport)
