# The collector's pins of its replay probe: the SHA-256 of the creditscan program and of its
# "data/ecshashes.json", computed at build time from the files this build ships, and the
# "replay-probe" folder laid out beside the programs that start the probe.

# Copies the probe and its data file into "replay-probe" beside a program's executable.
function(cv_replay_probe_beside target)
  if(NOT TARGET ${target} OR NOT TARGET creditscan OR NOT DEFINED CV_PROBE_HASHMAPS)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${target}>/replay-probe/data
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:creditscan> $<TARGET_FILE_DIR:${target}>/replay-probe/
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CV_PROBE_HASHMAPS}
            $<TARGET_FILE_DIR:${target}>/replay-probe/data/ecshashes.json
    VERBATIM)
  add_dependencies(${target} creditscan)
endfunction()

# Runs at the end of the top folder (deferred), when the probe's targets exist.
function(cv_credit_pins source_dir binary_dir)
  set(pins_cpp ${binary_dir}/credit_pins.cpp)
  set(script ${source_dir}/credit_pins.cmake)
  # Whatever of the probe this tree does not build is pinned as nothing: every credit run is held.
  set(probe_args -DPROBE=)
  set(data_args -DDATA=)
  set(depends ${script})
  if(TARGET creditscan)
    set(probe_args -DPROBE=$<TARGET_FILE:creditscan>)
    list(APPEND depends creditscan $<TARGET_FILE:creditscan>)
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
  foreach(program IN ITEMS collector-console collector)
    cv_replay_probe_beside(${program})
  endforeach()
endfunction()
