# The release's one version, from project(), in every module and tool: a header for the code
# and, on Windows, a VERSIONINFO resource in each shipped file.
#
# The names are the ones the registration uses: the class is "Tarnwick Avi Parser", the
# product a host lists; it registers under the maker's key, Software\Velquist, and the
# maker's own library is velqunicode.dll.
set(AVI_PRODUCT_NAME "Tarnwick Avi Parser")
set(AVI_COMPANY_NAME "Velquist")

set(AVI_VERSION_DIR ${CMAKE_BINARY_DIR}/version)
set(AVI_VERSION_INFO_DIR ${CMAKE_CURRENT_LIST_DIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/avi_version.h.in ${AVI_VERSION_DIR}/avi_version.h @ONLY)

if(WIN32)
  enable_language(RC)
endif()

# Gives target the version header and, on Windows, the resource rc_file, which names the file
# and says what it is before it includes version_info.rc.
function(avi_versioned target rc_file)
  target_include_directories(${target} PRIVATE ${AVI_VERSION_DIR})
  if(WIN32)
    target_sources(${target} PRIVATE ${rc_file})
    set_property(SOURCE ${rc_file} APPEND PROPERTY INCLUDE_DIRECTORIES ${AVI_VERSION_INFO_DIR})
  endif()
endfunction()
