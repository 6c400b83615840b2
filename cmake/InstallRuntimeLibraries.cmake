# Install step, run after both programs are installed: copies into <prefix>/lib
# every shared library the installed programs load that is not the operating
# system's own, under the name they load it by, so that the prefix runs
# wherever it is copied. On macOS the copies get @rpath names, the references
# to them are rewritten to match, and every file changed is signed again ad hoc
# (a release build signs them with its identity after the install).
#
# Set before this script runs (install(CODE) in the top-level CMakeLists.txt):
#   SIDECARS_INSTALLED_PROGRAMS  program names under <prefix>/bin
#   SIDECARS_TARGET_APPLE        true when the programs are built for macOS
# Libraries are looked up as the loader would from the installed programs
# (their run path is ../lib, where ONNX Runtime already is).
set(_prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(_lib "${_prefix}/lib")
set(_programs)
foreach(_name IN LISTS SIDECARS_INSTALLED_PROGRAMS)
  list(APPEND _programs "${_prefix}/bin/${_name}")
endforeach()

if(SIDECARS_TARGET_APPLE)
  # The system's own libraries and frameworks (many exist only in the dyld
  # shared cache, not as files).
  set(_system_names "^/usr/lib/" "^/System/")
  set(_system_paths "^/usr/lib/" "^/System/")
else()
  # The C and C++ runtime every Linux system has: the C library and its
  # parts, the loader, the GCC support library and libstdc++.
  set(_system_names
    "^linux-vdso\\." "^ld-linux" "^libc\\.so" "^libm\\.so" "^libmvec\\.so" "^libpthread\\.so" "^libdl\\.so"
    "^librt\\.so" "^libgcc_s\\.so" "^libstdc\\+\\+\\.so")
  set(_system_paths)
endif()

file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${_programs}
  RESOLVED_DEPENDENCIES_VAR _resolved
  UNRESOLVED_DEPENDENCIES_VAR _unresolved
  PRE_EXCLUDE_REGEXES ${_system_names}
  POST_EXCLUDE_REGEXES ${_system_paths})
if(_unresolved)
  message(FATAL_ERROR "Libraries the installed programs load were not found: ${_unresolved}")
endif()

file(REAL_PATH "${_lib}" _lib_real)
set(_copied)
foreach(_dependency IN LISTS _resolved)
  get_filename_component(_name "${_dependency}" NAME)
  file(REAL_PATH "${_dependency}" _file)
  get_filename_component(_dir "${_file}" DIRECTORY)
  if(_dir STREQUAL _lib_real)
    continue()  # installed into lib/ by its own rule (ONNX Runtime)
  endif()
  # Writable by the owner: Homebrew's files are read-only, and on macOS the
  # copy's names are rewritten below.
  file(INSTALL DESTINATION "${_lib}" TYPE FILE RENAME "${_name}" FILES "${_file}"
    PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  list(APPEND _copied "${_lib}/${_name}")
endforeach()

if(SIDECARS_TARGET_APPLE)
  find_program(_install_name_tool install_name_tool REQUIRED)
  find_program(_otool otool REQUIRED)
  find_program(_codesign codesign REQUIRED)
  function(_sidecars_run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE _rc ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "${ARGN} failed: ${_err}")
    endif()
  endfunction()
  # The copies: their own name relative to the run path, and a run path of
  # their folder for the copies they load in turn.
  foreach(_copy IN LISTS _copied)
    get_filename_component(_name "${_copy}" NAME)
    _sidecars_run(${_install_name_tool} -id "@rpath/${_name}" "${_copy}")
    execute_process(COMMAND ${_otool} -l "${_copy}" OUTPUT_VARIABLE _load_commands)
    if(NOT _load_commands MATCHES "path @loader_path ")
      _sidecars_run(${_install_name_tool} -add_rpath @loader_path "${_copy}")
    endif()
  endforeach()
  # Every reference by absolute path to a library now in lib/ becomes
  # @rpath/<name>.
  foreach(_file IN LISTS _programs _copied)
    execute_process(COMMAND ${_otool} -L "${_file}" OUTPUT_VARIABLE _listing)
    string(REGEX MATCHALL "\n\t[^\n]+ \\(compatibility" _references "${_listing}")
    foreach(_reference IN LISTS _references)
      string(REGEX REPLACE "^\n\t(.+) \\(compatibility$" "\\1" _reference "${_reference}")
      if(_reference MATCHES "^(@|/usr/lib/|/System/)")
        continue()
      endif()
      get_filename_component(_name "${_reference}" NAME)
      if(EXISTS "${_lib}/${_name}")
        _sidecars_run(${_install_name_tool} -change "${_reference}" "@rpath/${_name}" "${_file}")
      endif()
    endforeach()
    _sidecars_run(${_codesign} --force --sign - "${_file}")
  endforeach()
endif()
