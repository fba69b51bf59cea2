# Run by `cmake --install` (component driver), with VL_PPDC, VL_DRV,
# VL_BUNDLE_SUBDIR and VL_STAGING_BASE set by ppd/CMakeLists.txt.
#
# Installs <prefix>/share/cups/drv/velmora.drv and the PPDs compiled from it
# into <prefix>/share/ppd/velmora. The installed driver source stands alone:
# the page-size files it includes are written into it, and it defines
# BUNDLEDIR as <prefix>/lib/velmora, so that cups-driverd, which compiles it
# on demand, makes the same PPDs as the installed ones.

set(bundles "${CMAKE_INSTALL_PREFIX}/${VL_BUNDLE_SUBDIR}")
get_filename_component(source_dir "${VL_DRV}" DIRECTORY)

file(READ "${VL_DRV}" text)
string(REGEX MATCHALL "#include \"[^\"]+\"" includes "${text}")
foreach(line IN LISTS includes)
  string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" name "${line}")
  file(READ "${source_dir}/${name}" body)
  string(REPLACE "${line}" "${body}" text "${text}")
endforeach()
string(PREPEND text "// Installed copy: page sizes included, bundles under ${bundles}.\n"
                    "#define BUNDLEDIR ${bundles}\n")

# Several installs may run at once from one build tree (the tests do).
string(RANDOM LENGTH 12 tag)
set(staging "${VL_STAGING_BASE}/install-staging-${tag}")
file(MAKE_DIRECTORY "${staging}/ppd")
file(WRITE "${staging}/velmora.drv" "${text}")
execute_process(
  COMMAND "${VL_PPDC}" -d "${staging}/ppd" "${staging}/velmora.drv"
  RESULT_VARIABLE result
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  file(REMOVE_RECURSE "${staging}")
  message(FATAL_ERROR "ppdc could not compile the installed driver source: ${errors}")
endif()
file(GLOB ppds "${staging}/ppd/*.ppd")

file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/cups/drv" TYPE FILE
     FILES "${staging}/velmora.drv")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/ppd/velmora" TYPE FILE
     FILES ${ppds})
file(REMOVE_RECURSE "${staging}")
