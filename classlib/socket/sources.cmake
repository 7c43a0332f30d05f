# The client socket component of the class library.
target_sources(pellorin_classlib PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/socket/ClientSocket.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/socket/ClientSocket.h
  ${CMAKE_CURRENT_SOURCE_DIR}/socket/LookupThreads.h
  ${CMAKE_CURRENT_SOURCE_DIR}/socket/SocketSystem.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/socket/SocketSystem.h
  ${CMAKE_CURRENT_SOURCE_DIR}/socket/WinsockErrors.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/socket/WinsockErrors.h
)
target_include_directories(pellorin_classlib PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/socket)
