# "Find" in the log: patterns and a matcher over a stream of the log's
# chunks. Pure Qt Core; the window that asks for it is in controls/.
add_library(pellorin_find STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/find/ByteSearch.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/find/ByteSearch.h
  ${CMAKE_CURRENT_SOURCE_DIR}/find/CaseFold.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/find/CaseFold.h
  ${CMAKE_CURRENT_SOURCE_DIR}/find/FindPattern.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/find/FindPattern.h
  ${CMAKE_CURRENT_SOURCE_DIR}/find/StreamMatcher.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/find/StreamMatcher.h
)
target_include_directories(pellorin_find PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(pellorin_find PUBLIC Qt6::Core)
