# The log's storage: its blocks, the sealed spill file and the storage seam.
# Qt Core and the basics (what a reader reads into); the view that shows the
# log (controls/) stands on it, never the other way round. A new source file
# of the log is listed here.
add_library(pellorin_log STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/log/ByteWords.h
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogBlock.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogBlock.h
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogDisplayOffsets.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogDisplayOffsets.h
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogEntries.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogEntries.h
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogEntryTable.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogEntryTable.h
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogLineIndex.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogLineIndex.h
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogMemory.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogMemory.h
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogResidency.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogResidency.h
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogSnapshot.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogSnapshot.h
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogStore.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogStore.h
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogSaver.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogSaver.h
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogScan.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogScan.h
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogScanAhead.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogScanAhead.h
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogScanSource.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogScanSource.h
  ${CMAKE_CURRENT_SOURCE_DIR}/log/SavedFileSink.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/log/SavedFileSink.h
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogSite.h
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogRegion.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogRegion.h
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogRoom.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogRoom.h
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogSpill.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogSpill.h
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogStorageSystem.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogStorageSystem.h
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogText.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/log/LogText.h
  ${CMAKE_CURRENT_SOURCE_DIR}/log/Utf8.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/log/Utf8.h
)
# Its headers are named from the class library's folder ("log/LogText.h").
target_include_directories(pellorin_log PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(pellorin_log PUBLIC pellorin_basics Qt6::Core Threads::Threads PRIVATE OpenSSL::Crypto)
