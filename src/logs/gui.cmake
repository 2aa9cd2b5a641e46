# The log viewers, built into the desktop's widget library.
target_sources(velmar_gui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/LogViewerWindow.cpp)
target_link_libraries(velmar_gui PUBLIC velmar_logs)
