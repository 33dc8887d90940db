# The collector's pins of its replay probe and the "replay-probe" folder it finds the probe in.
# The probe that ships is creditscan stripped of its symbols (a sanitizer build of it would not
# fit the collector's 32 MiB bound otherwise) beside the data file; the SHA-256 of both shipped
# files is computed at build time and compiled into the collector, and the same two files are
# laid out beside every program that starts the probe.

# Runs at the end of the top folder (deferred), when the probe's targets exist.
function(cv_credit_pins source_dir binary_dir)
  set(pins_cpp ${binary_dir}/credit_pins.cpp)
  set(script ${source_dir}/credit_pins.cmake)
  set(shipped ${binary_dir}/shipped/creditscan${CMAKE_EXECUTABLE_SUFFIX})

  # Whatever of the probe this tree does not build is pinned as nothing: every credit run is held.
  set(probe_args -DPROBE=)
  set(data_args -DDATA=)
  set(depends ${script})
  if(TARGET creditscan)
    if(CMAKE_STRIP)
      # strip writes the time into a Windows program's header unless told a fixed one; the
      # linked probe carries none, so the same sources keep giving the same bytes.
      set(make_shipped ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
        ${CMAKE_STRIP} --strip-all -o ${shipped} $<TARGET_FILE:creditscan>)
    else()
      set(make_shipped ${CMAKE_COMMAND} -E copy $<TARGET_FILE:creditscan> ${shipped})
    endif()
    # One target owns the stripped copy and every reader of it waits for that target: a rule
    # shared by several targets could run twice at once and leave a half-written copy.
    add_custom_command(OUTPUT ${shipped}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${binary_dir}/shipped
      COMMAND ${make_shipped}
      DEPENDS creditscan
      COMMENT "The replay probe as it ships"
      VERBATIM)
    add_custom_target(cv_shipped_probe DEPENDS ${shipped})
    set(probe_args -DPROBE=${shipped})
    list(APPEND depends creditscan)
  endif()
  if(DEFINED CV_PROBE_HASHMAPS)
    set(data_args -DDATA=${CV_PROBE_HASHMAPS})
    list(APPEND depends ${CV_PROBE_HASHMAPS})
    if(TARGET cs_ecshashes)
      list(APPEND depends cs_ecshashes)
    endif()
  endif()
  add_custom_command(OUTPUT ${pins_cpp}
    COMMAND ${CMAKE_COMMAND} ${probe_args} ${data_args} -DOUT=${pins_cpp} -P ${script}
    DEPENDS ${depends}
    COMMENT "Pinning the replay probe"
    VERBATIM)
  add_library(cv_credit_pins STATIC ${pins_cpp})
  target_include_directories(cv_credit_pins PUBLIC ${PROJECT_SOURCE_DIR})
  if(TARGET cv_shipped_probe)
    add_dependencies(cv_credit_pins cv_shipped_probe)
  endif()

  if(NOT TARGET creditscan OR NOT DEFINED CV_PROBE_HASHMAPS)
    return()
  endif()
  # "replay-probe" beside each program that starts the probe, as a step the program depends on.
  foreach(program IN ITEMS collector-console collector)
    if(NOT TARGET ${program})
      continue()
    endif()
    set(beside $<TARGET_FILE_DIR:${program}>/replay-probe)
    add_custom_target(${program}_replay_probe ALL
      COMMAND ${CMAKE_COMMAND} -E make_directory ${beside}/data
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${shipped} ${beside}/
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CV_PROBE_HASHMAPS} ${beside}/data/ecshashes.json
      COMMENT "Laying out replay-probe beside ${program}"
      VERBATIM)
    add_dependencies(${program}_replay_probe cv_shipped_probe cs_ecshashes)
    add_dependencies(${program} ${program}_replay_probe)
  endforeach()
endfunction()
