# The JACK fixture: a private JACK server (dummy driver) that CTest starts before the first
# test that needs a MIDI system and stops after the last. The server name is made from the
# build folder, so several build trees can run their tests at once.
#
#   vantlow_test(<exe> LABEL component JACK SOURCES ... LIBS ...)   every case of a GoogleTest
#                                                                    program needs the server
#   vantlow_needs_jack(<test> ...)                                   plain add_test() tests
#
# Either way the tests get FIXTURES_REQUIRED jack, RESOURCE_LOCK jack and JACK_DEFAULT_SERVER
# in their environment (through ENVIRONMENT_MODIFICATION, so it adds to their ENVIRONMENT).
# The lock runs them one at a time: each makes its own "Vantlow 1" to "Vantlow 4", and a peer
# that found two of a name could talk to the wrong one. On a machine with an ALSA sequencer
# the MIDI code uses ALSA; the server is started all the same and goes unused.
string(MD5 _vantlow_build_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_vantlow_build_hash}" 0 8 _vantlow_build_hash)
set(VANTLOW_JACK_SERVER "vantlow-test-${_vantlow_build_hash}")
set(VANTLOW_JACK_PROPERTIES FIXTURES_REQUIRED jack RESOURCE_LOCK jack
  ENVIRONMENT_MODIFICATION JACK_DEFAULT_SERVER=set:${VANTLOW_JACK_SERVER})

set(_vantlow_jack_script ${CMAKE_CURRENT_LIST_DIR}/jack_server.sh)
set(_vantlow_jack_state ${CMAKE_BINARY_DIR}/tests/jack)
add_test(NAME jack_start COMMAND ${_vantlow_jack_script} start ${VANTLOW_JACK_SERVER} ${_vantlow_jack_state})
add_test(NAME jack_stop COMMAND ${_vantlow_jack_script} stop ${VANTLOW_JACK_SERVER} ${_vantlow_jack_state})
set_tests_properties(jack_start PROPERTIES FIXTURES_SETUP jack TIMEOUT 60)
set_tests_properties(jack_stop PROPERTIES FIXTURES_CLEANUP jack TIMEOUT 30)

function(vantlow_needs_jack)
  set_tests_properties(${ARGN} PROPERTIES ${VANTLOW_JACK_PROPERTIES})
endfunction()
