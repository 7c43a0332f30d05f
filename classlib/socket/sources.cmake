# The client socket component: Qt Core and the class library's basics (events,
# exceptions, the handler boundary), nothing of the widgets. A new source file
# of the component is listed here.
add_library(pellorin_socket STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/socket/ClientSocket.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/socket/ClientSocket.h
  ${CMAKE_CURRENT_SOURCE_DIR}/socket/ConnectionState.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/socket/ConnectionState.h
  ${CMAKE_CURRENT_SOURCE_DIR}/socket/CustomWinSocket.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/socket/SendDrain.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/socket/SendDrain.h
  ${CMAKE_CURRENT_SOURCE_DIR}/socket/SendQueue.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/socket/SendQueue.h
  ${CMAKE_CURRENT_SOURCE_DIR}/socket/SocketFailure.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/socket/SocketFailure.h
  ${CMAKE_CURRENT_SOURCE_DIR}/socket/SocketResolver.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/socket/SocketResolver.h
  ${CMAKE_CURRENT_SOURCE_DIR}/socket/SocketSystem.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/socket/SocketSystem.h
  ${CMAKE_CURRENT_SOURCE_DIR}/socket/WinsockErrors.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/socket/WinsockErrors.h
)
target_include_directories(pellorin_socket PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/socket)
target_link_libraries(pellorin_socket PUBLIC pellorin_basics Qt6::Core Threads::Threads)
