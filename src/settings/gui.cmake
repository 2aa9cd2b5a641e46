# The settings windows, built into the desktop's widget library.
target_sources(velmar_gui PRIVATE
               ${CMAKE_CURRENT_LIST_DIR}/SettingsDialog.cpp
               ${CMAKE_CURRENT_LIST_DIR}/SetNicDialog.cpp
               ${CMAKE_CURRENT_LIST_DIR}/SetNmxDialog.cpp
               ${CMAKE_CURRENT_LIST_DIR}/SetConductorDialog.cpp)
target_link_libraries(velmar_gui PUBLIC velmar_settings)
