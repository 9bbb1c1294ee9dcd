# What a release ships, for `cmake --install` and for CPack (scripts/package.sh). The module,
# the stand-in velqunicode, aviprobe and avirepair lie in one folder: aviprobe, like the host,
# loads the module from its own folder. On Linux the folder also holds the platform library that both
# link, and include/ the host interface header with the declarations it needs.
#
# Component "runtime" is the package; each file is stripped as it is installed and names its
# debugging information through a .gnu_debuglink section. That information is split off at
# link time into FILE.debug beside the built file, and component "debug" holds those files:
# unpacked beside the package, a debugger finds them.

if(WIN32)
  set(AVI_PACKAGE_SYSTEM win32)
else()
  set(AVI_PACKAGE_SYSTEM linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(AVI_PACKAGE_NAME avi-${PROJECT_VERSION}-${AVI_PACKAGE_SYSTEM})

set(AVI_SHIPPED_TARGETS avi velqunicode aviprobe avirepair)
# The shipped files' own code carries its debugging information in Release builds too (-g
# changes no generated code); the test programs' code does without.
foreach(target IN LISTS AVI_SHIPPED_TARGETS ITEMS avi_platform avi_host_ids avi_core refhost repair
                                                 avirepair_parts)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-g>)
endforeach()
if(NOT WIN32)
  list(APPEND AVI_SHIPPED_TARGETS avi_platform)
  # Found in their own folder wherever it is unpacked; never in the build folder.
  set_target_properties(avi aviprobe avirepair PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

foreach(target IN LISTS AVI_SHIPPED_TARGETS)
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}>
            $<TARGET_FILE:${target}>.debug
    VERBATIM)
  # A DLL's import library is no part of the package.
  install(TARGETS ${target}
          RUNTIME DESTINATION . COMPONENT runtime
          LIBRARY DESTINATION . COMPONENT runtime
          ARCHIVE DESTINATION lib COMPONENT import EXCLUDE_FROM_ALL)
  install(CODE "
    set(shipped \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/$<TARGET_FILE_NAME:${target}>\")
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-all
                            \"--add-gnu-debuglink=$<TARGET_FILE:${target}>.debug\" \"\${shipped}\"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"cannot strip \${shipped}\")
    endif()"
    COMPONENT runtime)
  install(FILES $<TARGET_FILE:${target}>.debug DESTINATION . COMPONENT debug)
endforeach()

if(WIN32)
  # Notepad's line ends.
  set(AVI_INSTALL_TEXT ${CMAKE_BINARY_DIR}/package/INSTALL.txt)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/INSTALL-win32.txt.in ${AVI_INSTALL_TEXT} @ONLY
                 NEWLINE_STYLE CRLF)
else()
  set(AVI_INSTALL_TEXT ${CMAKE_BINARY_DIR}/package/INSTALL)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/INSTALL-linux.txt.in ${AVI_INSTALL_TEXT} @ONLY)
  install(FILES src/host/host_interfaces.h src/host/host_ids.cpp DESTINATION include/host
          COMPONENT runtime)
  install(FILES src/platform/win.h DESTINATION include/platform COMPONENT runtime)
  file(GLOB AVI_POSIX_HEADERS ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/posix/win*.h)
  install(FILES ${AVI_POSIX_HEADERS} DESTINATION include/platform/posix COMPONENT runtime)
endif()
install(FILES ${AVI_INSTALL_TEXT} DESTINATION . COMPONENT runtime)

set(CPACK_PACKAGE_NAME avi)
set(CPACK_PACKAGE_VENDOR "${AVI_COMPANY_NAME}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${AVI_PACKAGE_NAME})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENTS_ALL runtime debug)
set(CPACK_ARCHIVE_RUNTIME_FILE_NAME ${AVI_PACKAGE_NAME})
set(CPACK_ARCHIVE_DEBUG_FILE_NAME ${AVI_PACKAGE_NAME}-debug)
include(CPack)
