# The DOS program carries its version as a string of its own, "tolvek VERSION", equal to the
# project's version.  cmake -DIMAGE=tolvek.exe -DVERSION=1.0.0 -P dos_version_test.cmake
file(STRINGS ${IMAGE} found REGEX "^tolvek [0-9][0-9A-Za-z.~+-]*$")
if(NOT found STREQUAL "tolvek ${VERSION}")
  message(FATAL_ERROR "${IMAGE}: version string '${found}', expected 'tolvek ${VERSION}'")
endif()
message(STATUS "${IMAGE}: ${found}")
